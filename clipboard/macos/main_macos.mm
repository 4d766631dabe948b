// nubrel_clipboard on macOS: `paste` from the general pasteboard. This file is
// the AppKit and Foundation glue only; the core decides everything.
#import <AppKit/AppKit.h>

#include <iostream>

#include "command_line.h"
#include "png_conversion_macos.h"

namespace {

using nubrel::Bytes;

NSString* StringFromUtf8(const std::string& text) {
    return [[NSString alloc] initWithBytes:text.data()
                                    length:text.size()
                                  encoding:NSUTF8StringEncoding];
}

// The core names types by their values; the system's constants are used where
// the system has them.
NSPasteboardType PasteboardType(const std::string& type) {
    if (type == nubrel::kPngType) return NSPasteboardTypePNG;
    if (type == nubrel::kHtmlTypes[0]) return NSPasteboardTypeHTML;
    return StringFromUtf8(type);
}

class MacPasteboard : public nubrel::Pasteboard {
  public:
    explicit MacPasteboard(NSPasteboard* pasteboard) : pasteboard_(pasteboard) {}

    Bytes DataForType(const std::string& type) override {
        return nubrel::BytesFromData([pasteboard_ dataForType:PasteboardType(type)]);
    }

    std::size_t ItemCount() override { return Items().count; }

    std::vector<std::string> ItemTypes(std::size_t item) override {
        std::vector<std::string> types;
        for (NSPasteboardType type in [[Items() objectAtIndex:item] types]) {
            const char* name = type.UTF8String;
            types.push_back(name != nullptr ? name : "");
        }
        return types;
    }

    Bytes ItemDataForType(std::size_t item, const std::string& type) override {
        return nubrel::BytesFromData(
            [[Items() objectAtIndex:item] dataForType:PasteboardType(type)]);
    }

    std::unique_ptr<nubrel::Image> ImageFromPasteboard() override {
        return nubrel::ImageFromNSImage([[NSImage alloc] initWithPasteboard:pasteboard_]);
    }

  private:
    // One snapshot of the item list, so indexes stay valid for the whole search.
    NSArray<NSPasteboardItem*>* Items() {
        if (items_ == nil) {
            NSArray<NSPasteboardItem*>* items = pasteboard_.pasteboardItems;
            items_ = items != nil ? items : @[];
        }
        return items_;
    }

    NSPasteboard* pasteboard_;
    NSArray<NSPasteboardItem*>* items_ = nil;
};

class MacPlatform : public nubrel::Platform {
  public:
    std::unique_ptr<nubrel::Pasteboard> GeneralPasteboard() override {
        NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
        if (pasteboard == nil) return nullptr;
        return std::make_unique<MacPasteboard>(pasteboard);
    }

    std::unique_ptr<nubrel::Image> ImageFromData(const Bytes& data) override {
        return nubrel::MacImageFromData(data);
    }

    nubrel::RepresentationKind LastRepresentationKind(const nubrel::Image& image) override {
        return nubrel::MacLastRepresentationKind(image);
    }

    nubrel::PointSize SizeInPoints(const nubrel::Image& image) override {
        return nubrel::MacSizeInPoints(image);
    }

    Bytes PngDataFromRepresentations(const nubrel::Image& image) override {
        return nubrel::MacPngDataFromRepresentations(image);
    }

    Bytes RenderedPngData(const nubrel::Image& image, int pixelWidth, int pixelHeight,
                          nubrel::Background background) override {
        return nubrel::MacRenderedPngData(image, pixelWidth, pixelHeight, background);
    }

    // The source is used as it is: AppKit tells no page address to resolve against.
    bool LoadUrl(const std::string& source, const std::string& /*base*/, Bytes* contents) override {
        NSString* text = StringFromUtf8(source);
        NSURL* url = text != nil ? [NSURL URLWithString:text] : nil;
        if (url == nil) return false;
        // Synchronous, no options: file and network URLs alike; relative
        // references have no base and fail to load.
        NSError* error = nil;
        NSData* data = [NSData dataWithContentsOfURL:url options:0 error:&error];
        if (data == nil) return false;
        *contents = nubrel::BytesFromData(data);
        return true;
    }

    bool WriteFileAtomically(const std::string& path, const Bytes& data,
                             std::string* errorDescription) override {
        NSString* destination = StringFromUtf8(path);
        if (destination == nil) return false;
        NSError* error = nil;
        if ([nubrel::DataFromBytes(data) writeToFile:destination
                                             options:NSDataWritingAtomic
                                               error:&error])
            return true;
        NSString* description = error.localizedDescription;
        if (description.length > 0 && description.UTF8String != nullptr)
            *errorDescription = description.UTF8String;
        return false;
    }

    int RunPasteScope(int (*paste)(void* context), void* context) override {
        @autoreleasepool {
            return paste(context);
        }
    }
};

}  // namespace

int main(int argc, const char* argv[]) {
    int code = nubrel::ToInt(nubrel::ExitCode::kClipboardOrSystem);
    // The outer pool ends just before the exit code is returned, on every path:
    // the core's catch-all keeps failures inside it.
    @autoreleasepool {
        MacPlatform platform;
        code = nubrel::RunNubrelClipboard(argc, argv, platform, std::cout, std::cerr);
        std::cout.flush();
    }
    return code;
}
