/*
 * Registers the -t output: when the job writes files and asks for hex text, it plans OUTPUT as its
 * only file and saves a listing of the payload there.
 */
#include "output/hex_listing.h"

#include "output/hex_text.h"
#include "output/output_file.h"

namespace pixport {

namespace {

// The tile options play no part in a listing.
bool selected(const JobProducts& job) {
    return job.to_files && job.settings->output_form == OutputForm::hex_text;
}

bool plan(JobProducts& job, std::vector<JobFileRole>& files, Failure&, std::FILE*) {
    files.push_back({JobRole::output, job.output_name});
    return true;
}

OutputResult write(JobFiles& files, JobProducts& job, Failure& failure, std::FILE*) {
    const bool ok = files.save(
        job.output_name,
        [&](OutputFile& out) {
            // job.address is advanced in place, so afterwards it is the address just past the
            // payload, where a palette listing goes on.
            return write_hex_text(out, job.payload.data(), job.payload.size(), job.address);
        },
        failure);
    return ok ? OutputResult::written : OutputResult::failed;
}

}  // namespace

JobOutput hex_listing_output() { return {"OUTPUT: a hex listing (-t)", selected, plan, write}; }

}  // namespace pixport
