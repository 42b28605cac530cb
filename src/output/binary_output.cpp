#include "output/binary_output.h"

#include "output/output_file.h"

namespace pixport {

namespace {

// Binary output without a tile form: the tile files take the payload's place, and a C header
// takes the place of all of them.
bool selected(const JobProducts& job) {
    return job.to_files && !job.c_source && job.settings->output_form == OutputForm::binary &&
           job.settings->tile_form == TileForm::none;
}

bool plan(JobProducts& job, std::vector<JobFileRole>& files, Failure&, std::FILE*) {
    files.push_back({JobRole::output, job.output_name});
    return true;
}

OutputResult write(JobFiles& files, JobProducts& job, Failure& failure, std::FILE*) {
    const bool ok = files.save(
        job.output_name,
        [&](OutputFile& out) { return out.write(job.payload.data(), job.payload.size()); },
        failure);
    return ok ? OutputResult::written : OutputResult::failed;
}

}  // namespace

JobOutput binary_output() { return {"OUTPUT: the payload's bytes", selected, plan, write}; }

}  // namespace pixport
