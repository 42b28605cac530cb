// The files of one job, written as one set: each is written whole first (to a temporary file
// beside its name, or to a staging file), and only when every one of them has been written are
// they put under their names. A failure on the way leaves every file that was there as it was.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/failure.h"
#include "output/output_file.h"

namespace pixport {

// A file of one job by its role: a file it reads or one it writes.
struct JobFileRole {
    JobRole role;
    std::string name;
};

// Checks `later` against the files `earlier`, before any of them is made: no two of them may
// be one file, by name or as one existing file (output_target's identity), except that the
// output may replace the input, which is loaded whole first. False with `failure`
// (same_file_twice, naming `later` first). Without `output_may_replace_input` no exception is
// made.
bool check_not_among(const std::vector<JobFileRole>& earlier, const JobFileRole& later,
                     Failure& failure, bool output_may_replace_input = true);

class JobFiles {
public:
    // Opens `name` as a file of the set and has `fill` write it. When the open, `fill` or the
    // completion fails, `failure` gets `kind` (the line that reports it, "Can't Save" unless
    // told) with the name and the system's code, and the set is failed: commit() then puts
    // nothing in place. False after such a failure.
    bool save(const std::string& name, const std::function<bool(OutputFile&)>& fill,
              Failure& failure, FailureKind kind = FailureKind::cant_save);

    // Puts every file of the set under its name, in the order they were saved. False when the
    // set failed, or with `failure` for the file that could not be put in place; files not yet
    // placed are then abandoned.
    bool commit(Failure& failure);

    bool failed() const { return failed_; }

private:
    struct Entry {
        std::unique_ptr<OutputFile> file;
        std::string name;
        FailureKind kind;
    };

    std::vector<Entry> files_;
    bool failed_ = false;
};

}  // namespace pixport
