/*
 * Writes a job's files through its JobFiles set: the payload and the palette table, each as raw
 * bytes or a hex listing depending on the output form, and the upload frame, a header followed by
 * the payload. Each writer hands files.save a callback that fills the opened OutputFile, so
 * failure reporting and placing the file stay with JobFiles. The shared address moves only for
 * listings, so a palette listing written after the payload with the same address continues from
 * where the payload's listing ended.
 */
#include "output/payload.h"

#include "core/upload_frame.h"
#include "output/hex_text.h"
#include "output/output_file.h"

namespace pixport {

namespace {

// Writes `count` bytes as binary or as a listing to `name`, as a file of the job's set.
bool write_file(JobFiles& files, const std::string& name, bool binary, const std::uint8_t* data,
                std::size_t count, std::uint32_t& address, Failure& failure) {
    return files.save(
        name,
        [&](OutputFile& out) {
            // A binary write leaves address untouched; only the listing reads and advances it.
            return binary ? out.write(data, count) : write_hex_text(out, data, count, address);
        },
        failure);
}

}  // namespace

bool write_output(JobFiles& files, const RunSettings& settings, std::uint32_t& address,
                  const std::uint8_t* payload, std::uint32_t len, const std::string& output_name,
                  Failure& failure) {
    // Binary or listing is chosen once per run by output_form, so the payload and palette files
    // always share a form.
    return write_file(files, output_name, settings.output_form == OutputForm::binary, payload, len,
                      address, failure);
}

std::string palette_file_name(const RunSettings& settings, const std::string& output_name) {
    return output_name + (settings.output_form == OutputForm::binary ? ".pal.bin" : ".pal.txt");
}

bool write_palette(JobFiles& files, const RunSettings& settings, const ImageResult& image,
                   std::uint32_t& address, const std::string& output_name, Failure& failure) {
    // A job without a palette file is not a failure: nothing is added and the set goes on.
    if (!image.palette_file) return true;
    // Binding by array reference keeps the 1024-entry type, so sizeof table below is the whole
    // table rather than a pointer's size.
    const std::uint8_t(&table)[1024] = image.picture.colour_table;
    return write_file(files, palette_file_name(settings, output_name),
                      settings.output_form == OutputForm::binary, table, sizeof table, address,
                      failure);
}

bool write_frame_file(JobFiles& files, const std::string& name, std::uint32_t address,
                      const std::uint8_t* payload, std::uint32_t len, Failure& failure) {
    const auto header = upload_frame_header(address, len);
    return files.save(
        name,
        [&](OutputFile& out) {
            // The && stops before the payload when the header write fails, and the false return
            // fails the save.
            return out.write(header.data(), header.size()) && out.write(payload, len);
        },
        failure);
}

}  // namespace pixport
