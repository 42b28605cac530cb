#include "convert/pixels.h"

namespace pixport {

BmpStatus convert_pixels(const RunSettings& settings, ImageBuffer& buf, const BmpGeometry& geo,
                         std::uint32_t& len) {
    (void)settings;
    (void)buf;
    (void)geo;
    (void)len;
    return BmpStatus::ok;
}

}  // namespace pixport
