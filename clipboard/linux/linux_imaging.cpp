#include "linux_imaging.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>
#include <poppler.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "helper_contract.h"

namespace nubrel {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};

class LinuxImage : public Image {
  public:
    RepresentationKind kind = RepresentationKind::kBitmap;
    std::string mimeType;
    PointSize size;
    GObjectPtr<GdkPixbuf> bitmap;
    GObjectPtr<RsvgHandle> svg;
    GObjectPtr<PopplerDocument> pdfDocument;
    GObjectPtr<PopplerPage> pdfPage;
};

const LinuxImage& AsLinux(const Image& image) { return static_cast<const LinuxImage&>(image); }

std::string_view TextOf(const Bytes& data) {
    return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

bool LooksLikePdf(const Bytes& data) {
    // Readers accept the header anywhere in the first kilobyte.
    return TextOf(data).substr(0, 1024).find("%PDF-") != std::string_view::npos;
}

// XML starts with "<" after optional white space and byte-order mark.
bool LooksLikeMarkup(const Bytes& data) {
    std::string_view text = TextOf(data);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '<';
}

std::unique_ptr<Image> DecodePdf(const Bytes& data) {
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    GError* error = nullptr;
    GObjectPtr<PopplerDocument> document(poppler_document_new_from_bytes(bytes, nullptr, &error));
    g_bytes_unref(bytes);  // the document keeps its own reference
    g_clear_error(&error);
    if (!document || poppler_document_get_n_pages(document.get()) < 1) return nullptr;
    auto image = std::make_unique<LinuxImage>();
    image->kind = RepresentationKind::kPdf;
    image->mimeType = "application/pdf";
    image->pdfPage.reset(poppler_document_get_page(document.get(), 0));
    if (!image->pdfPage) return nullptr;
    poppler_page_get_size(image->pdfPage.get(), &image->size.width, &image->size.height);
    image->pdfDocument = std::move(document);
    return image;
}

GObjectPtr<RsvgHandle> LoadSvg(std::string_view text) {
    GError* error = nullptr;
    GObjectPtr<RsvgHandle> handle(rsvg_handle_new_from_data(
        reinterpret_cast<const guint8*>(text.data()), text.size(), &error));
    g_clear_error(&error);
    return handle;
}

// Inline SVG copied out of an HTML page rarely declares its namespaces, which
// HTML implies but XML requires; without them no element is SVG.
std::string WithSvgNamespaces(std::string_view text) {
    std::string markup(text);
    if (markup.compare(0, 4, "<svg") != 0) return markup;
    const std::string rootTag = markup.substr(0, markup.find('>'));
    std::string declarations;
    if (rootTag.find("xmlns=") == std::string::npos)
        declarations += " xmlns=\"http://www.w3.org/2000/svg\"";
    if (rootTag.find("xmlns:xlink=") == std::string::npos &&
        markup.find("xlink:") != std::string::npos) {
        declarations += " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    }
    markup.insert(4, declarations);
    return markup;
}

std::unique_ptr<Image> DecodeSvg(const Bytes& data) {
    GObjectPtr<RsvgHandle> handle = LoadSvg(TextOf(data));
    if (!handle) {
        const std::string declared = WithSvgNamespaces(TextOf(data));
        if (declared.size() != data.size()) handle = LoadSvg(declared);
    }
    if (!handle) return nullptr;
    // CSS units: 96 per inch, so unitless and px lengths are taken as points.
    rsvg_handle_set_dpi(handle.get(), 96.0);
    auto image = std::make_unique<LinuxImage>();
    image->kind = RepresentationKind::kOther;
    image->mimeType = "image/svg+xml";
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &image->size.width,
                                                  &image->size.height)) {
        // Width or height in percent or missing: the viewBox gives the size, else
        // the size stays 0 and the image draws nothing.
        gboolean hasWidth, hasHeight, hasViewBox;
        RsvgLength width, height;
        RsvgRectangle viewBox;
        rsvg_handle_get_intrinsic_dimensions(handle.get(), &hasWidth, &width, &hasHeight, &height,
                                             &hasViewBox, &viewBox);
        if (hasViewBox) image->size = {viewBox.width, viewBox.height};
    }
    image->svg = std::move(handle);
    return image;
}

// What the loader reported while it decoded.
struct RasterProgress {
    bool overBudget = false;
    int rowsDelivered = 0;  // the lowest row end of any updated area
};

void OnSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer progress) {
    if (WithinPixelBudget(width > 0 ? width : 0, height > 0 ? height : 0)) return;
    static_cast<RasterProgress*>(progress)->overBudget = true;
    // A zero size tells the decoder to allocate nothing and stop.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

void OnAreaUpdated(GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer progress) {
    auto* state = static_cast<RasterProgress*>(progress);
    if (y + height > state->rowsDelivered) state->rowsDelivered = y + height;
}

// A JPEG whose data stops early still decodes, its missing rows grey: its
// last end-of-image marker must follow its last start-of-scan marker (neither
// can occur inside the scan's coded data).
bool JpegIsComplete(const Bytes& data) {
    const std::string_view text = TextOf(data);
    const std::size_t end = text.rfind("\xFF\xD9");
    const std::size_t scan = text.rfind("\xFF\xDA");
    return end != std::string_view::npos && (scan == std::string_view::npos || end > scan);
}

// Null for data gdk-pixbuf does not read, images past the pixel budget, data
// that stops before the last row, and SVG, which it would rasterise as a bitmap.
std::unique_ptr<Image> DecodeRaster(const Bytes& data, bool* isSvg) {
    *isSvg = false;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    RasterProgress progress;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(OnSizePrepared), &progress);
    g_signal_connect(loader.get(), "area-updated", G_CALLBACK(OnAreaUpdated), &progress);
    GError* error = nullptr;
    // In pieces, so that an image found too large is not fed any further.
    constexpr std::size_t kPiece = 1 << 16;
    bool written = true;
    for (std::size_t offset = 0; written && !progress.overBudget && offset < data.size();
         offset += kPiece) {
        const std::size_t length = std::min(kPiece, data.size() - offset);
        written = gdk_pixbuf_loader_write(loader.get(), data.data() + offset, length, &error);
        g_clear_error(&error);
    }
    const bool closed =
        gdk_pixbuf_loader_close(loader.get(), &error);  // always closed, even after a failure
    g_clear_error(&error);
    if (!written || !closed || progress.overBudget) return nullptr;
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader.get());
    bool isJpeg = false;
    std::string mimeType;
    if (format != nullptr) {
        gchar* name = gdk_pixbuf_format_get_name(format);
        *isSvg = name != nullptr && std::strcmp(name, "svg") == 0;
        isJpeg = name != nullptr && std::strcmp(name, "jpeg") == 0;
        g_free(name);
        gchar** mimeTypes = gdk_pixbuf_format_get_mime_types(format);
        if (mimeTypes != nullptr && mimeTypes[0] != nullptr) mimeType = mimeTypes[0];
        g_strfreev(mimeTypes);
    }
    GdkPixbuf* pixbuf =
        gdk_pixbuf_loader_get_pixbuf(loader.get());  // the first frame of an animation
    if (*isSvg || pixbuf == nullptr) return nullptr;
    if (!WithinPixelBudget(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)))
        return nullptr;
    if (progress.rowsDelivered < gdk_pixbuf_get_height(pixbuf)) return nullptr;
    if (isJpeg && !JpegIsComplete(data)) return nullptr;
    auto image = std::make_unique<LinuxImage>();
    image->kind = RepresentationKind::kBitmap;
    image->mimeType = mimeType;
    image->bitmap.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
    image->size = {static_cast<double>(gdk_pixbuf_get_width(pixbuf)),
                   static_cast<double>(gdk_pixbuf_get_height(pixbuf))};
    return image;
}

cairo_status_t AppendToBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* bytes = static_cast<Bytes*>(closure);
    bytes->insert(bytes->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::unique_ptr<Image> DecodeImage(const Bytes& data) {
    if (data.empty()) return nullptr;
    if (LooksLikePdf(data)) return DecodePdf(data);
    if (LooksLikeMarkup(data)) return DecodeSvg(data);
    bool isSvg = false;
    std::unique_ptr<Image> raster = DecodeRaster(data, &isSvg);
    if (raster) return raster;
    return isSvg ? DecodeSvg(data) : nullptr;  // compressed SVG (svgz), which librsvg reads too
}

RepresentationKind KindOfImage(const Image& image) { return AsLinux(image).kind; }

std::string MimeTypeOfImage(const Image& image) { return AsLinux(image).mimeType; }

PointSize SizeOfImage(const Image& image) { return AsLinux(image).size; }

Bytes EncodeBitmapAsPng(const Image& image) {
    const LinuxImage& linuxImage = AsLinux(image);
    if (!linuxImage.bitmap) return {};
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(linuxImage.bitmap.get(), &buffer, &size, "png",
                                                 &error, static_cast<const char*>(nullptr));
    g_clear_error(&error);
    Bytes png;
    if (saved) png.assign(buffer, buffer + size);
    g_free(buffer);
    return png;
}

Bytes RenderImageAsPng(const Image& image, int pixelWidth, int pixelHeight, Background background) {
    const LinuxImage& linuxImage = AsLinux(image);
    if (!(linuxImage.size.width > 0) || !(linuxImage.size.height > 0)) return {};
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
    std::unique_ptr<cairo_t, ContextDestroy> context(cairo_create(surface.get()));
    cairo_t* cr = context.get();

    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (background == Background::kWhite) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    // The whole image stretched to the bitmap, each axis on its own, as the
    // rounding of each pixel dimension left it.
    cairo_scale(cr, pixelWidth / linuxImage.size.width, pixelHeight / linuxImage.size.height);
    if (linuxImage.pdfPage) {
        poppler_page_render(linuxImage.pdfPage.get(), cr);
    } else if (linuxImage.svg) {
        const RsvgRectangle viewport{0, 0, linuxImage.size.width, linuxImage.size.height};
        GError* error = nullptr;
        const bool drawn = rsvg_handle_render_document(linuxImage.svg.get(), cr, &viewport, &error);
        g_clear_error(&error);
        if (!drawn) return {};
    } else {
        return {};  // bitmaps are encoded as they are, never drawn
    }
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return {};
    cairo_surface_flush(surface.get());

    Bytes png;
    if (cairo_surface_write_to_png_stream(surface.get(), AppendToBytes, &png) !=
        CAIRO_STATUS_SUCCESS)
        return {};
    return png;
}

}  // namespace nubrel
