// The PNG encoder on Windows: the Windows Imaging Component, reached over COM, so the exe needs
// no DLL beyond the system's. WIC encodes into a stream in memory; the finished PNG is then
// written through the output file like every other output.
#include <wincodec.h>
#include <windows.h>

#include <vector>

#include "output/png_writer.h"

namespace pixport {

namespace {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p_ != nullptr) p_->Release();
    }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    T** put() { return &p_; }
    void** put_void() { return reinterpret_cast<void**>(&p_); }

private:
    T* p_ = nullptr;
};

// COM for the calls of one encode; a thread already in another mode goes on as it is.
class ComScope {
public:
    ComScope() : started_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (started_) CoUninitialize();
    }

private:
    bool started_;
};

// WIC colours are 0xAARRGGBB.
std::vector<WICColor> wic_palette(const PngPicture& picture) {
    std::vector<WICColor> colours(picture.palette.size() / 3);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const std::uint8_t* c = picture.palette.data() + 3 * i;
        colours[i] = 0xFF000000u | WICColor{c[0]} << 16 | WICColor{c[1]} << 8 | c[2];
    }
    return colours;
}

// Encodes the picture into `stream`.
bool encode(IWICImagingFactory* factory, IStream* stream, const PngPicture& picture,
            PngRows& rows) {
    ComPtr<IWICBitmapEncoder> encoder;
    if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put())) ||
        FAILED(encoder->Initialize(stream, WICBitmapEncoderNoCache))) {
        return false;
    }
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    if (FAILED(encoder->CreateNewFrame(frame.put(), options.put())) ||
        FAILED(frame->Initialize(options.get())) ||
        FAILED(frame->SetSize(picture.width, picture.height))) {
        return false;
    }
    const bool rgb = picture.pixels == PngPixels::rgb;
    GUID wanted = GUID_WICPixelFormat24bppBGR;
    if (picture.pixels == PngPixels::palette8) wanted = GUID_WICPixelFormat8bppIndexed;
    if (picture.pixels == PngPixels::palette4) wanted = GUID_WICPixelFormat4bppIndexed;
    WICPixelFormatGUID format = wanted;
    // The encoder answers with the format it will write; any other would change the pixels.
    if (FAILED(frame->SetPixelFormat(&format)) || !IsEqualGUID(format, wanted)) return false;
    if (!rgb) {
        std::vector<WICColor> colours = wic_palette(picture);
        ComPtr<IWICPalette> palette;
        if (FAILED(factory->CreatePalette(palette.put())) ||
            FAILED(palette->InitializeCustom(colours.data(), static_cast<UINT>(colours.size()))) ||
            FAILED(frame->SetPalette(palette.get()))) {
            return false;
        }
    }
    const std::size_t row_bytes = png_row_bytes(picture);
    std::vector<std::uint8_t> row(row_bytes);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        rows.fill_row(y, row.data());
        if (rgb) {
            // WIC's 24-bit format holds blue, green, red.
            for (std::size_t x = 0; x + 2 < row_bytes; x += 3) std::swap(row[x], row[x + 2]);
        }
        if (FAILED(frame->WritePixels(1, static_cast<UINT>(row_bytes), static_cast<UINT>(row_bytes),
                                      row.data()))) {
            return false;
        }
    }
    return SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

// Copies what the memory stream holds to `out`.
bool copy_stream(IStream* stream, OutputFile& out) {
    STATSTG stat{};
    HGLOBAL memory = nullptr;
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) ||
        FAILED(GetHGlobalFromStream(stream, &memory))) {
        return false;
    }
    const auto size = static_cast<std::size_t>(stat.cbSize.QuadPart);
    const void* bytes = GlobalLock(memory);
    if (bytes == nullptr) return size == 0;
    const bool ok = out.write(bytes, size);
    GlobalUnlock(memory);
    return ok;
}

}  // namespace

bool write_png(OutputFile& out, const PngPicture& picture, PngRows& rows) {
    ComScope com;
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, factory.put_void()))) {
        return false;
    }
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return false;
    if (!encode(factory.get(), stream.get(), picture, rows)) return false;
    return copy_stream(stream.get(), out);
}

}  // namespace pixport
