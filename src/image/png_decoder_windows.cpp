// The PNG decoder on Windows: the Windows Imaging Component, reached over COM, so the exe
// needs no DLL beyond the system's. A palette frame comes back as its stored indices, with
// the colours from CopyPalette; 16-bit samples come back as they are, little-endian, and the
// reader takes their high byte itself rather than trusting a format converter's rounding.
#include <wincodec.h>
#include <windows.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <new>

#include "image/png_decoder.h"

namespace pixport {

struct PngDecoder {
    bool com_started = false;
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    UINT width = 0;
    UINT height = 0;
    UINT next = 0;
    UINT row_bytes = 0;
};

namespace {

// A WIC pixel format the reader takes, and how its rows lie.
struct FormatLayout {
    const GUID* format;
    bool indices;
    unsigned bits_per_pixel;
    unsigned red, green, blue, alpha;  // byte offsets; for indices `red` is the index's byte
};

const FormatLayout kFormats[] = {
    {&GUID_WICPixelFormat1bppIndexed, true, 1, 0, 0, 0, kNoAlpha},
    {&GUID_WICPixelFormat2bppIndexed, true, 2, 0, 0, 0, kNoAlpha},
    {&GUID_WICPixelFormat4bppIndexed, true, 4, 0, 0, 0, kNoAlpha},
    {&GUID_WICPixelFormat8bppIndexed, true, 8, 0, 0, 0, kNoAlpha},
    {&GUID_WICPixelFormatBlackWhite, true, 1, 0, 0, 0, kNoAlpha},
    {&GUID_WICPixelFormat2bppGray, true, 2, 0, 0, 0, kNoAlpha},
    {&GUID_WICPixelFormat4bppGray, true, 4, 0, 0, 0, kNoAlpha},
    {&GUID_WICPixelFormat8bppGray, true, 8, 0, 0, 0, kNoAlpha},
    {&GUID_WICPixelFormat16bppGray, true, 16, 1, 0, 0, kNoAlpha},
    {&GUID_WICPixelFormat24bppBGR, false, 24, 2, 1, 0, kNoAlpha},
    {&GUID_WICPixelFormat24bppRGB, false, 24, 0, 1, 2, kNoAlpha},
    {&GUID_WICPixelFormat32bppBGR, false, 32, 2, 1, 0, kNoAlpha},
    {&GUID_WICPixelFormat32bppBGRA, false, 32, 2, 1, 0, 3},
    {&GUID_WICPixelFormat32bppRGBA, false, 32, 0, 1, 2, 3},
    {&GUID_WICPixelFormat48bppRGB, false, 48, 1, 3, 5, kNoAlpha},
    {&GUID_WICPixelFormat64bppRGBA, false, 64, 1, 3, 5, 7},
    {&GUID_WICPixelFormat64bppBGRA, false, 64, 5, 3, 1, 7},
};

std::string wic_words(const char* what, HRESULT hr) {
    char words[96];
    std::snprintf(words, sizeof words, "%s (WIC error 0x%08lx)", what,
                  static_cast<unsigned long>(hr));
    return words;
}

template <class T>
void release(T*& p) {
    if (p != nullptr) p->Release();
    p = nullptr;
}

}  // namespace

// WIC decodes the whole picture into a copy of its own at the first CopyPixels, in its own
// pixel format (8 bytes a pixel for 16-bit RGBA), beside the tool's buffer. That copy may take
// as much as the tool's buffer itself, no more: the two together stay near 2 GiB.
constexpr std::uint64_t kDecoderCopyLimit = 0x40000000;

std::size_t png_decoder_scratch_bytes(const PngHeader&) {
    return 0;  // WIC keeps its own copy of the picture
}

PngDecoderCopy png_decoder_copy(const PngHeader& h) {
    const bool wide = h.bit_depth == 16;
    std::uint64_t bits = 0;  // of one pixel in the format WIC hands over
    switch (h.colour_type) {
        case 0: bits = h.bit_depth; break;
        case 3: bits = h.bit_depth; break;
        case 2: bits = wide ? 48 : 24; break;
        default: bits = wide ? 64 : 32; break;  // grey with alpha, RGBA
    }
    // Rows of whole bytes, each padded to 4 bytes.
    const std::uint64_t stride = (std::uint64_t{h.width} * bits + 31) / 32 * 4;
    return {stride * h.height, kDecoderCopyLimit};
}

PngDecoder* png_decoder_open(std::span<const std::uint8_t> file, const PngHeader& header,
                             std::span<std::uint8_t>, PngRowLayout& layout, PngPalette& palette,
                             std::string& error) {
    auto* d = new (std::nothrow) PngDecoder;
    if (d == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    auto fail = [&](const char* what, HRESULT hr) {
        error = wic_words(what, hr);
        png_decoder_close(d);
        return nullptr;
    };
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    d->com_started = SUCCEEDED(hr);  // a thread already in another mode goes on as it is
    hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                          IID_IWICImagingFactory, reinterpret_cast<void**>(&d->factory));
    if (FAILED(hr)) return fail("no imaging component", hr);
    hr = d->factory->CreateStream(&d->stream);
    if (FAILED(hr)) return fail("no stream", hr);
    // WIC only reads the bytes, whatever the parameter's type says.
    hr = d->stream->InitializeFromMemory(const_cast<BYTE*>(file.data()),
                                         static_cast<DWORD>(file.size()));
    if (FAILED(hr)) return fail("no stream", hr);
    hr = d->factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, &d->decoder);
    if (FAILED(hr)) return fail("no PNG decoder", hr);
    hr = d->decoder->Initialize(d->stream, WICDecodeMetadataCacheOnDemand);
    if (FAILED(hr)) return fail("cannot read the file", hr);
    hr = d->decoder->GetFrame(0, &d->frame);
    if (FAILED(hr)) return fail("cannot read the picture", hr);
    hr = d->frame->GetSize(&d->width, &d->height);
    if (FAILED(hr)) return fail("cannot read the size", hr);
    if (d->width != header.width || d->height != header.height) {
        return fail("the decoder reads another size", E_FAIL);
    }
    WICPixelFormatGUID format{};
    hr = d->frame->GetPixelFormat(&format);
    if (FAILED(hr)) return fail("cannot read the pixel format", hr);
    const FormatLayout* found = nullptr;
    for (const FormatLayout& f : kFormats) {
        if (IsEqualGUID(*f.format, format)) found = &f;
    }
    if (found == nullptr) return fail("a pixel format the tool does not read", E_FAIL);

    PngRowLayout l;
    l.indices = found->indices;
    l.bits = found->bits_per_pixel < 8 ? found->bits_per_pixel : 8;
    l.step = found->bits_per_pixel < 8 ? 1 : found->bits_per_pixel / 8;
    l.red = found->red;
    l.green = found->green;
    l.blue = found->blue;
    l.alpha = found->alpha;
    l.row_bytes = (std::size_t{d->width} * found->bits_per_pixel + 7) / 8;
    // 16-bit samples come back little-endian: the low byte before the high one.
    const unsigned bits = found->bits_per_pixel;
    l.low = bits == 16 || bits == 48 || bits == 64 ? -1 : 0;
    d->row_bytes = static_cast<UINT>(l.row_bytes);

    if (header.colour_type == 3 && found->indices) {
        IWICPalette* colours = nullptr;
        hr = d->factory->CreatePalette(&colours);
        if (SUCCEEDED(hr)) hr = d->frame->CopyPalette(colours);
        WICColor argb[256] = {};
        UINT count = 0;
        if (SUCCEEDED(hr)) hr = colours->GetColors(256, argb, &count);
        release(colours);
        if (FAILED(hr)) return fail("cannot read the palette", hr);
        palette.entries = count > 256 ? 256 : count;
        for (UINT i = 0; i < palette.entries; ++i) {
            palette.rgba[i][0] = static_cast<std::uint8_t>(argb[i] >> 16);
            palette.rgba[i][1] = static_cast<std::uint8_t>(argb[i] >> 8);
            palette.rgba[i][2] = static_cast<std::uint8_t>(argb[i]);
            palette.rgba[i][3] = static_cast<std::uint8_t>(argb[i] >> 24);
        }
    }
    layout = l;
    return d;
}

bool png_decoder_next_row(PngDecoder& d, std::uint8_t* row, std::string& error) {
    if (d.next >= d.height) {
        error = "no more rows";
        return false;
    }
    const WICRect rect{0, static_cast<INT>(d.next), static_cast<INT>(d.width), 1};
    const HRESULT hr = d.frame->CopyPixels(&rect, d.row_bytes, d.row_bytes, row);
    if (FAILED(hr)) {
        error = wic_words("cannot decode the pixels", hr);
        return false;
    }
    ++d.next;
    return true;
}

void png_decoder_close(PngDecoder* d) {
    if (d == nullptr) return;
    release(d->frame);
    release(d->decoder);
    release(d->stream);
    release(d->factory);
    if (d->com_started) CoUninitialize();
    delete d;
}

}  // namespace pixport
