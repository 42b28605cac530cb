#include "serial/serial_port.h"

namespace pixport {

bool serial_open(SerialPort& port, const RunSettings& settings, std::FILE* console) {
    if (port.is_open()) return true;
    port.name = settings.port_path.empty() ? "COM" + std::to_string(settings.port_number)
                                           : settings.port_path;
    std::fprintf(console, "Opening Comport %s\n", port.name.c_str());
    std::fprintf(console, "Error Opening %s\n", port.name.c_str());
    return false;
}

void serial_close(SerialPort& port) { port.handle = -1; }

void ensure_standard_descriptors() {}

}  // namespace pixport
