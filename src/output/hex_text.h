// The hex text listing: lines of at most 16 bytes, "%x " each, labelled "0%x: " on the first
// line and where the address is a multiple of 4096, ": " elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pixport {

// Line end of text listings: CR LF on Windows, LF elsewhere (text_newline_posix.cpp,
// text_newline_windows.cpp).
extern const std::string_view kTextNewline;

// Formats the listing in chunks; `emit` is called with each full chunk and the last one.
// Returns false as soon as `emit` does. `address` advances by one per byte listed, modulo 2^32.
class HexTextFormatter {
public:
    using Emit = bool (*)(void* context, const char* text, std::size_t size);
    HexTextFormatter(Emit emit, void* context, std::string_view newline = kTextNewline)
        : emit_(emit), context_(context), newline_(newline) {}

    bool list(const std::uint8_t* data, std::size_t count, std::uint32_t& address);

private:
    Emit emit_;
    void* context_;
    std::string_view newline_;
};

// Lists `count` bytes from `data` to `sink` (anything with bool write(const void*, size_t)).
template <class Sink>
bool write_hex_text(Sink& sink, const std::uint8_t* data, std::size_t count, std::uint32_t& address,
                    std::string_view newline = kTextNewline) {
    HexTextFormatter f([](void* ctx, const char* text,
                          std::size_t size) { return static_cast<Sink*>(ctx)->write(text, size); },
                       &sink, newline);
    return f.list(data, count, address);
}

}  // namespace pixport
