/*
 * Implements Sha256 on Nettle. The constructor allocates and initialises a sha256_ctx kept behind
 * state_. update feeds bytes into it, and finish writes the 32-byte digest. ok_ is set once and
 * never cleared, since these Nettle calls report no failure.
 */
#include "output/sha256.h"

#include <nettle/sha2.h>

namespace pixport {

Sha256::Sha256() {
    auto* ctx = new sha256_ctx;
    sha256_init(ctx);
    state_ = ctx;
    ok_ = true;
}

Sha256::~Sha256() { delete static_cast<sha256_ctx*>(state_); }

bool Sha256::update(const void* data, std::size_t count) {
    sha256_update(static_cast<sha256_ctx*>(state_), count, static_cast<const std::uint8_t*>(data));
    return ok_;
}

bool Sha256::finish(std::array<std::uint8_t, 32>& digest) {
    sha256_digest(static_cast<sha256_ctx*>(state_), digest.size(), digest.data());
    return ok_;
}

}  // namespace pixport
