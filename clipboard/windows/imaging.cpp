#include "imaging.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <objbase.h>
#include <wincodec.h>

#include <cstring>
#include <limits>
#include <optional>

#include "com_ptr.h"
#include "helper_contract.h"
#include "png_header.h"

namespace {

// Published identifiers, spelled out here so that nothing depends on an
// import library defining them.
constexpr GUID kClsidWicImagingFactory2 = {
    0x317D06E8, 0x5F24, 0x433D, {0xBD, 0xF7, 0x79, 0xCE, 0x68, 0xD8, 0xAB, 0xC2}};
constexpr GUID kIidWicImagingFactory = {
    0xEC5EC8A9, 0xC395, 0x4314, {0x9C, 0x77, 0x54, 0xD7, 0xA9, 0x35, 0xFF, 0x70}};
constexpr GUID kContainerFormatPng = {
    0x1B7CFAF4, 0x713F, 0x473C, {0xBB, 0xCD, 0x61, 0x37, 0x42, 0x5F, 0xAE, 0xAF}};
constexpr GUID kPixelFormat32bppBgra = {
    0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0F}};

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

bool CreateImagingFactory(ComPtr<IWICImagingFactory>& factory) {
    const HRESULT hr = CoCreateInstance(kClsidWicImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                                        kIidWicImagingFactory, factory.OutVoid());
    return SUCCEEDED(hr) && factory;
}

// The decode steps after a decoder exists: first frame, converted to BGRA.
bool BgraFromDecoder(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, BgraImage& image) {
    ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.Out())) || !frame) return false;
    // A small file may declare a huge frame: refused before any pixels exist.
    UINT frameWidth = 0;
    UINT frameHeight = 0;
    if (FAILED(frame->GetSize(&frameWidth, &frameHeight)) ||
        !nubrel::WithinPixelBudget(frameWidth, frameHeight)) {
        return false;
    }

    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(converter.Out())) || !converter) return false;
    if (FAILED(converter->Initialize(frame.Get(), kPixelFormat32bppBgra, WICBitmapDitherTypeNone,
                                     nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
        return false;
    }

    UINT width = 0;
    UINT height = 0;
    if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0) return false;
    // CopyPixels takes the stride and the buffer size as 32-bit counts; a
    // frame whose pixels do not fit in them cannot be delivered.
    const std::uint64_t stride = static_cast<std::uint64_t>(width) * 4;
    if (stride > kMax32 || height > kMax32 / stride) return false;
    const std::uint64_t byteCount = stride * height;

    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(byteCount), 0);
    if (FAILED(converter->CopyPixels(nullptr, static_cast<UINT>(stride),
                                     static_cast<UINT>(byteCount), pixels.data()))) {
        return false;
    }
    image.width = width;
    image.height = height;
    image.stride = static_cast<std::uint32_t>(stride);
    image.pixels = std::move(pixels);
    return true;
}

// The system's PNG decoder holds the whole image once it has read the
// header, so a PNG's declared size is checked before the decoder sees it.
// Anything that is not a PNG passes here; its frame size is checked later.
bool PngHeaderWithinBudget(const std::uint8_t* data, std::size_t size) {
    const std::optional<nubrel::PngSize> png = nubrel::ReadPngHeader(data, size);
    return !png || nubrel::WithinPixelBudget(png->width, png->height);
}

bool PngHeaderWithinBudget(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return true;  // the decoder reports its own failure
    std::uint8_t header[33] = {};
    DWORD read = 0;
    const BOOL ok = ReadFile(file, header, sizeof header, &read, nullptr);
    CloseHandle(file);
    return !ok || PngHeaderWithinBudget(header, read);
}

}  // namespace

HGLOBAL GlobalMemoryFromBytes(const std::uint8_t* data, std::size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (block == nullptr) return nullptr;
    void* target = GlobalLock(block);
    if (target == nullptr) {
        GlobalFree(block);
        return nullptr;
    }
    if (size != 0) std::memcpy(target, data, size);
    GlobalUnlock(block);
    return block;
}

bool BgraFromImageFile(const std::wstring& path, BgraImage& image) {
    image = BgraImage{};
    if (!PngHeaderWithinBudget(path)) return false;
    ComPtr<IWICImagingFactory> factory;
    if (!CreateImagingFactory(factory)) return false;
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnLoad, decoder.Out())) ||
        !decoder) {
        return false;
    }
    return BgraFromDecoder(factory.Get(), decoder.Get(), image);
}

bool BgraFromEncodedBytes(const std::vector<std::uint8_t>& bytes, BgraImage& image) {
    image = BgraImage{};
    if (bytes.empty() || !PngHeaderWithinBudget(bytes.data(), bytes.size())) return false;
    ComPtr<IWICImagingFactory> factory;
    if (!CreateImagingFactory(factory)) return false;

    HGLOBAL block = GlobalMemoryFromBytes(bytes.data(), bytes.size());
    if (block == nullptr) return false;
    ComPtr<IStream> stream;
    // Delete-on-release: from here on the stream owns the block.
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, stream.Out())) || !stream) {
        // The call failed, so the block is still ours, whatever the stream
        // pointer holds.
        if (!stream) GlobalFree(block);
        return false;
    }

    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnLoad,
                                                decoder.Out())) ||
        !decoder) {
        return false;
    }
    if (!BgraFromDecoder(factory.Get(), decoder.Get(), image)) {
        image = BgraImage{};
        return false;
    }
    return true;
}

bool PngDataFromBgra(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                     std::uint32_t stride, std::vector<std::uint8_t>& png) {
    return PngDataFromBgraWithLimit(pixels, width, height, stride, kMaxPngBytes, png);
}

bool PngDataFromBgraWithLimit(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                              std::uint32_t stride, std::uint64_t maxBytes,
                              std::vector<std::uint8_t>& png) {
    png.clear();
    if (pixels == nullptr || width == 0 || height == 0) return false;
    // WritePixels takes the buffer size as a 32-bit count.
    if (stride == 0 || height > kMax32 / stride) return false;
    const UINT bufferSize = stride * height;

    // Declared in creation order, so released in the reverse: option bag,
    // frame, encoder, stream, factory.
    ComPtr<IWICImagingFactory> factory;
    if (!CreateImagingFactory(factory)) return false;
    ComPtr<IStream> stream;
    // No block: a growable in-memory stream that frees itself on release.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out())) || !stream) return false;
    ComPtr<IWICBitmapEncoder> encoder;
    if (FAILED(factory->CreateEncoder(kContainerFormatPng, nullptr, encoder.Out())) || !encoder) {
        return false;
    }
    if (FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache))) return false;

    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    if (FAILED(encoder->CreateNewFrame(frame.Out(), options.Out())) || !frame) return false;
    // The encoder's defaults for filtering and interlacing stay in force.
    if (FAILED(frame->Initialize(options.Get()))) return false;
    if (FAILED(frame->SetSize(width, height))) return false;
    // The encoder may answer with another format; the rows are BGRA anyway.
    WICPixelFormatGUID format = kPixelFormat32bppBgra;
    if (FAILED(frame->SetPixelFormat(&format))) return false;
    if (FAILED(frame->WritePixels(height, stride, bufferSize, const_cast<BYTE*>(pixels)))) {
        return false;
    }
    if (FAILED(frame->Commit()) || FAILED(encoder->Commit())) return false;

    STATSTG status{};
    if (FAILED(stream->Stat(&status, STATFLAG_NONAME))) return false;
    const std::uint64_t size = status.cbSize.QuadPart;
    if (size == 0 || size > maxBytes) return false;

    LARGE_INTEGER start{};
    if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) return false;
    png.resize(static_cast<std::size_t>(size));
    ULONG read = 0;
    const HRESULT hr = stream->Read(png.data(), static_cast<ULONG>(size), &read);
    if (FAILED(hr) || read != size) {
        png.clear();
        return false;
    }
    return true;
}
