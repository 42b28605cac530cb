#include "output/tile_files.h"

#include "output/output_file.h"

namespace pixport {

namespace {

void put_u16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xffu);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xffu);
}

bool write_map_file(OutputFile& out, const MapGrid& map) {
    std::uint8_t chunk[65536];
    put_u16(chunk, static_cast<std::uint32_t>(map.width));
    put_u16(chunk + 2, static_cast<std::uint32_t>(map.height));
    if (!out.write(chunk, 4)) return false;
    const std::size_t count = map.entries.size();
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = count - done < sizeof chunk / 2 ? count - done : sizeof chunk / 2;
        for (std::size_t i = 0; i < n; ++i) put_u16(chunk + 2 * i, map.entries[done + i]);
        if (!out.write(chunk, 2 * n)) return false;
        done += n;
    }
    return true;
}

}  // namespace

bool write_tile_map_128(std::span<const std::uint16_t> map, std::span<const std::uint8_t> tiles,
                        const std::string& output_name, Failure& failure) {
    std::uint8_t bytes[128 * 128];
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        bytes[i] = i < map.size() ? static_cast<std::uint8_t>(map[i] & 0xffu) : 0;
    }
    OutputFile out;
    if (!out.open(output_name) || !out.write(bytes, sizeof bytes) ||
        !out.write(tiles.data(), tiles.size()) || !out.commit()) {
        failure = failure_of(FailureKind::cant_save, output_name, out.error());
        return false;
    }
    return true;
}

TileWriteResult write_tiles_and_map(std::span<const std::uint8_t> tiles, const MapGrid& map,
                                    std::string& output_name, Failure& failure) {
    {
        // The tile file is complete and under its name before the map file is named.
        OutputFile out;
        if (!out.open(output_name) || !out.write(tiles.data(), tiles.size()) || !out.commit()) {
            failure = failure_of(FailureKind::cant_save, output_name, out.error());
            return TileWriteResult::output_failed;
        }
    }
    if (output_name.size() < 3) {
        // Refused before the cut; never write outside the name's own characters.
        failure = failure_of(FailureKind::cant_make_map, output_name);
        return TileWriteResult::map_failed;
    }
    output_name.replace(output_name.size() - 3, 3, "map");
    OutputFile out;
    if (!out.open(output_name) || !write_map_file(out, map) || !out.commit()) {
        failure = failure_of(FailureKind::cant_make_map, output_name, out.error());
        return TileWriteResult::map_failed;
    }
    return TileWriteResult::ok;
}

}  // namespace pixport
