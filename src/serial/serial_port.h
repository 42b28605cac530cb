// The one serial connection of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/failure.h"
#include "core/run_settings.h"

namespace pixport {

struct SerialPort {
    std::intptr_t handle = -1;  // the platform's handle; -1 when no port is open
    std::string name;           // the name the console shows: "COM6", or the -p path
    bool is_open() const { return handle != -1; }
};

// Opens the port the settings name and sets its line. Prints "Opening Comport %s" on `console`;
// returns false with `failure` (the system's code and the usual remedy) when the port did not
// open or its line could not be set (the port may then still be open).
bool serial_open(SerialPort& port, const RunSettings& settings, std::FILE* console,
                 Failure& failure);

// Closes the port if one is open.
void serial_close(SerialPort& port);

// Makes sure descriptors 0 to 2 are open, so a port opened later never becomes one of them.
void ensure_standard_descriptors();

}  // namespace pixport
