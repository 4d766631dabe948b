/*
 * Presents an X11 selection as a pasteboard with at most one item, translating type names to X11
 * target names. The target list and each target's bytes are fetched on first use and cached, so
 * later lookups do not ask the owner again. Whether there is an owner is settled once, at
 * construction; without one, all lookups come back empty.
 */
#include "x11_pasteboard.h"

#include <algorithm>

#include "linux_imaging.h"
#include "text_rules.h"

namespace nubrel {

// Several type names can map to one target; a name without a mapping passes through unchanged and
// is used as the target itself.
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

X11Pasteboard::X11Pasteboard(std::unique_ptr<X11Selection> selection)
    : selection_(std::move(selection)), hasOwner_(selection_->HasOwner()) {}

const std::vector<std::string>& X11Pasteboard::Targets() {
    // An empty list is cached as well, so an owner that did not answer is not asked for its
    // targets twice.
    if (!targets_) targets_ = hasOwner_ ? selection_->Targets() : std::vector<std::string>();
    return *targets_;
}

const Bytes& X11Pasteboard::TargetData(const std::string& target) {
    auto found = transferred_.find(target);
    // A refused or failed read is stored as empty bytes and not retried.
    if (found == transferred_.end()) {
        found = transferred_.emplace(target, hasOwner_ ? selection_->Read(target) : Bytes()).first;
    }
    return found->second;
}

Bytes X11Pasteboard::DataForType(const std::string& type) {
    const std::string target = TargetForType(type);
    const std::vector<std::string>& targets = Targets();
    // An owner that lists its targets is not asked for others; one that lists
    // none is asked directly.
    if (!targets.empty() && std::find(targets.begin(), targets.end(), target) == targets.end())
        return {};
    return TargetData(target);
}

std::size_t X11Pasteboard::ItemCount() { return hasOwner_ ? 1 : 0; }

std::vector<std::string> X11Pasteboard::ItemTypes(std::size_t) { return Targets(); }

Bytes X11Pasteboard::ItemDataForType(std::size_t, const std::string& type) {
    // Takes the name as it stands, since ItemTypes already hands out target names.
    return TargetData(type);
}

std::unique_ptr<Image> X11Pasteboard::ImageFromPasteboard() {
    for (const std::string& target : Targets()) {
        if (!IsWholePasteboardImageTarget(target)) continue;
        // A target that does not decode is skipped, so a later one in the owner's order can still
        // supply the image.
        if (std::unique_ptr<Image> image = DecodeImage(TargetData(target))) return image;
    }
    return nullptr;
}

}  // namespace nubrel
