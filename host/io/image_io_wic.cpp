// Image files through the Windows Imaging Component (WIC).
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <vector>

#include "com_ptr.h"
#include "core/utf8.h"
#include "io/image_io.h"
#include "io/output_file.h"

namespace quellith::host {

namespace {

// COM for this thread, for as long as the scope lasts. Render jobs run on
// their own threads, so every file operation sets COM up itself.
class ComScope {
  public:
    // Declare the scope before any COM pointer in a function: locals are destroyed in reverse
    // order, so the pointers are released before CoUninitialize runs.
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        // Each successful CoInitializeEx must be paired with one CoUninitialize, including when it
        // reports that COM was already set up. RPC_E_CHANGED_MODE is a failure code that added
        // nothing, so it must not be balanced even though ok() accepts it.
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    // RPC_E_CHANGED_MODE: the thread already has another apartment, which is fine.
    bool ok() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
    HRESULT hr() const { return hr_; }

  private:
    HRESULT hr_;
};

// Builds texts such as "opening the image failed (0x80004005)", so `what` should read as the
// subject of "failed".
std::string HrText(const char* what, HRESULT hr) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    return std::string(what) + " failed (" + buf + ")";
}

// COM must already be set up on this thread, which is why callers create a ComScope first.
bool CreateFactory(ComPtr<IWICImagingFactory>& factory, std::string& error) {
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Out()));
    if (FAILED(hr)) {
        error = HrText("creating the imaging factory", hr);
        return false;
    }
    return true;
}

// Bits per channel of a WIC pixel format, 0 when unknown.
UINT BitsPerChannel(IWICImagingFactory* factory, const WICPixelFormatGUID& format) {
    // The format's GUID is looked up as a component, which is then asked for its pixel-format
    // interface; that one knows the bits per pixel and the channel count. ReadImage treats the 0
    // of a failed lookup as 8 bits.
    ComPtr<IWICComponentInfo> info;
    ComPtr<IWICPixelFormatInfo> pixelInfo;
    UINT bpp = 0, channels = 0;
    if (FAILED(factory->CreateComponentInfo(format, info.Out()))) return 0;
    if (FAILED(info->QueryInterface(IID_IWICPixelFormatInfo,
                                    reinterpret_cast<void**>(pixelInfo.Out()))))
        return 0;
    if (FAILED(pixelInfo->GetBitsPerPixel(&bpp)) || FAILED(pixelInfo->GetChannelCount(&channels)) ||
        channels == 0)
        return 0;
    // 48bppRGB gives 48 / 3 = 16 and 32bppBGRA gives 32 / 4 = 8.
    return bpp / channels;
}

// Copies `source` in `format` into a buffer of `bytesPerPixel`-byte pixels,
// through a format converter when the frame is in another format.
bool CopyAs(IWICImagingFactory* factory, IWICBitmapSource* source,
            const WICPixelFormatGUID& sourceFormat, const WICPixelFormatGUID& format, UINT width,
            UINT height, UINT bytesPerPixel, std::vector<uint8_t>& pixels, std::string& error) {
    // Declared outside the branch because `from` may point to it until CopyPixels has run.
    ComPtr<IWICFormatConverter> converter;
    IWICBitmapSource* from = source;
    // With equal formats the frame is copied directly. ReadImage uses this by passing one format
    // twice when it wants the pixels exactly as stored.
    if (!IsEqualGUID(sourceFormat, format)) {
        HRESULT hr = factory->CreateFormatConverter(converter.Out());
        if (SUCCEEDED(hr))
            hr = converter->Initialize(source, format, WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom);
        if (FAILED(hr)) {
            error = HrText("converting the pixel format", hr);
            return false;
        }
        from = converter.Get();
    }
    // Rows are packed without padding, so callers can index the buffer by pixel number alone.
    // CheckImageSize has limited the image to 2^28 pixels, so even at 8 bytes each the total is
    // 2^31, which a UINT holds.
    const UINT stride = width * bytesPerPixel;
    pixels.resize(std::size_t(stride) * height);
    HRESULT hr = from->CopyPixels(nullptr, stride, UINT(pixels.size()), pixels.data());
    if (FAILED(hr)) {
        error = HrText("decoding the pixels", hr);
        return false;
    }
    return true;
}

// Whether this system's PNG encoder stores 64bppRGBA words in the wrong byte
// order. PNG samples are big-endian and WIC's words little-endian, so the
// encoder must swap them; Wine's (as of 8.0) does not, and its decoder does.
// A one-pixel round trip through memory tells, once per process.
bool PngEncoderMisorders16(IWICImagingFactory* factory) {
    static std::once_flag once;
    static bool misorders = false;
    // Later calls return the stored answer and do not touch their `factory`.
    std::call_once(once, [factory] {
        // A fixed buffer is enough for a one-pixel PNG. The decoder is later given all of it, and
        // the unused tail after the end of the PNG does no harm.
        std::vector<uint8_t> file(4096);
        // The two bytes of each colour word differ, so a swap shows: 0x0102 would come back as
        // 0x0201. Alpha is 0xFFFF, which reads the same either way.
        const uint16_t probe[4] = {0x0102, 0x0304, 0x0506, 0xFFFF};
        ComPtr<IWICStream> out;
        ComPtr<IWICBitmapEncoder> encoder;
        ComPtr<IWICBitmapFrameEncode> frame;
        ComPtr<IPropertyBag2> options;
        WICPixelFormatGUID format = GUID_WICPixelFormat64bppRGBA;
        // From here each step runs only if the ones before it succeeded, so `hr` keeps the first
        // failure to the end.
        HRESULT hr = factory->CreateStream(out.Out());
        if (SUCCEEDED(hr)) hr = out->InitializeFromMemory(file.data(), DWORD(file.size()));
        if (SUCCEEDED(hr))
            hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Out());
        if (SUCCEEDED(hr)) hr = encoder->Initialize(out.Get(), WICBitmapEncoderNoCache);
        if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.Out(), options.Out());
        if (SUCCEEDED(hr)) hr = frame->Initialize(options.Get());
        if (SUCCEEDED(hr)) hr = frame->SetSize(1, 1);
        if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
        if (SUCCEEDED(hr))
            hr = frame->WritePixels(1, 8, 8, reinterpret_cast<BYTE*>(const_cast<uint16_t*>(probe)));
        // The frame is committed before the encoder, whose Commit completes the file; only then
        // can the bytes be decoded.
        if (SUCCEEDED(hr)) hr = frame->Commit();
        if (SUCCEEDED(hr)) hr = encoder->Commit();
        ComPtr<IWICStream> in;
        ComPtr<IWICBitmapDecoder> decoder;
        ComPtr<IWICBitmapFrameDecode> decoded;
        ComPtr<IWICFormatConverter> converter;
        uint16_t back[4] = {0, 0, 0, 0};
        // A second stream over the same memory starts reading at its beginning, whereas the first
        // stands where the encoder left it.
        if (SUCCEEDED(hr)) hr = factory->CreateStream(in.Out());
        if (SUCCEEDED(hr)) hr = in->InitializeFromMemory(file.data(), DWORD(file.size()));
        if (SUCCEEDED(hr))
            hr = factory->CreateDecoderFromStream(in.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                  decoder.Out());
        if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, decoded.Out());
        if (SUCCEEDED(hr)) hr = decoded->CopyPixels(nullptr, 8, 8, reinterpret_cast<BYTE*>(back));
        // Only a completed round trip with swapped words counts. After a failure anywhere the
        // answer stays false, and WriteImageAtomic leaves its words as they are.
        misorders = SUCCEEDED(hr) && back[0] == 0x0201 && back[1] == 0x0403;
    });
    return misorders;
}

}  // namespace

// True when `path` names an ordinary file on disk: not a folder, a pipe or a
// device, which a decoder would wait on or read without end. `stamp`, when
// given, gets the file's stamp.
bool IsRegularFile(const std::string& path, std::string& error, FileStamp* stamp = nullptr) {
    // Full sharing lets other programs go on writing, renaming or deleting the file while it is
    // examined. FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened at all, so that it
    // is reported as not being a regular file instead of as an open error.
    HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Fetched at once, before another system call can replace it.
        const DWORD e = GetLastError();
        error = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND
                    ? std::string("no such file")
                    : "cannot open the file (error " + std::to_string(e) + ")";
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The order matters: the file information is requested only for disk files, and its attributes
    // are looked at only once it has been filled in. When `regular` is true, `info` is therefore
    // valid for the stamp below.
    const bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    if (!regular) {
        error = "not a regular file";
        return false;
    }
    if (stamp) {
        // Puts two 32-bit halves together, widening before the shift: high 1 and low 5 give
        // 4294967301.
        const auto join = [](DWORD high, DWORD low) { return (uint64_t(high) << 32) | low; };
        *stamp = FileStamp{};
        stamp->known = true;
        stamp->device = info.dwVolumeSerialNumber;
        stamp->file = join(info.nFileIndexHigh, info.nFileIndexLow);
        stamp->size = join(info.nFileSizeHigh, info.nFileSizeLow);
        // Times stay raw FILETIME counts of 100 nanoseconds. Stamps are only compared for
        // equality, so the unit need not match the one used on Linux.
        stamp->modified =
            int64_t(join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
        // This record has no change time; the creation time stands in.
        stamp->changed =
            int64_t(join(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime));
    }
    return true;
}

bool ReadImageRowsIfChanged(const std::string& path, FileStamp& stamp, bool& unchanged,
                            const RowSink& sink, std::string& error) {
    // Kept aside, because the next call replaces `stamp` with the file's present one.
    const FileStamp known = stamp;
    unchanged = false;
    if (!IsRegularFile(path, error, &stamp)) {
        // IsRegularFile leaves the stamp alone when it fails, so the old one has to be cleared
        // here; a file that is gone must not match later.
        stamp = FileStamp{};
        return false;
    }
    if (stamp.Same(known)) {
        unchanged = true;
        return true;
    }
    // `stamp` is already the new one at this point, so `sink.begin` can look at it while the read
    // runs.
    if (ReadImageRows(path, sink, error)) return true;
    // After a failed read the rows may be incomplete, so the next call must not find the file
    // unchanged.
    stamp = FileStamp{};
    return false;
}

bool ReadImage(const std::string& path, Image& image, std::string& error, const ImageCheck& check) {
    // Comes before the decoder, whose open could wait on a pipe.
    if (!IsRegularFile(path, error)) return false;
    ComScope com;
    if (!com.ok()) {
        error = HrText("COM initialisation", com.hr());
        return false;
    }
    ComPtr<IWICImagingFactory> factory;
    if (!CreateFactory(factory, error)) return false;
    ComPtr<IWICBitmapDecoder> decoder;
    HRESULT hr = factory->CreateDecoderFromFilename(Widen(path).c_str(), nullptr, GENERIC_READ,
                                                    WICDecodeMetadataCacheOnDemand, decoder.Out());
    if (FAILED(hr)) {
        // The file can still vanish between the check above and this open; the message then
        // matches the one IsRegularFile gives.
        error = hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
                        hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)
                    ? std::string("no such file")
                    : HrText("opening the image", hr);
        return false;
    }
    ComPtr<IWICBitmapFrameDecode> frame;
    // Only the first frame is read, so a TIFF of several pages yields its first page.
    hr = decoder->GetFrame(0, frame.Out());
    UINT width = 0, height = 0;
    if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
    WICPixelFormatGUID format{};
    if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&format);
    if (FAILED(hr)) {
        error = HrText("reading the image", hr);
        return false;
    }
    // WIC sizes are unsigned. A width of 3000000000 cast straight to int would turn negative and
    // be reported as empty; limited to 2^30 it stays positive and still exceeds 65536, so the file
    // is refused as too large.
    if (!CheckImageSize(int(std::min<UINT>(width, 1u << 30)), int(std::min<UINT>(height, 1u << 30)),
                        error))
        return false;
    // Any depth above 8 bits per channel is delivered as 16. A format that cannot be looked up
    // counts as 0 and takes the 8-bit path, where the converter decides whether it can be read.
    const bool sixteen = BitsPerChannel(factory.Get(), format) > 8;
    // Runs before Resize and before decoding, so a refusal costs no pixel memory; ProbeImage
    // depends on that.
    if (check && !check(int(width), int(height), sixteen ? 16 : 8, error)) return false;
    image.Resize(int(width), int(height), sixteen ? 16 : 8);
    std::vector<uint8_t> pixels;
    const std::size_t count = std::size_t(width) * height;
    const auto is = [&format](const GUID& g) { return IsEqualGUID(format, g) != 0; };
    bool premultiplied = false;
    if (sixteen) {
        // Wine's format converter does not reach 64bppRGBA from every 16-bit
        // format, so the common ones are copied as they are and spread here.
        const uint16_t* words;
        if (is(GUID_WICPixelFormat48bppRGB) || is(GUID_WICPixelFormat16bppGray)) {
            const bool grey = is(GUID_WICPixelFormat16bppGray);
            // Source and target format are the same, so no converter is involved: 2 bytes a pixel
            // for grey, 6 for RGB.
            if (!CopyAs(factory.Get(), frame.Get(), format, format, width, height, grey ? 2 : 6,
                        pixels, error))
                return false;
            words = reinterpret_cast<const uint16_t*>(pixels.data());
            for (std::size_t i = 0; i < count; ++i) {
                uint16_t* o = &image.rgba[i * 4];
                // Grey repeats word i in all three colours. For RGB, pixel 2 takes words 6, 7 and
                // 8.
                for (int c = 0; c < 3; ++c) o[c] = grey ? words[i] : words[i * 3 + std::size_t(c)];
                o[3] = 65535;
            }
        } else {
            // Premultiplied pixels are fetched in their own format and divided by Unpremultiply at
            // the end, so the converter never has to undo the alpha. Any other format is asked for
            // as straight RGBA.
            premultiplied = is(GUID_WICPixelFormat64bppPRGBA);
            const GUID target =
                premultiplied ? GUID_WICPixelFormat64bppPRGBA : GUID_WICPixelFormat64bppRGBA;
            if (!CopyAs(factory.Get(), frame.Get(), format, target, width, height, 8, pixels,
                        error))
                return false;
            words = reinterpret_cast<const uint16_t*>(pixels.data());
            // The words are already in red, green, blue, alpha order, four to a pixel, just as
            // Image keeps them.
            std::copy(words, words + count * 4, image.rgba.begin());
        }
    } else {
        // 32bppBGRA, or its premultiplied twin as stored: blue, green, red, alpha bytes.
        premultiplied = is(GUID_WICPixelFormat32bppPBGRA);
        // Palette, grey and RGB frames all pass through the converter to 32bppBGRA, which leaves a
        // single layout to unpack below.
        const GUID target =
            premultiplied ? GUID_WICPixelFormat32bppPBGRA : GUID_WICPixelFormat32bppBGRA;
        if (!CopyAs(factory.Get(), frame.Get(), format, target, width, height, 4, pixels, error))
            return false;
        // Red and blue change places: the bytes 10, 20, 30, 255 become red 30, green 20, blue 10,
        // alpha 255. Values keep their 0-255 range in the 16-bit slots.
        for (std::size_t i = 0; i < count; ++i) {
            const uint8_t* p = &pixels[i * 4];
            uint16_t* o = &image.rgba[i * 4];
            o[0] = p[2];
            o[1] = p[1];
            o[2] = p[0];
            o[3] = p[3];
        }
    }
    if (premultiplied) Unpremultiply(image);
    return true;
}

namespace {

// The container format for the extension of `path`, or false.
bool ContainerFor(const std::string& path, GUID& container) {
    // ExtensionOf returns lower case, so "A.TIF" matches too. On false, `container` is left unset
    // and must not be used.
    const std::string ext = ExtensionOf(path);
    if (ext == "png") {
        container = GUID_ContainerFormatPng;
    } else if (ext == "tif" || ext == "tiff") {
        container = GUID_ContainerFormatTiff;
    } else {
        return false;
    }
    return true;
}

// Encodes into memory; the bytes then go to the file through OutputFile,
// which checks every write and never follows a planted link.
bool Encode(IWICImagingFactory* factory, const GUID& container, const Image& image,
            std::vector<uint8_t>& pixels, const WICPixelFormatGUID& format, UINT stride,
            OutputFile& file, std::string& error) {
    // With a null handle and TRUE the stream allocates its own memory and frees it on its last
    // release, so the encoded bytes exist only as long as `stream` does.
    IStream* raw = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &raw);
    if (FAILED(hr)) {
        error = HrText("creating a memory stream", hr);
        return false;
    }
    // `raw` already carries one reference. Storing it through Out(), as a COM call would, leaves
    // its release to the pointer.
    ComPtr<IStream> stream;
    *stream.Out() = raw;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    // Names the current stage for the error text. It moves on only when everything before has
    // succeeded, so after a failure it still tells which stage went wrong; smaller calls report
    // under the stage they follow.
    const char* step = "creating the encoder";
    hr = factory->CreateEncoder(container, nullptr, encoder.Out());
    if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr))
        step = "creating the frame", hr = encoder->CreateNewFrame(frame.Out(), options.Out());
    if (SUCCEEDED(hr)) hr = frame->Initialize(options.Get());
    if (SUCCEEDED(hr)) hr = frame->SetSize(UINT(image.width), UINT(image.height));
    // SetPixelFormat takes the wanted format and may replace it with one the encoder prefers. The
    // pixels are already laid out for `format`, so a different answer is made an error; going on
    // would have the encoder misread them.
    WICPixelFormatGUID accepted = format;
    if (SUCCEEDED(hr)) step = "choosing the pixel format", hr = frame->SetPixelFormat(&accepted);
    if (SUCCEEDED(hr) && !IsEqualGUID(accepted, format)) hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (SUCCEEDED(hr))
        step = "encoding",
        hr = frame->WritePixels(UINT(image.height), stride, UINT(pixels.size()), pixels.data());
    // The frame has to be committed before the encoder, and both before the size is taken, since
    // the stream is not complete until then.
    if (SUCCEEDED(hr)) hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();
    STATSTG stat{};
    // The size must come from the stream, because the memory block behind it can be larger than
    // the data. STATFLAG_NONAME skips the name, which would otherwise have to be freed.
    if (SUCCEEDED(hr)) hr = stream->Stat(&stat, STATFLAG_NONAME);
    HGLOBAL global = nullptr;
    if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(stream.Get(), &global);
    if (FAILED(hr)) {
        error = HrText(step, hr);
        return false;
    }
    const void* bytes = GlobalLock(global);
    if (!bytes) {
        error = "cannot reach the encoded file in memory";
        return false;
    }
    // The lock is held during the write because `bytes` is valid only until GlobalUnlock, and it
    // is released whether or not the write succeeded.
    const bool ok = file.Write(bytes, std::size_t(stat.cbSize.QuadPart), error);
    GlobalUnlock(global);
    return ok;
}

}  // namespace

bool CanWriteFormat(const std::string& path, std::string& error) {
    GUID container;
    // Tells whether an encoder is chosen for the extension without touching COM, so it can be
    // called on a thread where COM is not set up.
    if (ContainerFor(path, container)) return true;
    const std::string ext = ExtensionOf(path);
    error = ext.empty() ? "the file name has no extension to choose a format by (use .png or .tif)"
                        : "no image format is known for \"." + ext + "\" (use .png or .tif)";
    return false;
}

bool WriteImageAtomic(const std::string& path, const Image& image, std::string& error,
                      const WriteSettings&) {
    GUID container;
    // CanWriteFormat supplies the reason on failure; ContainerFor then fills in the container. The
    // settings parameter is unnamed because no compression level is passed to WIC here.
    if (!CanWriteFormat(path, error) || !ContainerFor(path, container)) return false;
    if (!FolderOfPathExists(path, error)) return false;
    ComScope com;
    if (!com.ok()) {
        error = HrText("COM initialisation", com.hr());
        return false;
    }
    ComPtr<IWICImagingFactory> factory;
    if (!CreateFactory(factory, error)) return false;

    std::vector<uint8_t> pixels;
    const std::size_t count = std::size_t(image.width) * std::size_t(image.height);
    WICPixelFormatGUID format;
    UINT stride;
    if (image.bits == 8) {
        format = GUID_WICPixelFormat32bppBGRA;
        stride = UINT(image.width) * 4;
        pixels.resize(count * 4);
        // Packs four 16-bit slots into four bytes and puts blue first, as 32bppBGRA wants. The
        // casts keep the low byte, so values of an 8-bit image must lie within 0-255.
        for (std::size_t i = 0; i < count; ++i) {
            const uint16_t* p = &image.rgba[i * 4];
            uint8_t* o = &pixels[i * 4];
            o[0] = uint8_t(p[2]);
            o[1] = uint8_t(p[1]);
            o[2] = uint8_t(p[0]);
            o[3] = uint8_t(p[3]);
        }
    } else {
        format = GUID_WICPixelFormat64bppRGBA;
        stride = UINT(image.width) * 8;
        pixels.resize(count * 8);
        // Image and 64bppRGBA share the same layout of four words a pixel, so the whole buffer is
        // copied at once.
        std::memcpy(pixels.data(), image.rgba.data(), pixels.size());
        // Only PNG is affected; TIFF words go out as they are. Swapping beforehand cancels the
        // encoder's omission: 0x1234 lies in memory as 34 12 and becomes 12 34, the big-endian
        // order that PNG needs.
        if (container == GUID_ContainerFormatPng && PngEncoderMisorders16(factory.Get())) {
            for (std::size_t i = 0; i < pixels.size(); i += 2) std::swap(pixels[i], pixels[i + 1]);
        }
    }

    // Opened only once the pixels are ready, so the earlier failures involve no output file.
    // Encode writes to it after encoding has fully succeeded, and Commit is reached only if that
    // write succeeded as well.
    OutputFile file;
    if (!file.Open(path, error)) return false;
    if (!Encode(factory.Get(), container, image, pixels, format, stride, file, error)) return false;
    return file.Commit(error);
}

}  // namespace quellith::host
