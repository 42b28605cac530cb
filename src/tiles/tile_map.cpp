#include "tiles/tile_map.h"

namespace pixport {

struct TileWork {};

TileWork* create_tile_work() { return new TileWork{}; }
void destroy_tile_work(TileWork* work) { delete work; }

bool tile_output_selected(const RunSettings& settings) {
    return settings.binary_output != 0 && (settings.tile_map_128 != 0 || settings.map_mode != 0);
}

bool prepare_tile_output(const RunSettings& settings, const ImageBuffer& buf, const BmpGeometry& geo,
                         TileWork& work, std::FILE* console, std::FILE* warnings) {
    (void)settings, (void)buf, (void)geo, (void)work, (void)console, (void)warnings;
    return true;
}

TileWriteResult write_tile_output(const RunSettings& settings, const TileWork& work,
                                  std::string& output_name, std::FILE* console) {
    (void)settings, (void)work, (void)output_name, (void)console;
    return TileWriteResult::ok;
}

}  // namespace pixport
