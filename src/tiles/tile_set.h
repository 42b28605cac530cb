// The de-duplicating set of 8x8 tiles.
#pragma once

#include <cstdint>

namespace pixport {

}  // namespace pixport
