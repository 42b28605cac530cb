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

bool OutputFile::commit() {
    const bool ok = complete();
    if (ok) note_written_file({name_, written_, !direct_});
    return ok;
}

}  // namespace pixport
