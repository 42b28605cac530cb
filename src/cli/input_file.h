// Opening the input file: the one place the load talks to the system about names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pixport {

// Opens `name` for binary reading and gives its size. Only a regular file is opened (a folder,
// a device or a pipe has no size to measure); nullptr when it is not one or cannot be opened.
std::FILE* open_input(const std::string& name, std::uintmax_t& size);

}  // namespace pixport
