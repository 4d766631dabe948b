// Decoding, rasterising and PNG encoding on Linux: poppler for PDF, librsvg for
// SVG, gdk-pixbuf for raster formats (PNG, JPEG, GIF, BMP, TIFF, WebP, ...),
// cairo for drawing and for the PNG of a drawing.
#pragma once

#include <memory>

#include "paste_platform.h"

namespace nubrel {

// Null when no decoder reads the bytes. PDF content shows its first page.
std::unique_ptr<Image> DecodeImage(const Bytes& data);

RepresentationKind KindOfImage(const Image& image);
// The MIME type of the data the image was decoded from (image/jpeg,
// image/svg+xml, application/pdf, ...).
std::string MimeTypeOfImage(const Image& image);
PointSize SizeOfImage(const Image& image);

// A bitmap's own pixels as PNG; empty for other kinds or when encoding fails.
Bytes EncodeBitmapAsPng(const Image& image);

// The image scaled into a pixelWidth x pixelHeight RGBA drawing that starts
// transparent and gets the background first; its PNG, or empty on failure.
Bytes RenderImageAsPng(const Image& image, int pixelWidth, int pixelHeight, Background background);

}  // namespace nubrel
