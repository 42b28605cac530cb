#include "output/output_file.h"

namespace pixport {

namespace {

std::vector<WrittenFile>& written_list() {
    static std::vector<WrittenFile> files;
    return files;
}

}  // namespace

const std::vector<WrittenFile>& written_files() { return written_list(); }

void forget_written_files() { written_list().clear(); }

void note_written_file(const WrittenFile& file) { written_list().push_back(file); }

bool OutputFile::place() {
    // A temporary file renamed, or a file rewritten in place, holds the bytes alone.
    const bool whole = !temp_.empty() || in_place_;
    const bool ok = move_into_place();
    if (ok) note_written_file({name_, written_, whole});
    return ok;
}

}  // namespace pixport
