// AppKit imaging for the paste command: NSImage decoding and the two routes to
// PNG bytes (bitmap representations encoded as they are, vector content drawn
// into a new bitmap). Objective-C++ only.
#pragma once

#import <AppKit/AppKit.h>

#include <memory>

#include "paste_platform.h"

namespace nubrel {

Bytes BytesFromData(NSData* data);
NSData* DataFromBytes(const Bytes& bytes);

// Null when AppKit could not build an image.
std::unique_ptr<Image> ImageFromNSImage(NSImage* image);

std::unique_ptr<Image> MacImageFromData(const Bytes& data);
RepresentationKind MacLastRepresentationKind(const Image& image);
PointSize MacSizeInPoints(const Image& image);
Bytes MacPngDataFromRepresentations(const Image& image);
Bytes MacRenderedPngData(const Image& image, int pixelWidth, int pixelHeight,
                         Background background);

}  // namespace nubrel
