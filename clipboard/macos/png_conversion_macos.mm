// Built with ARC: every Objective-C object here is released by the compiler,
// into the paste command's autorelease pool where AppKit autoreleases.
#include "png_conversion_macos.h"

namespace nubrel {

namespace {

class MacImage : public Image {
  public:
    explicit MacImage(NSImage* image) : image(image) {}
    NSImage* image;
};

NSImage* NSImageOf(const Image& image) { return static_cast<const MacImage&>(image).image; }

// True when some pixel of an 8-bit RGBA bitmap (alpha last) is not fully
// transparent.
bool AnyVisiblePixel(NSBitmapImageRep* bitmap) {
    const unsigned char* pixels = [bitmap bitmapData];
    if (pixels == NULL) return false;
    const NSInteger rowBytes = [bitmap bytesPerRow];
    const NSInteger pixelBytes = [bitmap bitsPerPixel] / 8;
    const NSInteger width = [bitmap pixelsWide];
    const NSInteger height = [bitmap pixelsHigh];
    for (NSInteger y = 0; y < height; ++y) {
        const unsigned char* row = pixels + y * rowBytes;
        for (NSInteger x = 0; x < width; ++x) {
            if (row[x * pixelBytes + 3] != 0) return true;
        }
    }
    return false;
}

}  // namespace

Bytes BytesFromData(NSData* data) {
    if (data == nil || data.length == 0) return {};
    const auto* bytes = static_cast<const unsigned char*>(data.bytes);
    return Bytes(bytes, bytes + data.length);
}

NSData* DataFromBytes(const Bytes& bytes) {
    return [NSData dataWithBytes:bytes.data() length:bytes.size()];
}

std::unique_ptr<Image> ImageFromNSImage(NSImage* image) {
    if (image == nil) return nullptr;
    return std::make_unique<MacImage>(image);
}

std::unique_ptr<Image> MacImageFromData(const Bytes& data) {
    return ImageFromNSImage([[NSImage alloc] initWithData:DataFromBytes(data)]);
}

RepresentationKind MacLastRepresentationKind(const Image& image) {
    // Only the last representation counts: a PDF after a bitmap preview is drawn.
    NSImageRep* last = NSImageOf(image).representations.lastObject;
    if ([last isKindOfClass:[NSPDFImageRep class]]) return RepresentationKind::kPdf;
    if ([last isKindOfClass:[NSBitmapImageRep class]]) return RepresentationKind::kBitmap;
    return RepresentationKind::kOther;  // also for an empty list (last is nil)
}

PointSize MacSizeInPoints(const Image& image) {
    const NSSize size = NSImageOf(image).size;
    return {size.width, size.height};
}

Bytes MacPngDataFromRepresentations(const Image& image) {
    // The representations go to the encoder as they are: own pixel size and
    // colour data, no redraw.
    NSData* png =
        [NSBitmapImageRep representationOfImageRepsInArray:NSImageOf(image).representations
                                                 usingType:NSBitmapImageFileTypePNG
                                                properties:@{}];
    return BytesFromData(png);
}

Bytes MacRenderedPngData(const Image& image, int pixelWidth, int pixelHeight,
                         Background background) {
    // 8-bit RGBA, interleaved, calibrated RGB; the system picks row and pixel
    // strides and allocates the pixels.
    NSBitmapImageRep* bitmap =
        [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:NULL
                                                pixelsWide:pixelWidth
                                                pixelsHigh:pixelHeight
                                             bitsPerSample:8
                                           samplesPerPixel:4
                                                  hasAlpha:YES
                                                  isPlanar:NO
                                            colorSpaceName:NSCalibratedRGBColorSpace
                                               bytesPerRow:0
                                              bitsPerPixel:0];
    if (bitmap == nil) return {};
    NSGraphicsContext* context = [NSGraphicsContext graphicsContextWithBitmapImageRep:bitmap];
    if (context == nil) return {};

    [NSGraphicsContext saveGraphicsState];
    [NSGraphicsContext setCurrentContext:context];
    const NSRect rect = NSMakeRect(0, 0, pixelWidth, pixelHeight);
    // NSRectFill copies the colour, so the clear fill really starts the bitmap transparent.
    [[NSColor clearColor] set];
    NSRectFill(rect);
    if (background == Background::kWhite) {
        [[NSColor whiteColor] set];
        NSRectFill(rect);
    }
    // NSZeroRect as the source means the whole image; it is scaled to the rect.
    [NSImageOf(image) drawInRect:rect
                        fromRect:NSZeroRect
                       operation:NSCompositingOperationSourceOver
                        fraction:1.0];
    [context flushGraphics];
    [NSGraphicsContext restoreGraphicsState];

    // A drawing that left every pixel transparent shows nothing (an inline
    // SVG copied without its children): no image, so the next source is tried.
    if (background == Background::kNone && !AnyVisiblePixel(bitmap)) return {};

    return BytesFromData([bitmap representationUsingType:NSBitmapImageFileTypePNG properties:@{}]);
}

}  // namespace nubrel
