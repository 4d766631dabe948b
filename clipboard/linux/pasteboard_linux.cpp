/*
 * Answers the core's clipboard requests from one X11 selection, reading each target only when
 * something asks for it. DataForType first turns a type into a target name and checks it against
 * the owner's list, while the item calls work with target names directly. Reads go through
 * TargetData and its one-target cache. Targets returned by DataForType or ItemDataForType are
 * recorded in handedOver_ and come back empty afterwards, so the order of calls changes the
 * answers.
 */
#include "pasteboard_linux.h"

#include <algorithm>

#include "helper_contract.h"
#include "imaging_linux.h"
#include "png_header.h"
#include "text_rules.h"

namespace nubrel {

std::string TargetForType(const std::string& type) {
    if (type == kPngType) return "image/png";
    for (const char* svgType : kSvgTypes) {
        if (type == svgType) return "image/svg+xml";
    }
    for (const char* htmlType : kHtmlTypes) {
        if (type == htmlType) return "text/html";
    }
    return type;
}

bool IsWholePasteboardImageTarget(const std::string& target) {
    return FindIgnoringCase(target, "image/") == 0 || target == "application/pdf";
}

// The selection must not be null. hasOwner_ is read through selection_, which is declared first
// and so already set, because the parameter has been moved from by then.
X11Pasteboard::X11Pasteboard(std::unique_ptr<X11Selection> selection)
    : selection_(std::move(selection)), hasOwner_(selection_->HasOwner()) {}

const std::vector<std::string>& X11Pasteboard::Targets() {
    // An owner that lists nothing leaves an empty vector here, not an unset optional, so it is not
    // asked again.
    if (!targets_) targets_ = hasOwner_ ? selection_->Targets() : std::vector<std::string>();
    return *targets_;
}

// The reference holds only until a different target is read, so callers copy the bytes or finish
// with them first.
const Bytes& X11Pasteboard::TargetData(const std::string& target) {
    if (!lastTarget_ || *lastTarget_ != target) {
        // The bytes of the target before go first, so that only one is held.
        lastTarget_.reset();
        // Swapping with a temporary frees the buffer itself, where clear() could keep its
        // capacity.
        Bytes().swap(lastData_);
        lastData_ = hasOwner_ ? selection_->Read(target) : Bytes();
        lastTarget_ = target;
    }
    return lastData_;
}

bool IsPngPassedOnUnchanged(const Bytes& data) {
    const std::optional<PngSize> size = ReadPngHeader(data.data(), data.size());
    return size && WithinPixelBudget(size->width, size->height) &&
           PngHasImageData(data.data(), data.size());
}

Bytes X11Pasteboard::DataForType(const std::string& type) {
    const std::string target = TargetForType(type);
    const std::vector<std::string>& targets = Targets();
    // An owner that lists its targets is not asked for others; one that lists
    // none is asked directly.
    if (!targets.empty() && std::find(targets.begin(), targets.end(), target) == targets.end())
        return {};
    // Data offered as PNG is passed on unchanged, so it must be one, with
    // pixel data and a size any decoder of ours would accept; anything else
    // leaves the search to the next source.
    if (handedOver_.count(target) != 0) return {};
    const Bytes& data = TargetData(target);
    // A rejected PNG is not marked as handed over, so ImageFromPasteboard can still try to decode
    // it.
    if (target == "image/png" && !IsPngPassedOnUnchanged(data)) return {};
    if (!data.empty()) handedOver_.insert(target);
    return data;
}

std::size_t X11Pasteboard::ItemCount() { return hasOwner_ ? 1 : 0; }

std::vector<std::string> X11Pasteboard::ItemTypes(std::size_t) { return Targets(); }

Bytes X11Pasteboard::ItemDataForType(std::size_t, const std::string& type) {
    if (handedOver_.count(type) != 0) return {};
    const Bytes& data = TargetData(type);
    if (!data.empty()) handedOver_.insert(type);
    return data;
}

std::string AddressFromTargetData(const Bytes& data) {
    std::string text;
    // Without a byte-order mark, a zero second byte gives little-endian UTF-16 away: "h" arrives
    // as 68 00.
    const bool utf16 = (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE) ||
                       (data.size() >= 2 && data[1] == 0 && data[0] != 0);
    if (utf16) {
        // Addresses are ASCII once escaped; other code units are kept as UTF-8.
        for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
            const unsigned unit = data[i] | (data[i + 1] << 8);
            if (unit == 0xFEFF) continue;
            if (unit < 0x80) {
                text += static_cast<char>(unit);
            } else if (unit < 0x800) {
                // For example E9 00 is unit 0xE9, which becomes the two bytes C3 A9.
                text += static_cast<char>(0xC0 | (unit >> 6));
                text += static_cast<char>(0x80 | (unit & 0x3F));
            } else {
                text += static_cast<char>(0xE0 | (unit >> 12));
                text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
                text += static_cast<char>(0x80 | (unit & 0x3F));
            }
        }
    } else {
        text.assign(data.begin(), data.end());
    }
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    text = text.substr(0, text.find_first_of(std::string("\r\n\0", 3)));
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    text = text.substr(first, last - first + 1);
    return IsValidUtf8(text) ? text : std::string();
}

std::string X11Pasteboard::SourceAddress() {
    const std::vector<std::string>& targets = Targets();
    // A listed target that yields no address falls through to the next one.
    for (const char* target : {"chromium/x-source-url", "text/x-moz-url-priv"}) {
        if (std::find(targets.begin(), targets.end(), target) == targets.end()) continue;
        const std::string address = AddressFromTargetData(TargetData(target));
        if (!address.empty()) return address;
    }
    return {};
}

// The first target that decodes wins. It is not added to handedOver_, so its bytes can still be
// requested later.
std::unique_ptr<Image> X11Pasteboard::ImageFromPasteboard() {
    for (const std::string& target : Targets()) {
        if (!IsWholePasteboardImageTarget(target) || handedOver_.count(target) != 0) continue;
        if (std::unique_ptr<Image> image = DecodeImage(TargetData(target))) return image;
    }
    return nullptr;
}

}  // namespace nubrel
