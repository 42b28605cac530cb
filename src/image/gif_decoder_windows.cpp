// The GIF decoder on Windows: the Windows Imaging Component's, over COM. Its first frame
// comes back as the frame's own indices, an interlaced one already in the picture's order.
#include "image/gif_decoder.h"

#include "image/wic_frame_windows.h"

namespace pixport {

bool gif_decode_first_frame(std::span<const std::uint8_t> file, const GifFrame& first,
                            std::uint8_t* indices, std::size_t stride, std::string& error) {
    WicFrame wic;
    if (!wic.open(file, GUID_ContainerFormatGif, error)) return false;
    IWICBitmapFrameDecode& frame = wic.frame();
    UINT width = 0, height = 0;
    HRESULT hr = frame.GetSize(&width, &height);
    if (FAILED(hr)) return WicFrame::fail("cannot read the size", hr, error);
    if (width != first.width || height != first.height) {
        return WicFrame::fail("the decoder reads another frame size", E_FAIL, error);
    }
    WICPixelFormatGUID format{};
    hr = frame.GetPixelFormat(&format);
    if (FAILED(hr)) return WicFrame::fail("cannot read the pixel format", hr, error);
    if (!IsEqualGUID(format, GUID_WICPixelFormat8bppIndexed)) {
        return WicFrame::fail("a pixel format the tool does not read", E_FAIL, error);
    }
    for (UINT y = 0; y < height; ++y) {
        const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width), 1};
        hr = frame.CopyPixels(&rect, width, width, indices + std::size_t{y} * stride);
        if (FAILED(hr)) return WicFrame::fail("cannot decode the pixels", hr, error);
    }
    return true;
}

}  // namespace pixport
