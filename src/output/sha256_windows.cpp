/*
 * Implements Sha256 on Windows CNG. The constructor opens the SHA-256 algorithm provider and
 * creates a hash object on it, both kept in a heap State behind state_. ok_ records whether every
 * step so far succeeded. Once it is false, update and finish skip their CNG calls and return
 * false.
 */
#include "output/sha256.h"

// windows.h first: bcrypt.h uses its types.
#include <windows.h>

#include <bcrypt.h>

namespace pixport {

namespace {

struct State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

// Follows NT_SUCCESS: a status is a failure exactly when it is negative.
bool succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

Sha256::Sha256() {
    auto* s = new State;
    state_ = s;
    ok_ = succeeded(
              BCryptOpenAlgorithmProvider(&s->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
          succeeded(BCryptCreateHash(s->algorithm, &s->hash, nullptr, 0, nullptr, 0, 0));
}

// Either handle may still be null when the constructor failed partway, so each is released only if
// it was made. The hash goes before the provider it was created on.
Sha256::~Sha256() {
    auto* s = static_cast<State*>(state_);
    if (s->hash != nullptr) BCryptDestroyHash(s->hash);
    if (s->algorithm != nullptr) BCryptCloseAlgorithmProvider(s->algorithm, 0);
    delete s;
}

bool Sha256::update(const void* data, std::size_t count) {
    auto* s = static_cast<State*>(state_);
    auto* p = static_cast<UCHAR*>(const_cast<void*>(data));  // CNG does not write the input
    while (ok_ && count > 0) {
        // BCryptHashData takes a ULONG length, so large buffers go in pieces of at most 2^30
        // bytes; 3 GiB is fed as three full pieces.
        const ULONG n = count > 0x40000000u ? 0x40000000u : static_cast<ULONG>(count);
        ok_ = succeeded(BCryptHashData(s->hash, p, n, 0));
        p += n;
        count -= n;
    }
    return ok_;
}

bool Sha256::finish(std::array<std::uint8_t, 32>& digest) {
    auto* s = static_cast<State*>(state_);
    if (ok_) ok_ = succeeded(BCryptFinishHash(s->hash, digest.data(), 32, 0));
    return ok_;
}

}  // namespace pixport
