#include "imaging_linux.h"

#include <cairo.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>
#include <poll.h>
#include <poppler.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

bool LooksLikeGzip(const Bytes& data) {
    return data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

// The inflated bytes of gzip data, at most maxBytes of them; false when the
// data is not gzip, is cut short, or inflates past the limit.
bool Gunzip(const Bytes& data, std::size_t maxBytes, Bytes* result) {
    result->clear();
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return false;  // gzip wrapper only
    stream.next_in = const_cast<Bytes::value_type*>(data.data());
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT32_MAX));
    int status = Z_OK;
    while (status == Z_OK) {
        if (result->size() >= maxBytes) break;
        const std::size_t grow = std::min<std::size_t>(maxBytes - result->size(), 1 << 20);
        const std::size_t before = result->size();
        result->resize(before + grow);
        stream.next_out = result->data() + before;
        stream.avail_out = static_cast<uInt>(grow);
        status = inflate(&stream, Z_NO_FLUSH);
        result->resize(before + grow - stream.avail_out);
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) result->clear();
    return status == Z_STREAM_END;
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

std::uint32_t LittleEndian32(const Bytes& data, std::size_t at) {
    return std::uint32_t{data[at]} | (std::uint32_t{data[at + 1]} << 8) |
           (std::uint32_t{data[at + 2]} << 16) | (std::uint32_t{data[at + 3]} << 24);
}

unsigned LittleEndian16(const Bytes& data, std::size_t at) {
    return data[at] | (unsigned{data[at + 1]} << 8);
}

// Walks run-length coded BMP pixels (4 or 8 bits) to their end-of-bitmap
// code; false when the data stops before it.
bool BmpRunsAreComplete(const Bytes& data, std::size_t at, bool fourBit) {
    while (at + 2 <= data.size()) {
        const unsigned count = data[at];
        const unsigned value = data[at + 1];
        at += 2;
        if (count != 0) continue;     // a run of one value
        if (value == 0) continue;     // end of line
        if (value == 1) return true;  // end of bitmap
        if (value == 2) {             // a jump: two more bytes
            at += 2;
            continue;
        }
        std::size_t bytes = fourBit ? (value + 1) / 2 : value;  // literal pixels
        at += bytes + (bytes & 1);                              // padded to 16 bits
    }
    return false;
}

// gdk-pixbuf fills the missing rows of a cut BMP silently: its pixel data
// must reach as far as the headers say.
bool BmpIsComplete(const Bytes& data) {
    if (data.size() < 26) return false;
    const std::uint64_t pixelsAt = LittleEndian32(data, 10);
    const std::uint32_t headerSize = LittleEndian32(data, 14);
    std::uint64_t width, height, bitsPerPixel, compression = 0;
    if (headerSize == 12) {  // the old OS/2 header
        width = LittleEndian16(data, 18);
        height = LittleEndian16(data, 20);
        bitsPerPixel = LittleEndian16(data, 24);
    } else {
        if (data.size() < 34) return false;
        width = LittleEndian32(data, 18);
        const auto signedHeight = static_cast<std::int32_t>(LittleEndian32(data, 22));
        height = signedHeight < 0 ? -static_cast<std::int64_t>(signedHeight) : signedHeight;
        bitsPerPixel = LittleEndian16(data, 28);
        compression = LittleEndian32(data, 30);
    }
    if (pixelsAt > data.size()) return false;
    if (compression == 1 || compression == 2)
        return BmpRunsAreComplete(data, pixelsAt, compression == 2);
    if (compression != 0 && compression != 3 && compression != 6)
        return true;  // left to the decoder
    const std::uint64_t rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    return pixelsAt + rowBytes * height <= data.size();
}

// A RIFF file states its own length; a cut WebP is shorter than that.
bool WebpIsComplete(const Bytes& data) {
    return data.size() >= 12 && std::uint64_t{LittleEndian32(data, 4)} + 8 <= data.size();
}

// The pixbuf loaders librsvg installs would rasterise SVG and svgz in this
// process, past the render sandbox; SVG is always read by librsvg directly.
void DisableSvgPixbufLoaders() {
    static const bool done = [] {
        GSList* formats = gdk_pixbuf_get_formats();
        for (GSList* entry = formats; entry != nullptr; entry = entry->next) {
            auto* format = static_cast<GdkPixbufFormat*>(entry->data);
            gchar* name = gdk_pixbuf_format_get_name(format);
            if (name != nullptr && std::strcmp(name, "svg") == 0)
                gdk_pixbuf_format_set_disabled(format, TRUE);
            g_free(name);
        }
        g_slist_free(formats);
        return true;
    }();
    (void)done;
}

// Null for data gdk-pixbuf does not read, images past the pixel budget, and
// data that stops before the last row. An animation gives its first frame
// composited onto its canvas.
std::unique_ptr<Image> DecodeRaster(const Bytes& data) {
    DisableSvgPixbufLoaders();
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
    std::string name;
    std::string mimeType;
    if (format != nullptr) {
        gchar* formatName = gdk_pixbuf_format_get_name(format);
        if (formatName != nullptr) name = formatName;
        g_free(formatName);
        gchar** mimeTypes = gdk_pixbuf_format_get_mime_types(format);
        if (mimeTypes != nullptr && mimeTypes[0] != nullptr) mimeType = mimeTypes[0];
        g_strfreev(mimeTypes);
    }
    if (name == "svg") return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    GObjectPtr<GdkPixbufAnimationIter> frames;
    GdkPixbufAnimation* animation = gdk_pixbuf_loader_get_animation(loader.get());
    if (name == "gif" && animation != nullptr) {
        // A GIF frame may cover only part of the canvas; the animation's first
        // frame as shown is the frame drawn onto the whole canvas.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GTimeVal start{0, 0};
        frames.reset(gdk_pixbuf_animation_get_iter(animation, &start));
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (frames) pixbuf = gdk_pixbuf_animation_iter_get_pixbuf(frames.get());
    } else {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    }
    if (pixbuf == nullptr) return nullptr;
    if (!WithinPixelBudget(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)))
        return nullptr;
    // GIF frames report their own rows; its decoder reports a cut itself.
    if (name != "gif" && progress.rowsDelivered < gdk_pixbuf_get_height(pixbuf)) return nullptr;
    if (name == "jpeg" && !JpegIsComplete(data)) return nullptr;
    if (name == "bmp" && !BmpIsComplete(data)) return nullptr;
    if (name == "webp" && !WebpIsComplete(data)) return nullptr;
    auto image = std::make_unique<LinuxImage>();
    image->kind = RepresentationKind::kBitmap;
    image->mimeType = mimeType;
    // A copy: the iterator's frame changes with the iterator. Other images
    // turned upright as their orientation tag (a photo's EXIF) says.
    image->bitmap.reset(frames ? gdk_pixbuf_copy(pixbuf)
                               : gdk_pixbuf_apply_embedded_orientation(pixbuf));
    if (!image->bitmap) return nullptr;
    image->size = {static_cast<double>(gdk_pixbuf_get_width(image->bitmap.get())),
                   static_cast<double>(gdk_pixbuf_get_height(image->bitmap.get()))};
    return image;
}

cairo_status_t AppendToBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* bytes = static_cast<Bytes*>(closure);
    bytes->insert(bytes->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// Pixels shared with a child process: what the child draws, the parent reads.
class SharedPixels {
  public:
    explicit SharedPixels(std::size_t size) : size_(size) {
        void* mapped =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        data_ = mapped == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapped);
    }
    ~SharedPixels() {
        if (data_ != nullptr) munmap(data_, size_);
    }
    SharedPixels(const SharedPixels&) = delete;
    SharedPixels& operator=(const SharedPixels&) = delete;
    bool Ok() const { return data_ != nullptr; }
    unsigned char* Data() const { return data_; }

  private:
    std::size_t size_;
    unsigned char* data_;
};

// Draws the document into the given ARGB32 pixels: transparent, then the
// background, then the page or SVG stretched to the whole bitmap. False when
// drawing fails or, on a transparent background, leaves every pixel fully
// transparent: such a drawing shows nothing.
bool DrawImage(const LinuxImage& image, unsigned char* pixels, int width, int height, int stride,
               Background background) {
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
        cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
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
    cairo_scale(cr, width / image.size.width, height / image.size.height);
    if (image.pdfPage) {
        poppler_page_render(image.pdfPage.get(), cr);
    } else {
        const RsvgRectangle viewport{0, 0, image.size.width, image.size.height};
        GError* error = nullptr;
        const bool drawn = rsvg_handle_render_document(image.svg.get(), cr, &viewport, &error);
        g_clear_error(&error);
        if (!drawn) return false;
    }
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return false;
    cairo_surface_flush(surface.get());
    if (background == Background::kWhite) return true;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(pixels + std::size_t(y) * stride);
        for (int x = 0; x < width; ++x) {
            if (row[x] >> 24 != 0) return true;  // premultiplied: alpha in the top byte
        }
    }
    return false;
}

// Documents are drawn by a child process with limits on its processor time
// and address space, so a page that takes minutes or gigabytes to draw ends
// as no image. The limits are the render budget: generous for real pages,
// drawn in well under a second, and far below what a crafted one asks.
constexpr rlim_t kRenderCpuSeconds = 4;
constexpr int kRenderWallMs = 10000;  // for a child that waits instead of working
constexpr std::uint64_t kRenderAddressSpace = 768ull << 20;  // beyond what is mapped at the fork

enum RenderOutcome : char { kDrawn = 1, kBlank = 2, kFailed = 3 };

// Address space in use now, from /proc/self/statm (its first field, in pages).
std::uint64_t AddressSpaceInUse() {
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) return 0;
    unsigned long long pages = 0;
    if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
    std::fclose(statm);
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

void LowerLimit(int resource, rlim_t value) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0) return;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < value) value = limit.rlim_max;
    limit.rlim_cur = value;
    limit.rlim_max = value;
    setrlimit(resource, &limit);
}

// Runs work in a child process under the render budget and returns its
// outcome; kFailed when the child dies, runs out of its limits or time.
template <typename Work>
RenderOutcome RunSandboxed(Work work) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return kFailed;
    const std::uint64_t addressLimit = AddressSpaceInUse() + kRenderAddressSpace;
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        // The command prints one line; what the libraries say while drawing
        // (or a sanitizer running out of its limit) is not part of it.
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        LowerLimit(RLIMIT_CPU, kRenderCpuSeconds);  // past it SIGXCPU ends the child
        LowerLimit(RLIMIT_AS, addressLimit);
        LowerLimit(RLIMIT_CORE, 0);
        const char outcome = work();
        [[maybe_unused]] const ssize_t written = write(ends[1], &outcome, 1);
        _exit(0);  // no exit handlers: they belong to the parent
    }
    close(ends[1]);
    char outcome = kFailed;
    if (child > 0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kRenderWallMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd ready{ends[0], POLLIN, 0};
            const int polled = left > 0 ? poll(&ready, 1, static_cast<int>(left)) : 0;
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0 || read(ends[0], &outcome, 1) != 1) outcome = kFailed;
            break;
        }
        kill(child, SIGKILL);  // gone already when it answered; harmless then
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(ends[0]);
    return static_cast<RenderOutcome>(outcome);
}

}  // namespace

std::unique_ptr<Image> DecodeImage(const Bytes& data) {
    if (data.empty()) return nullptr;
    if (LooksLikePdf(data)) return DecodePdf(data);
    if (LooksLikeMarkup(data)) return DecodeSvg(data);
    if (LooksLikeGzip(data)) {
        // Compressed SVG (svgz), inflated within the transfer limit.
        Bytes markup;
        if (!Gunzip(data, kMaxTransferBytes, &markup) || !LooksLikeMarkup(markup)) return nullptr;
        std::unique_ptr<Image> image = DecodeSvg(markup);
        if (image) static_cast<LinuxImage&>(*image).mimeType = "image/svg+xml-compressed";
        return image;
    }
    return DecodeRaster(data);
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
    if (!linuxImage.pdfPage && !linuxImage.svg) return {};  // bitmaps are encoded, never drawn
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, pixelWidth);
    if (stride <= 0) return {};
    const std::size_t pixelBytes = static_cast<std::size_t>(stride) * pixelHeight;
    SharedPixels pixels(pixelBytes);
    if (!pixels.Ok()) return {};
    const auto draw = [&](unsigned char* into) {
        return DrawImage(linuxImage, into, pixelWidth, pixelHeight, stride, background);
    };
    if (RunSandboxed([&] { return draw(pixels.Data()) ? kDrawn : kBlank; }) != kDrawn) return {};

    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(cairo_image_surface_create_for_data(
        pixels.Data(), CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight, stride));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
    cairo_surface_mark_dirty(surface.get());
    Bytes png;
    if (cairo_surface_write_to_png_stream(surface.get(), AppendToBytes, &png) !=
        CAIRO_STATUS_SUCCESS)
        return {};
    return png;
}

}  // namespace nubrel
