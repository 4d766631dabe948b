#include "io/png_io.h"

#include <png.h>
#include <sys/types.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace quellith::host {

namespace {

// libpng reports errors by calling back and never returning; the callback
// keeps the message and jumps back to the setjmp in the function that drives
// the library. Those functions hold only trivially destructible locals, so
// that nothing is skipped by the jump.
struct PngContext {
    char message[200] = "";
    OutputFile* out = nullptr;
    std::string* writeError = nullptr;
};

void OnError(png_structp png, png_const_charp message) {
    auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
    if (ctx->message[0] == '\0') std::snprintf(ctx->message, sizeof ctx->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings (a bad checksum in an ancillary chunk, say) are not errors:
// the file still decodes, and the run's output stays one line per failure.
void OnWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp png, png_bytep data, png_size_t size) {
    auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
    if (!ctx->out->Write(data, size, *ctx->writeError)) {
        std::snprintf(ctx->message, sizeof ctx->message, "%s", ctx->writeError->c_str());
        png_error(png, ctx->message);
    }
}

void OnFlush(png_structp) {}

bool LittleEndian() {
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// The header and the transformations that bring every PNG to 8 or 16 bits
// of grey, grey and alpha, RGB or RGBA. Returns false on a libpng error.
struct ReadHeader {
    png_uint_32 width = 0, height = 0;
    int bits = 8, channels = 0, passes = 1;
    int storedBitsPerPixel = 8;  // as the file stores them, before any transformation
};

bool ReadInfo(png_structp png, png_infop info, ReadHeader& h) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    int depth, colour, interlace;
    png_get_IHDR(png, info, &h.width, &h.height, &depth, &colour, &interlace, nullptr, nullptr);
    h.storedBitsPerPixel = png_get_channels(png, info) * depth;
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16 && LittleEndian()) png_set_swap(png);
    h.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    h.bits = png_get_bit_depth(png, info) == 16 ? 16 : 8;
    h.channels = png_get_channels(png, info);
    return true;
}

// Spreads one decoded row of `Channels` samples over RGBA; `full` is opaque.
template <int Channels, typename In, typename Out>
void SpreadRow(const In* in, int width, Out full, Out* out) {
    for (int x = 0; x < width; ++x, in += Channels, out += 4) {
        if constexpr (Channels <= 2) {
            out[0] = out[1] = out[2] = Out(in[0]);
        } else {
            out[0] = Out(in[0]), out[1] = Out(in[1]), out[2] = Out(in[2]);
        }
        if constexpr (Channels == 2 || Channels == 4)
            out[3] = Out(in[Channels - 1]);
        else
            out[3] = full;
    }
}

template <typename In, typename Out>
void SpreadRow(const In* in, int channels, int width, Out full, Out* out) {
    switch (channels) {
        case 1: SpreadRow<1>(in, width, full, out); break;
        case 2: SpreadRow<2>(in, width, full, out); break;
        case 3: SpreadRow<3>(in, width, full, out); break;
        default: SpreadRow<4>(in, width, full, out); break;
    }
}

// Buffers for one row on its way to the sink.
struct RowBuffers {
    png_byte* row;    // as libpng gives it (a plain file)
    png_bytep* rows;  // the whole image (an interlaced file)
    uint16_t* rgba;   // spread to RGBA, 16-bit samples
    uint8_t* rgba8;   // spread to RGBA, 8-bit samples, for a sink that takes them
};

// Hands one decoded row to the sink: an 8-bit RGBA row as it is where the
// sink takes 8-bit rows, anything else spread to RGBA first.
void GiveRow(const png_byte* row, const ReadHeader& h, const RowBuffers& buf, const RowSink& sink,
             int y) {
    const int width = int(h.width);
    if (h.bits == 8 && sink.row8) {
        if (h.channels == 4) {
            sink.row8(y, row);
        } else {
            SpreadRow(row, h.channels, width, uint8_t(255), buf.rgba8);
            sink.row8(y, buf.rgba8);
        }
    } else if (h.bits == 8) {
        SpreadRow(row, h.channels, width, uint16_t(255), buf.rgba);
        sink.row(y, buf.rgba);
    } else {
        SpreadRow(reinterpret_cast<const uint16_t*>(row), h.channels, width, uint16_t(65535),
                  buf.rgba);
        sink.row(y, buf.rgba);
    }
}

// Row by row through `buf.row` for a plain file; a whole interlaced file
// into `buf.rows`. Each row goes to the sink.
bool ReadPixels(png_structp png, const ReadHeader& h, const RowBuffers& buf, const RowSink& sink) {
    if (setjmp(png_jmpbuf(png))) return false;
    if (h.passes == 1) {
        for (png_uint_32 y = 0; y < h.height; ++y) {
            png_read_row(png, buf.row, nullptr);
            GiveRow(buf.row, h, buf, sink, int(y));
        }
    } else {
        png_read_image(png, buf.rows);
        for (png_uint_32 y = 0; y < h.height; ++y) GiveRow(buf.rows[y], h, buf, sink, int(y));
    }
    png_read_end(png, nullptr);
    return true;
}

class ReadStruct {
  public:
    explicit ReadStruct(PngContext& ctx) {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, OnError, OnWarning);
        if (png) info = png_create_info_struct(png);
    }
    ~ReadStruct() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    ReadStruct(const ReadStruct&) = delete;
    ReadStruct& operator=(const ReadStruct&) = delete;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

class WriteStruct {
  public:
    explicit WriteStruct(PngContext& ctx) {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, OnError, OnWarning);
        if (png) info = png_create_info_struct(png);
    }
    ~WriteStruct() { png_destroy_write_struct(&png, info ? &info : nullptr); }
    WriteStruct(const WriteStruct&) = delete;
    WriteStruct& operator=(const WriteStruct&) = delete;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

std::string Damaged(const PngContext& ctx) {
    return std::string("the PNG file is damaged (") +
           (ctx.message[0] ? ctx.message : "unknown error") + ")";
}

struct WriteJob {
    const RowSource* source;
    int level;
    uint16_t* row;  // one row as the source gives it
    uint8_t* row8;  // the same row as 8-bit samples
};

// 8-bit samples held in 16 bits, as bytes; sixteen at a time, written out
// so that the compiler makes one vector of them.
void Narrow(const uint16_t* in, uint8_t* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        uint8_t block[16];
        for (int k = 0; k < 16; ++k) block[k] = uint8_t(in[i + k]);
        std::memcpy(out + i, block, 16);
    }
    for (; i < n; ++i) out[i] = uint8_t(in[i]);
}

bool Encode(png_structp png, png_infop info, const WriteJob& job) {
    if (setjmp(png_jmpbuf(png))) return false;
    const RowSource& image = *job.source;
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), image.bits,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, job.level);
    if (job.level == 0) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);  // stored: filters only cost
    } else if (job.level <= kFastPngCompression) {
        // The fast setting: the "up" filter alone, and run-length matching,
        // which finds most of the repetition in frames of flat areas and
        // smooth gradients at a fraction of the search (a 1080p frame: about
        // a fifth of level 6's time for a third more bytes).
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
        png_set_compression_strategy(png, Z_RLE);
    }
    png_set_compression_buffer_size(png, 1 << 16);
    png_write_info(png, info);
    if (image.bits == 16 && LittleEndian()) png_set_swap(png);
    for (int y = 0; y < image.height; ++y) {
        if (image.bits == 8 && image.row8) {
            image.row8(y, job.row8);
            png_write_row(png, job.row8);
            continue;
        }
        image.row(y, job.row);
        if (image.bits == 16) {
            png_write_row(png, reinterpret_cast<png_const_bytep>(job.row));
        } else {
            Narrow(job.row, job.row8, std::size_t(image.width) * 4);
            png_write_row(png, job.row8);
        }
    }
    png_write_end(png, info);
    return true;
}

// Deflate turns at most 1032 bytes into one: its longest match (258 bytes)
// takes at least two bits. The image data of width x height pixels, filter
// bytes left out, needs at least this many bytes of IDAT chunks.
uint64_t LeastCompressedBytes(const ReadHeader& h) {
    const uint64_t pixelBytes =
        uint64_t(h.width) * uint64_t(h.height) * uint64_t(h.storedBitsPerPixel) / 8;
    return pixelBytes / 1032;
}

uint32_t BigEndian32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The bytes of image data (IDAT chunks) in the PNG `file`, counted up to
// `enough`, from the chunk headers alone: each chunk's data is skipped. The
// stream is put back where libpng left it. Works on files and on memory
// streams alike; a stream that cannot seek counts as having enough.
uint64_t CompressedBytes(std::FILE* file, uint64_t enough) {
    const off_t start = ftello(file);
    if (start < 0) return enough;
    uint64_t total = 0;
    off_t at = 8;  // past the signature
    unsigned char header[8];
    while (total < enough && fseeko(file, at, SEEK_SET) == 0 &&
           std::fread(header, 1, 8, file) == 8) {
        const uint32_t length = BigEndian32(header);
        if (length > 0x7FFFFFFFu || std::memcmp(header + 4, "IEND", 4) == 0) break;
        if (std::memcmp(header + 4, "IDAT", 4) == 0) total += length;
        at += off_t(12) + off_t(length);  // length, type, data, CRC
    }
    std::clearerr(file);
    if (fseeko(file, start, SEEK_SET) != 0) return 0;  // libpng could not go on reading
    return total;
}

}  // namespace

bool HasPngSignature(const unsigned char* bytes, std::size_t count) {
    return count >= 8 && png_sig_cmp(bytes, 0, 8) == 0;
}

bool ReadPng(std::FILE* file, const RowSink& sink, std::string& error) {
    PngContext ctx;
    ReadStruct s(ctx);
    if (!s.png || !s.info) {
        error = "out of memory";
        return false;
    }
    png_init_io(s.png, file);
#if defined(PNG_IGNORE_ADLER32)
    // Every chunk's CRC is still checked; zlib's second checksum over the
    // same data only costs time.
    png_set_option(s.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    ReadHeader h;
    if (!ReadInfo(s.png, s.info, h)) {
        error = Damaged(ctx);
        return false;
    }
    if (!CheckImageSize(int(std::min<png_uint_32>(h.width, 1u << 30)),
                        int(std::min<png_uint_32>(h.height, 1u << 30)), error))
        return false;
    // A file whose image data cannot fill its declared size, whatever else
    // pads it, is refused before the memory for its pixels is taken.
    const uint64_t least = LeastCompressedBytes(h);
    if (const uint64_t has = CompressedBytes(file, least); has < least) {
        error = "the PNG file is damaged (" + std::to_string(h.width) + " x " +
                std::to_string(h.height) + " pixels need at least " + std::to_string(least) +
                " bytes of image data, and it has " + std::to_string(has) + ")";
        return false;
    }
    if (sink.begin && !sink.begin(int(h.width), int(h.height), h.bits, error)) return false;
    const std::size_t rowBytes = png_get_rowbytes(s.png, s.info);
    std::vector<png_byte> pixels(h.passes == 1 ? rowBytes : rowBytes * h.height);
    std::vector<png_bytep> rows(h.passes == 1 ? 0 : h.height);
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = &pixels[y * rowBytes];
    const bool bytes = h.bits == 8 && sink.row8;
    std::vector<uint16_t> rgba(bytes ? 0 : std::size_t(h.width) * 4);
    std::vector<uint8_t> rgba8(bytes && h.channels != 4 ? std::size_t(h.width) * 4 : 0);
    const RowBuffers buffers{pixels.data(), rows.data(), rgba.data(), rgba8.data()};
    if (!ReadPixels(s.png, h, buffers, sink)) {
        error = Damaged(ctx);
        return false;
    }
    return true;
}

bool WritePng(OutputFile& file, const RowSource& image, int level, std::string& error) {
    PngContext ctx;
    std::string writeError;
    ctx.out = &file;
    ctx.writeError = &writeError;
    WriteStruct s(ctx);
    if (!s.png || !s.info) {
        error = "out of memory";
        return false;
    }
    png_set_write_fn(s.png, &ctx, OnWrite, OnFlush);
    const std::size_t samples = std::size_t(image.width) * 4;
    std::vector<uint16_t> row(image.bits == 8 && image.row8 ? 0 : samples);
    std::vector<uint8_t> row8(image.bits == 8 ? samples : 0);
    const WriteJob job{&image, level, row.data(), row8.data()};
    if (!Encode(s.png, s.info, job)) {
        error = writeError.empty() ? std::string("cannot encode PNG (") + ctx.message + ")"
                                   : writeError;
        return false;
    }
    return true;
}

}  // namespace quellith::host
