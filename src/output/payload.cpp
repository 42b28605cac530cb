#include "output/payload.h"

#include "core/upload_frame.h"
#include "output/hex_text.h"
#include "output/output_file.h"

namespace pixport {

namespace {

// Writes `count` bytes as binary or as a listing to `name`; false with `failure` when it fails.
bool write_file(const std::string& name, bool binary, const std::uint8_t* data, std::size_t count,
                std::uint32_t& address, Failure& failure) {
    OutputFile out;
    if (!out.open(name)) {
        failure = failure_of(FailureKind::cant_save, name, out.error());
        return false;
    }
    bool ok;
    if (binary) {
        ok = out.write(data, count);
    } else {
        ok = write_hex_text(out, data, count, address);
    }
    if (!ok || !out.commit()) {
        failure = failure_of(FailureKind::cant_save, name, out.error());
        return false;
    }
    return true;
}

}  // namespace

bool write_output(const RunSettings& settings, std::uint32_t& address, const std::uint8_t* payload,
                  std::uint32_t len, const std::string& output_name, Failure& failure) {
    return write_file(output_name, settings.binary_output, payload, len, address, failure);
}

bool write_palette(const RunSettings& settings, const ImageResult& image, std::uint32_t& address,
                   const std::string& output_name, Failure& failure) {
    if (!image.palette_file) return true;
    const std::uint8_t(&table)[1024] = image.picture.colour_table;
    const bool binary = settings.binary_output;
    const std::string name = output_name + (binary ? ".pal.bin" : ".pal.txt");
    return write_file(name, binary, table, sizeof table, address, failure);
}

bool write_frame_file(const std::string& name, std::uint32_t address, const std::uint8_t* payload,
                      std::uint32_t len, Failure& failure) {
    const auto header = upload_frame_header(address, len);
    OutputFile out;
    if (!out.open(name) || !out.write(header.data(), header.size()) ||
        !out.write(payload, len) || !out.commit()) {
        failure = failure_of(FailureKind::cant_save, name, out.error());
        return false;
    }
    return true;
}

}  // namespace pixport
