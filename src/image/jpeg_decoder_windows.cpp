// The JPEG decoder on Windows: the Windows Imaging Component's, over COM, so the exe needs no
// DLL beyond the system's. It hands a colour picture over as blue, green, red and a grey one
// as its levels; its rounding may differ from libjpeg-turbo's by a level or so (the README
// gives the figure measured).
#include "image/jpeg_decoder.h"

#include <utility>

#include "image/wic_frame_windows.h"

namespace pixport {

bool jpeg_decode(std::span<const std::uint8_t> file, const JpegHeader& header, std::uint8_t* pixels,
                 std::string& error) {
    WicFrame wic;
    if (!wic.open(file, GUID_ContainerFormatJpeg, error)) return false;
    IWICBitmapFrameDecode& frame = wic.frame();
    UINT width = 0, height = 0;
    HRESULT hr = frame.GetSize(&width, &height);
    if (FAILED(hr)) return WicFrame::fail("cannot read the size", hr, error);
    if (width != header.width || height != header.height) {
        return WicFrame::fail("the decoder reads another size", E_FAIL, error);
    }
    WICPixelFormatGUID format{};
    hr = frame.GetPixelFormat(&format);
    if (FAILED(hr)) return WicFrame::fail("cannot read the pixel format", hr, error);
    const bool grey = header.components == 1;
    if (!IsEqualGUID(format, grey ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR)) {
        return WicFrame::fail("a pixel format the tool does not read", E_FAIL, error);
    }
    const UINT row_bytes = width * (grey ? 1 : 3);
    for (UINT y = 0; y < height; ++y) {
        std::uint8_t* row = pixels + std::size_t{y} * row_bytes;
        const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width), 1};
        hr = frame.CopyPixels(&rect, row_bytes, row_bytes, row);
        if (FAILED(hr)) return WicFrame::fail("cannot decode the pixels", hr, error);
        if (!grey) {
            for (UINT x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
        }
    }
    return true;
}

}  // namespace pixport
