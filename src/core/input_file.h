// Opening the input file: the one place the load talks to the system about names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/failure.h"
#include "core/image_buffer.h"

namespace pixport {

// Opens `name` for binary reading and gives its size. Only a regular file is opened (a folder,
// a device or a pipe has no size to measure); nullptr when it is not one or cannot be opened,
// with `error` the system's error code of the failing call, or kNotRegularFile or kIsFolder
// (core/failure.h) for a name that is there but no regular file.
std::FILE* open_input(const std::string& name, std::uintmax_t& size, long& error);

// Reads up to `count` bytes of `f` into `data` in one read; gives how many arrived. `error`
// gets the system's code of a failed read (0 for a file that was shorter than measured).
std::size_t read_input(std::FILE* f, void* data, std::size_t count, long& error);

enum class LoadStatus { ok, cant_open, too_large };

// Reads the whole input file into the buffer from offset 0 in one read. Only a regular file
// whose size is known and fits the buffer is read; a short read is a failure. `error` gets the
// system's error code of a failed open or read (0 when the system reported none), or
// kNotRegularFile or kIsFolder.
LoadStatus load_input(const std::string& name, ImageBuffer& buf, long& error);

}  // namespace pixport
