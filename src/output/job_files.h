// The files of one job, written as one set: each is written whole first (to a temporary file
// beside its name, or to a staging file), and only when every one of them has been written are
// they put under their names. A failure on the way leaves every file that was there as it was.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/output_file.h"

namespace pixport {

// The line that reports a file of the set that could not be written ("Can't Save '<name>'").
using FailureLine = void (*)(std::FILE* console, const std::string& name);

class JobFiles {
public:
    // Failure lines go to `console`, the system's reasons for them to `reasons`.
    JobFiles(std::FILE* console, std::FILE* reasons) : console_(console), reasons_(reasons) {}

    // Opens `name` as a file of the set and has `fill` write it. When the open, `fill` or the
    // completion fails, prints `line` and the system's reason, and the set is failed: commit()
    // then puts nothing in place. False after such a failure.
    bool save(const std::string& name, const std::function<bool(OutputFile&)>& fill,
              FailureLine line = print_cant_save);

    // Puts every file of the set under its name, in the order they were saved. False (after
    // the failure line of the file that could not be put in place) when the set failed or a
    // file could not be placed; files not yet placed are then abandoned.
    bool commit();

    bool failed() const { return failed_; }
    std::FILE* console() const { return console_; }

private:
    struct Entry {
        std::unique_ptr<OutputFile> file;
        std::string name;
        FailureLine line;
    };
    void report(const Entry& entry);

    std::FILE* console_;
    std::FILE* reasons_;
    std::vector<Entry> files_;
    bool failed_ = false;
};

}  // namespace pixport
