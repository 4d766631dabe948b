/*
 * An in-memory platform that lets the paste logic run without a real clipboard, image decoder,
 * network or disk. Tests fill its public fields, the code under test reads them through the
 * Pasteboard and Image interfaces, and results land in files. Encoding, rendering and loading also
 * append a line to calls, so a test can check which steps ran and in what order. Images have no
 * pixels: their "PNG" is a text that names the image and how it was drawn.
 */
#include "memory_platform.h"

namespace nubrel {

namespace {

// Carries a copy of the fake's description behind the abstract Image interface.
class MemoryImage : public Image {
  public:
    // Inside the parentheses the name means the parameter, which hides the member.
    explicit MemoryImage(FakeImage fake) : fake(std::move(fake)) {}
    FakeImage fake;
};

// The cast is unchecked, so the image must be one that this platform created.
const FakeImage& FakeOf(const Image& image) { return static_cast<const MemoryImage&>(image).fake; }

// Keeps a reference to the platform and copies nothing up front, so later changes to its fields
// are visible here. It must not outlive the platform.
class MemoryPasteboard : public Pasteboard {
  public:
    explicit MemoryPasteboard(MemoryPlatform& platform) : platform_(platform) {}

    // Items are searched in order and the first match wins, even if its data is empty. Only then
    // does pasteboardData get a turn, which lets a test offer data that no item lists. An unknown
    // type gives empty bytes.
    Bytes DataForType(const std::string& type) override {
        for (const MemoryPlatform::Item& item : platform_.items) {
            for (const auto& [itemType, data] : item.data) {
                if (itemType == type) return data;
            }
        }
        const auto found = platform_.pasteboardData.find(type);
        return found == platform_.pasteboardData.end() ? Bytes() : found->second;
    }

    std::size_t ItemCount() override { return platform_.items.size(); }

    std::vector<std::string> ItemTypes(std::size_t item) override {
        std::vector<std::string> types;
        // Keeps the order in which the item's entries are stored. An index out of range throws
        // from at().
        for (const auto& entry : platform_.items.at(item).data) types.push_back(entry.first);
        return types;
    }

    // Looks in this one item only and, unlike DataForType, never falls back to pasteboardData.
    Bytes ItemDataForType(std::size_t item, const std::string& type) override {
        for (const auto& [itemType, data] : platform_.items.at(item).data) {
            if (itemType == type) return data;
        }
        return {};
    }

    std::unique_ptr<Image> ImageFromPasteboard() override {
        if (!platform_.pasteboardImage) return nullptr;
        return std::make_unique<MemoryImage>(*platform_.pasteboardImage);
    }

    std::string SourceAddress() override { return platform_.sourceAddress; }

  private:
    MemoryPlatform& platform_;
};

}  // namespace

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string TextOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Public so that tests can build the expected bytes with the same function that produces them.
std::string MemoryPlatform::EncodedPng(const std::string& name) { return "PNG of " + name; }

std::string MemoryPlatform::RenderedPng(const std::string& name, int width, int height,
                                        Background background) {
    return "PNG of " + name + " drawn " + std::to_string(width) + "x" + std::to_string(height) +
           (background == Background::kWhite ? " on white" : " on nothing");
}

// A null result stands for a system without a pasteboard.
std::unique_ptr<Pasteboard> MemoryPlatform::GeneralPasteboard() {
    if (!hasPasteboard) return nullptr;
    return std::make_unique<MemoryPasteboard>(*this);
}

// Data is decodable only if a test registered exactly these bytes; everything else gives null,
// like a failed decode.
std::unique_ptr<Image> MemoryPlatform::ImageFromData(const Bytes& data) {
    const auto found = decodableImages.find(data);
    if (found == decodableImages.end()) return nullptr;
    return std::make_unique<MemoryImage>(found->second);
}

RepresentationKind MemoryPlatform::LastRepresentationKind(const Image& image) {
    return FakeOf(image).lastKind;
}

PointSize MemoryPlatform::SizeInPoints(const Image& image) { return FakeOf(image).size; }

Bytes MemoryPlatform::PngDataFromRepresentations(const Image& image) {
    calls.push_back("encode " + FakeOf(image).name);
    return BytesOf(EncodedPng(FakeOf(image).name));
}

Bytes MemoryPlatform::RenderedPngData(const Image& image, int pixelWidth, int pixelHeight,
                                      Background background) {
    const FakeImage& fake = FakeOf(image);
    // Logged before the drawsNothing check, so an attempt that yields no data is recorded too. A
    // typical entry is "render a 3x2 white".
    calls.push_back("render " + fake.name + " " + std::to_string(pixelWidth) + "x" +
                    std::to_string(pixelHeight) +
                    (background == Background::kWhite ? " white" : " none"));
    if (fake.drawsNothing) return {};
    return BytesOf(RenderedPng(fake.name, pixelWidth, pixelHeight, background));
}

// The lookup uses only the URL. The base address appears in the log but does not change the
// result, and contents is left untouched on failure.
bool MemoryPlatform::LoadUrl(const std::string& url, const std::string& base, Bytes* contents) {
    calls.push_back("load " + url + (base.empty() ? "" : " at " + base));
    const auto found = loadableUrls.find(url);
    if (found == loadableUrls.end()) return false;
    *contents = found->second;
    return true;
}

bool MemoryPlatform::WriteFileAtomically(const std::string& path, const Bytes& data,
                                         std::string* errorDescription) {
    // A failure is reported before files is touched, so a failed write leaves no entry behind.
    if (writeFailure) {
        *errorDescription = *writeFailure;
        return false;
    }
    // A second write to the same path replaces the first.
    files[path] = data;
    return true;
}

}  // namespace nubrel
