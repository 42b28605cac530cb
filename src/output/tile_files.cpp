/*
 * Writes the two binary tile outputs through a JobFiles set and offers them as JobOutput entries.
 * The -7 output puts a 128x128 byte map and then the tiles in one file. The -m8 output writes the
 * tile file, then derives the map file's name from it and writes a little-endian width, height and
 * list of 16-bit indices there. Each output has a selection test, a plan step that lists its files
 * before any is written, and a write step. For -m8, both the plan and the write leave a name in
 * job.beside.
 */
#include "output/tile_files.h"

#include "output/output_file.h"

namespace pixport {

namespace {

// Little-endian: 0x1234 is stored as 34 12.
void put_u16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xffu);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xffu);
}

bool write_map_file(OutputFile& out, const MapGrid& map) {
    // 64 KiB buffer, reused first for the 4-byte header and then for up to 32768 entries per
    // write.
    std::uint8_t chunk[65536];
    put_u16(chunk, static_cast<std::uint32_t>(map.width));
    put_u16(chunk + 2, static_cast<std::uint32_t>(map.height));
    if (!out.write(chunk, 4)) return false;
    const std::size_t count = map.entries.size();
    for (std::size_t done = 0; done < count;) {
        // Each entry takes two bytes, so a batch is at most half the buffer's size: 40000 entries
        // go as 32768, then 7232.
        const std::size_t n = count - done < sizeof chunk / 2 ? count - done : sizeof chunk / 2;
        for (std::size_t i = 0; i < n; ++i) put_u16(chunk + 2 * i, map.entries[done + i]);
        if (!out.write(chunk, 2 * n)) return false;
        done += n;
    }
    return true;
}

}  // namespace

bool write_tile_map_128(JobFiles& files, std::span<const std::uint16_t> map,
                        std::span<const std::uint8_t> tiles, const std::string& output_name,
                        Failure& failure) {
    // Entries past the end of map are written as 0, so the map part is always 16384 bytes. Only
    // each index's low byte is kept, so index 300 stores 44.
    std::uint8_t bytes[128 * 128];
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        bytes[i] = i < map.size() ? static_cast<std::uint8_t>(map[i] & 0xffu) : 0;
    }
    return files.save(
        output_name,
        [&](OutputFile& out) {
            return out.write(bytes, sizeof bytes) && out.write(tiles.data(), tiles.size());
        },
        failure);
}

std::string map_file_name(const std::string& output_name) {
    // A name shorter than three characters gives an empty name, which the caller treats as a
    // refusal. "out.chr" becomes "out.map", and "abc" becomes "map".
    if (output_name.size() < 3) return {};
    return output_name.substr(0, output_name.size() - 3) + "map";
}

TileWriteResult write_tiles_and_map(JobFiles& files, std::span<const std::uint8_t> tiles,
                                    const MapGrid& map, std::string& output_name,
                                    Failure& failure) {
    if (!files.save(
            output_name, [&](OutputFile& out) { return out.write(tiles.data(), tiles.size()); },
            failure)) {
        return TileWriteResult::output_failed;
    }
    const std::string map_name = map_file_name(output_name);
    if (map_name.empty()) {
        // Refused before the cut; never write outside the name's own characters.
        failure = failure_of(FailureKind::cant_make_map, output_name);
        return TileWriteResult::map_failed;
    }
    // The caller's name changes to the map's only after the tile file was saved, so a tile-file
    // failure leaves it as it was.
    output_name = map_name;
    if (!files.save(
            output_name, [&](OutputFile& out) { return write_map_file(out, map); }, failure,
            FailureKind::cant_make_map)) {
        return TileWriteResult::map_failed;
    }
    return TileWriteResult::ok;
}

namespace {

// A tile output is chosen only for file output in binary form without C source, and only for its
// own tile form.
bool tile_form_selected(const JobProducts& job, TileForm form) {
    return job.to_files && !job.c_source && job.settings->output_form == OutputForm::binary &&
           job.settings->tile_form == form;
}

bool map_128_selected(const JobProducts& job) { return tile_form_selected(job, TileForm::map_128); }

bool map_128_plan(JobProducts& job, std::vector<JobFileRole>& files, Failure&, std::FILE*) {
    files.push_back({JobRole::output, job.output_name});
    return true;
}

OutputResult map_128_write(JobFiles& files, JobProducts& job, Failure& failure, std::FILE*) {
    return write_tile_map_128(files, job.tiles.map, job.tiles.tiles, job.output_name, failure)
               ? OutputResult::written
               : OutputResult::failed;
}

bool tiles_and_map_selected(const JobProducts& job) {
    return tile_form_selected(job, TileForm::tiles_and_map);
}

// The map file's name is made from OUTPUT's, so OUTPUT may be no device or descriptor; the
// palette file is named from the map file's.
bool tiles_and_map_plan(JobProducts& job, std::vector<JobFileRole>& files, Failure& failure,
                        std::FILE*) {
    files.push_back({JobRole::output, job.output_name});
    if (output_target(job.output_name).device) {
        failure = failure_of(FailureKind::map_name_from_device, job.output_name);
        return false;
    }
    // The map file is listed among the job's files only when it has a name and map_name_in_folder
    // is set. beside keeps the derived name either way.
    job.beside = map_file_name(job.output_name);
    if (!job.beside.empty() && job.map_name_in_folder) {
        files.push_back({JobRole::map_file, job.beside});
    }
    return true;
}

// A map file that could not be made ends the job: no palette file is named from it.
OutputResult tiles_and_map_write(JobFiles& files, JobProducts& job, Failure& failure, std::FILE*) {
    const MapGrid grid{job.tiles.map_width, job.tiles.map_height, job.tiles.map};
    std::string name = job.output_name;
    const TileWriteResult result = write_tiles_and_map(files, job.tiles.tiles, grid, name, failure);
    // On output_failed, and when no map name could be made, name is still the tile file's, so
    // beside then holds that name.
    job.beside = name;  // the map file's, once the tile file is written
    switch (result) {
        case TileWriteResult::ok: return OutputResult::written;
        case TileWriteResult::output_failed: return OutputResult::failed;
        case TileWriteResult::map_failed: break;
    }
    // map_failed becomes stop, which ends the job; output_failed becomes failed instead.
    return OutputResult::stop;
}

}  // namespace

// The description, then the selection, plan and write functions.
JobOutput tile_map_128_output() {
    return {"-7: the 128x128 map, then the tiles", map_128_selected, map_128_plan, map_128_write};
}

JobOutput tiles_and_map_output() {
    return {"-m8: the tiles, and the map file", tiles_and_map_selected, tiles_and_map_plan,
            tiles_and_map_write};
}

}  // namespace pixport
