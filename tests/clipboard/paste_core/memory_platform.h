// An in-memory pasteboard and imaging back end, for tests of the paste command.
// "Decoding" looks bytes up in a table of fake images; "encoding" produces a
// readable description instead of real PNG bytes, so a test can see which
// route an image took.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "paste_platform.h"

namespace nubrel {

Bytes BytesOf(const std::string& text);
std::string TextOf(const Bytes& bytes);

struct FakeImage {
    std::string name;
    RepresentationKind lastKind = RepresentationKind::kBitmap;
    PointSize size;
    bool drawsNothing = false;  // rendering it fails (gives empty bytes)
};

class MemoryPlatform : public Platform {
  public:
    struct Item {
        std::vector<std::pair<std::string, Bytes>> data;  // types in the item's order
    };

    bool hasPasteboard = true;
    std::vector<Item> items;
    // Data the pasteboard as a whole returns for a type when no item has it.
    std::map<std::string, Bytes> pasteboardData;
    std::optional<FakeImage> pasteboardImage;
    std::string sourceAddress;  // where the copied content came from
    std::map<Bytes, FakeImage> decodableImages;
    std::map<std::string, Bytes> loadableUrls;
    std::map<std::string, Bytes> files;
    std::optional<std::string> writeFailure;  // description of a failing write
    // Every image handed to an encoder or renderer, and every URL load, in order:
    // "encode NAME", "render NAME WxH white|none", "load URL" ("load URL at BASE"
    // with a source address).
    std::vector<std::string> calls;

    // Encodings produced for a fake image.
    static std::string EncodedPng(const std::string& name);
    static std::string RenderedPng(const std::string& name, int width, int height,
                                   Background background);

    std::unique_ptr<Pasteboard> GeneralPasteboard() override;
    std::unique_ptr<Image> ImageFromData(const Bytes& data) override;
    RepresentationKind LastRepresentationKind(const Image& image) override;
    PointSize SizeInPoints(const Image& image) override;
    Bytes PngDataFromRepresentations(const Image& image) override;
    Bytes RenderedPngData(const Image& image, int pixelWidth, int pixelHeight,
                          Background background) override;
    bool LoadUrl(const std::string& url, const std::string& base, Bytes* contents) override;
    bool WriteFileAtomically(const std::string& path, const Bytes& data,
                             std::string* errorDescription) override;
};

}  // namespace nubrel
