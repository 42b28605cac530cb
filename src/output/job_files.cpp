#include "output/job_files.h"

#include "core/failure_reason.h"

namespace pixport {

void JobFiles::report(const Entry& entry) {
    entry.line(console_, entry.name);
    print_system_reason(console_, reasons_, entry.name, entry.file->error());
}

bool JobFiles::save(const std::string& name, const std::function<bool(OutputFile&)>& fill,
                    FailureLine line) {
    Entry entry{std::make_unique<OutputFile>(), name, line};
    OutputFile& out = *entry.file;
    if (!out.open(name) || !fill(out) || !out.finish()) {
        report(entry);
        out.abandon();
        failed_ = true;
        return false;
    }
    files_.push_back(std::move(entry));
    return true;
}

bool JobFiles::commit() {
    bool ok = !failed_;
    for (Entry& entry : files_) {
        if (ok && !entry.file->place()) {
            report(entry);
            ok = false;
        }
        entry.file->abandon();
    }
    files_.clear();
    return ok;
}

}  // namespace pixport
