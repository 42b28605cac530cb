#include "output/output_file.h"

namespace pixport {

void print_cant_save(std::FILE* console, const std::string& name) {
    std::fprintf(console, "Can't Save '%s'\n", name.c_str());
}

}  // namespace pixport
