/*
 * Checks a job's file names against each other and keeps its written files as one set: save writes
 * each file whole and holds it pending, and commit places them in save order. One failed save
 * fails the set, so commit places none, and commit leaves the set empty either way.
 */
#include "output/job_files.h"

namespace pixport {

bool check_not_among(const std::vector<JobFileRole>& earlier, const JobFileRole& later,
                     Failure& failure, bool output_may_replace_input) {
    const std::string identity = output_target(later.name).identity;
    for (const JobFileRole& first : earlier) {
        // Two names that differ but reach one existing file are caught by output_target's
        // identity.
        if (first.name != later.name && output_target(first.name).identity != identity) continue;
        // Converting a file onto itself is what the user asked for. Every other file of the
        // job is a side file.
        if (output_may_replace_input && first.role == JobRole::input &&
            later.role == JobRole::output) {
            continue;
        }
        failure = failure_of(FailureKind::same_file_twice, later.name);
        failure.numbers[0] = static_cast<std::int64_t>(later.role);
        failure.numbers[1] = static_cast<std::int64_t>(first.role);
        failure.detail = first.name;
        return false;
    }
    return true;
}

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
        // After one failure ok stays false, so the later files are only abandoned; abandon runs on
        // every entry, placed or not.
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
