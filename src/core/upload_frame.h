// The header of the upload frame: 0x20 'J' 'B', the load address, the payload length, 'J' 'B',
// numbers little-endian. The port and the frame file send the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pixport {

inline constexpr std::size_t kUploadHeaderBytes = 13;

inline std::array<std::uint8_t, kUploadHeaderBytes> upload_frame_header(std::uint32_t address,
                                                                        std::uint32_t len) {
    std::array<std::uint8_t, kUploadHeaderBytes> h{};
    h[0] = 0x20;
    h[1] = 'J';
    h[2] = 'B';
    for (std::size_t i = 0; i < 4; ++i) {
        h[3 + i] = static_cast<std::uint8_t>(address >> (8 * i));
        h[7 + i] = static_cast<std::uint8_t>(len >> (8 * i));
    }
    h[11] = 'J';
    h[12] = 'B';
    return h;
}

}  // namespace pixport
