#include "output/job_files.h"

namespace pixport {

bool JobFiles::save(const std::string& name, const std::function<bool(OutputFile&)>& fill,
                    Failure& failure, FailureKind kind) {
    Entry entry{std::make_unique<OutputFile>(), name, kind};
    OutputFile& out = *entry.file;
    if (!out.open(name) || !fill(out) || !out.finish()) {
        failure = failure_of(kind, name, out.error());
        out.abandon();
        failed_ = true;
        return false;
    }
    files_.push_back(std::move(entry));
    return true;
}

bool JobFiles::commit(Failure& failure) {
    bool ok = !failed_;
    for (Entry& entry : files_) {
        if (ok && !entry.file->place()) {
            failure = failure_of(entry.kind, entry.name, entry.file->error());
            ok = false;
        }
        entry.file->abandon();
    }
    files_.clear();
    return ok;
}

}  // namespace pixport
