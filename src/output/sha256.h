// SHA-256, from the platform's well-kept implementation: Nettle on Linux
// (sha256_posix.cpp), the system's CNG provider on Windows (sha256_windows.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pixport {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False once the platform refused a step (it never does for valid input).
    bool update(const void* data, std::size_t count);
    bool finish(std::array<std::uint8_t, 32>& digest);

private:
    void* state_ = nullptr;
    bool ok_ = false;
};

}  // namespace pixport
