/*
 * Writes the upload frame as one file of the job's set, header then payload, and registers --frame
 * as an output that plans that one file and writes it from the job's payload and the settings'
 * address.
 */
#include "output/frame_file.h"

#include "core/upload_frame.h"
#include "output/output_file.h"

namespace pixport {

bool write_frame_file(JobFiles& files, const std::string& name, std::uint32_t address,
                      const std::uint8_t* payload, std::uint32_t len, Failure& failure) {
    const auto header = upload_frame_header(address, len);
    return files.save(
        name,
        [&](OutputFile& out) {
            // Both writes must succeed, the header first; a false return makes save() fail the
            // whole set.
            return out.write(header.data(), header.size()) && out.write(payload, len);
        },
        failure);
}

namespace {

bool selected(const JobProducts& job) { return !job.frame_name.empty(); }

bool plan(JobProducts& job, std::vector<JobFileRole>& files, Failure&, std::FILE*) {
    files.push_back({JobRole::frame_file, job.frame_name});
    return true;
}

// What an upload sends, and nothing else.
OutputResult write(JobFiles& files, JobProducts& job, Failure& failure, std::FILE*) {
    // The payload's size is narrowed to the 32 bits the header's length takes.
    const bool ok =
        write_frame_file(files, job.frame_name, job.settings->address, job.payload.data(),
                         static_cast<std::uint32_t>(job.payload.size()), failure);
    return ok ? OutputResult::written : OutputResult::failed;
}

}  // namespace

JobOutput frame_file_output() { return {"--frame: the upload frame", selected, plan, write}; }

}  // namespace pixport
