#include "output/palette_output.h"

#include "core/console_lines.h"
#include "output/hex_text.h"
#include "output/output_file.h"

namespace pixport {

std::string palette_file_name(const RunSettings& settings, const std::string& output_name) {
    return output_name + (settings.output_form == OutputForm::binary ? ".pal.bin" : ".pal.txt");
}

bool write_palette(JobFiles& files, const RunSettings& settings, const ImageResult& image,
                   std::uint32_t& address, const std::string& output_name, Failure& failure) {
    if (!image.palette_file) return true;
    const std::uint8_t(&table)[1024] = image.picture.colour_table;
    const bool binary = settings.output_form == OutputForm::binary;
    return files.save(
        palette_file_name(settings, output_name),
        [&](OutputFile& out) {
            return binary ? out.write(table, sizeof table)
                          : write_hex_text(out, table, sizeof table, address);
        },
        failure);
}

namespace {

// A C header holds the palette itself.
bool selected(const JobProducts& job) {
    return job.to_files && !job.c_source && job.image->palette_file;
}

// No file name is made from a device or a descriptor: the palette file is left out then.
bool plan(JobProducts& job, std::vector<JobFileRole>& files, Failure&, std::FILE* warnings) {
    if (output_target(job.output_name).device) {
        std::fprintf(warnings, kLineNoPaletteBesideDevice, job.output_name.c_str(),
                     palette_file_name(*job.settings, "OUTPUT").c_str());
        return true;
    }
    job.palette = true;
    files.push_back({JobRole::palette_file, palette_file_name(*job.settings, job.beside)});
    return true;
}

// Tried after a failed output file too, so that its line shows.
OutputResult write(JobFiles& files, JobProducts& job, Failure& failure, std::FILE*) {
    if (!job.palette) return OutputResult::written;
    job.palette_written =
        write_palette(files, *job.settings, *job.image, job.address, job.beside, failure);
    return job.palette_written ? OutputResult::written : OutputResult::failed;
}

}  // namespace

JobOutput palette_output() { return {"the palette file", selected, plan, write}; }

}  // namespace pixport
