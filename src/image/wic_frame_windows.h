// The first frame of a picture the Windows Imaging Component decodes from memory, for the
// JPEG and GIF decoders: COM started (and ended) with it, the factory, the stream over the
// file's bytes, the decoder of the container format asked for, and its first frame.
#pragma once

#include <wincodec.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace pixport {

class WicFrame {
public:
    WicFrame() = default;
    WicFrame(const WicFrame&) = delete;
    WicFrame& operator=(const WicFrame&) = delete;
    ~WicFrame() {
        release(frame_);
        release(decoder_);
        release(stream_);
        release(factory_);
        if (com_started_) CoUninitialize();
    }

    // Opens the first frame of `file` with the decoder of `container`; false with the words
    // in `error`.
    bool open(std::span<const std::uint8_t> file, const GUID& container, std::string& error) {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        com_started_ = SUCCEEDED(hr);  // a thread already in another mode goes on as it is
        hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(&factory_));
        if (FAILED(hr)) return fail("no imaging component", hr, error);
        hr = factory_->CreateStream(&stream_);
        if (FAILED(hr)) return fail("no stream", hr, error);
        // WIC only reads the bytes, whatever the parameter's type says.
        hr = stream_->InitializeFromMemory(const_cast<BYTE*>(file.data()),
                                           static_cast<DWORD>(file.size()));
        if (FAILED(hr)) return fail("no stream", hr, error);
        hr = factory_->CreateDecoder(container, nullptr, &decoder_);
        if (FAILED(hr)) return fail("no decoder", hr, error);
        hr = decoder_->Initialize(stream_, WICDecodeMetadataCacheOnDemand);
        if (FAILED(hr)) return fail("cannot read the file", hr, error);
        hr = decoder_->GetFrame(0, &frame_);
        if (FAILED(hr)) return fail("cannot read the picture", hr, error);
        return true;
    }

    IWICBitmapFrameDecode& frame() { return *frame_; }

    static bool fail(const char* what, HRESULT hr, std::string& error) {
        char words[96];
        std::snprintf(words, sizeof words, "%s (WIC error 0x%08lx)", what,
                      static_cast<unsigned long>(hr));
        error = words;
        return false;
    }

private:
    template <class T>
    static void release(T*& p) {
        if (p != nullptr) p->Release();
        p = nullptr;
    }

    bool com_started_ = false;
    IWICImagingFactory* factory_ = nullptr;
    IWICStream* stream_ = nullptr;
    IWICBitmapDecoder* decoder_ = nullptr;
    IWICBitmapFrameDecode* frame_ = nullptr;
};

}  // namespace pixport
