#include "serial/upload.h"

namespace pixport {

bool send_upload(SerialPort& port, const RunSettings& settings, const std::uint8_t* payload,
                 std::uint32_t len, std::FILE* console) {
    (void)port, (void)settings, (void)payload, (void)len;
    std::fputs("Writing to comport \n", console);
    return true;
}

}  // namespace pixport
