/*
 * Opens and closes the run's one serial port. serial_open picks the device from the settings,
 * prints the opening line, calls port_io::open_port, and turns the failed step into a Failure
 * carrying the system's code and remedy. serial_close releases whatever handle serial_open left in
 * the SerialPort.
 */
#include "serial/serial_port.h"

#include "core/console_lines.h"
#include "serial/port_io.h"

namespace pixport {

bool serial_open(SerialPort& port, const RunSettings& settings, std::FILE* console,
                 Failure& failure) {
    // A port already open is kept as it is: no second open and no console line.
    if (port.is_open()) return true;
    // -p names the device directly; otherwise "COM<n>" is shown and mapped to this system's device.
    const bool by_path = !settings.port_path.empty();
    // For example, port_number 6 shows as "COM6" and, on POSIX, opens /dev/ttyS5.
    port.name = by_path ? settings.port_path : "COM" + std::to_string(settings.port_number);
    const std::string device =
        by_path ? settings.port_path : port_io::device_for_port_number(settings.port_number);

    std::fprintf(console, kLineOpeningPort, port.name.c_str());
    std::fflush(console);
    const port_io::OpenResult r = port_io::open_port(device, settings.baud_rate);
    // The handle is stored before the step is checked. After a get_state or set_state failure the
    // port is still open, and serial_close must be able to close it. After an open or lock failure
    // the handle is -1.
    port.handle = r.handle;
    FailureKind kind = FailureKind::port_not_opened;
    switch (r.failed) {
        case port_io::OpenStep::done: return true;
        case port_io::OpenStep::open:
        case port_io::OpenStep::lock: kind = FailureKind::port_not_opened; break;
        case port_io::OpenStep::get_state: kind = FailureKind::port_state_not_read; break;
        case port_io::OpenStep::set_state: kind = FailureKind::port_state_not_set; break;
    }
    failure = failure_of(kind, port.name, r.error);
    failure.numbers[0] = static_cast<int>(r.error);
    failure.remedy = port_io::open_failure_remedy(device, r.failed, r.error);
    return false;
}

void serial_close(SerialPort& port) {
    if (!port.is_open()) return;
    port_io::close_port(port.handle);
    // Resetting the handle makes a second close do nothing.
    port.handle = port_io::kNoHandle;
}

}  // namespace pixport
