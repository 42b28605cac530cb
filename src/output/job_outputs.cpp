#include "output/job_outputs.h"

#include "output/binary_output.h"
#include "output/c_source.h"
#include "output/frame_file.h"
#include "output/hex_listing.h"
#include "output/palette_output.h"
#include "output/preview.h"
#include "output/tile_files.h"

namespace pixport {

std::span<const JobOutput> job_outputs() {
    static const JobOutput table[] = {
        frame_file_output(),     // --frame=FILE, in the port's place
        tile_map_128_output(),   // -7
        tiles_and_map_output(),  // -m8
        binary_output(),         // OUTPUT
        c_source_output(),       // OUTPUT as a C header (--c-source), in the files' place
        hex_listing_output(),    // -t
        palette_output(),        // OUTPUT.pal.bin, after OUTPUT: a listing numbers on from it
        preview_output(),        // --preview=FILE, once the others are written
    };
    return table;
}

bool plan_job_outputs(JobProducts& job, const std::string& input_name, Failure& failure,
                      std::FILE* warnings) {
    std::vector<JobFileRole> roles{{JobRole::input, input_name}};
    job.palette = false;
    job.beside = job.output_name;
    for (const JobOutput& output : job_outputs()) {
        if (output.selected(job) && !output.plan(job, roles, failure, warnings)) return false;
    }
    for (std::size_t later = 1; later < roles.size(); ++later) {
        const std::vector<JobFileRole> earlier(roles.begin(),
                                               roles.begin() + static_cast<std::ptrdiff_t>(later));
        if (!check_not_among(earlier, roles[later], failure)) return false;
    }
    job.beside = job.output_name;
    return true;
}

}  // namespace pixport
