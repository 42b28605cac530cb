#include "image/readers.h"

#include <string_view>

#include "image/bmp.h"
#include "image/png.h"

namespace pixport {

namespace {

// The names of automatic mode: the last three characters, as the tool has always read them.
constexpr const char* kPngNames[] = {"png"};
constexpr const char* kBmpNames[] = {"bmp"};

// A new input format is one more line here, and its file beside bmp.cpp and png.cpp. The PNG
// signature is tried first; "BM" claims whatever else begins with it.
const ImageReader kReaders[] = {
    {"PNG", "a PNG image", kPngNames, 0, claims_png, describe_png, read_png},
    {"BMP", "a BMP image", kBmpNames, kBmpHeaderBytes, claims_bmp, describe_bmp, read_bmp},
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
