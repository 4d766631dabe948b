// The CLIPBOARD selection seen as the core's pasteboard: one item whose types
// are the owner's targets. The core's type names map onto MIME targets.
#pragma once

#include <optional>
#include <set>

#include "paste_platform.h"
#include "selection_linux.h"

namespace nubrel {

// The X11 target the core's pasteboard type names: image/png for the PNG type,
// image/svg+xml for both SVG types, text/html for the three HTML types; any
// other name is a target name already.
std::string TargetForType(const std::string& type);

// Targets read for an image from the whole pasteboard: any image/* target and
// PDF content, in the owner's order.
bool IsWholePasteboardImageTarget(const std::string& target);

// PNG data the paste passes on unchanged: a PNG header with a size within the
// pixel budget, and pixel data.
bool IsPngPassedOnUnchanged(const Bytes& data);

// The first line of a browser's source address target, UTF-8 or (as Firefox
// sends it) UTF-16, without surrounding white space; empty when it holds none.
std::string AddressFromTargetData(const Bytes& data);

class X11Pasteboard : public Pasteboard {
  public:
    explicit X11Pasteboard(std::unique_ptr<X11Selection> selection);

    Bytes DataForType(const std::string& type) override;
    std::size_t ItemCount() override;
    std::vector<std::string> ItemTypes(std::size_t item) override;
    Bytes ItemDataForType(std::size_t item, const std::string& type) override;
    std::unique_ptr<Image> ImageFromPasteboard() override;
    // Chromium's chromium/x-source-url, else Firefox's text/x-moz-url-priv.
    std::string SourceAddress() override;

  private:
    const std::vector<std::string>& Targets();
    // The bytes of the target last read are kept until another is read, so
    // that the steps asking for the same target in a row read it once, and
    // only one target's bytes are held at a time.
    const Bytes& TargetData(const std::string& target);

    std::unique_ptr<X11Selection> selection_;
    bool hasOwner_;
    std::optional<std::vector<std::string>> targets_;
    std::optional<std::string> lastTarget_;
    Bytes lastData_;
    // Targets whose bytes the core has had: the SVG types share one target,
    // and the whole pasteboard's image targets include it, but the same
    // document is decoded and drawn once.
    std::set<std::string> handedOver_;
};

}  // namespace nubrel
