#include "image/readers.h"

#include <string_view>

#include "image/bmp.h"
#include "image/gif.h"
#include "image/jpeg.h"
#include "image/png.h"

namespace pixport {

namespace {

// The names of automatic mode, matched at the name's end in any case; the first is the one
// the warnings suggest.
constexpr const char* kPngNames[] = {"png"};
constexpr const char* kBmpNames[] = {"bmp"};
constexpr const char* kJpegNames[] = {"jpg", "jpeg"};
constexpr const char* kGifNames[] = {"gif"};

// A new input format is one more line here, and its file beside bmp.cpp and png.cpp. The PNG
// signature is tried first; "BM" claims whatever else begins with it. The JPEG and GIF
// signatures share no first byte with the others.
const ImageReader kReaders[] = {
    {"PNG", "a PNG image", kPngNames, 0, claims_png, describe_png, read_png},
    {"BMP", "a BMP image", kBmpNames, kBmpHeaderBytes, claims_bmp, describe_bmp, read_bmp},
    {"JPEG", "a JPEG image", kJpegNames, 0, claims_jpeg, describe_jpeg, read_jpeg},
    {"GIF", "a GIF image", kGifNames, 13, claims_gif, describe_gif, read_gif},
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_in(const std::string& name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    const std::size_t from = name.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (lower(name[from + i]) != suffix[i]) return false;
    }
    return true;
}

}  // namespace

std::span<const ImageReader> image_readers() { return kReaders; }

const ImageReader* image_reader_for(std::span<const std::uint8_t> file) {
    for (const ImageReader& r : kReaders) {
        if (r.claims(file)) return &r;
    }
    return nullptr;
}

bool name_asks_image(const std::string& name) {
    for (const ImageReader& r : kReaders) {
        for (const char* suffix : r.suffixes) {
            if (ends_in(name, suffix)) return true;
        }
    }
    return false;
}

}  // namespace pixport
