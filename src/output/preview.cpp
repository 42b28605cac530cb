/*
 * Turns the bytes a job wrote or sent into a PNG preview. png_picture_of picks the PNG pixel kind
 * and palette from the source's layout, and PreviewRows decodes one source row at a time when the
 * encoder asks, so the whole picture is never held. Reads past the end of the source bytes give
 * zeros rather than failing. Alpha is blended over the checkerboard, and a --transparent value is
 * replaced by it; both make the PNG RGB. The preview output is planned only when a name was given,
 * the port step went well and nothing failed.
 */
#include "output/preview.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/console_lines.h"
#include "core/device_colour.h"
#include "output/job_outputs.h"
#include "output/output_file.h"
#include "output/png_writer.h"

namespace pixport {

namespace {

// Rows of the picture from the source's bytes, one at a time as the encoder asks for them.
class PreviewRows final : public PngRows {
public:
    explicit PreviewRows(const PreviewSource& source)
        : s_(source), w_(static_cast<std::size_t>(source.width)) {}

    void fill_row(std::uint32_t y, std::uint8_t* row) override {
        // Alpha is handled before --transparent is checked, so a bgra32 source always blends.
        // Example: a 128, colour 255, light board 192: (128 x 255 + 127 x 192 + 127) / 255 = 57151
        // / 255 = 224.
        if (s_.layout == PreviewLayout::bgra32) {
            // Each pixel over the board: (a x colour + (255 - a) x board + 127) / 255.
            const std::uint8_t* p = source_bytes(y * 4 * w_, 4 * w_);
            for (std::size_t x = 0; x < w_; ++x) {
                const std::uint32_t a = p[4 * x + 3];
                const std::uint32_t board = checkerboard(x, y);
                for (std::size_t c = 0; c < 3; ++c) {
                    // Index 2 - c reads red, green, then blue out of the blue, green, red, alpha
                    // order.
                    const std::uint32_t v = p[4 * x + 2 - c];
                    row[3 * x + c] =
                        static_cast<std::uint8_t>((a * v + (255 - a) * board + 127) / 255);
                }
            }
            return;
        }
        // Keyed rows are RGB even for indexed layouts, matching png_picture_of's switch to rgb, so
        // they take three bytes a pixel.
        if (s_.transparent >= 0) {
            fill_keyed_row(y, row);
            return;
        }
        switch (s_.layout) {
            case PreviewLayout::rgb565: {
                const std::uint8_t* p = source_bytes(y * 2 * w_, 2 * w_);
                for (std::size_t x = 0; x < w_; ++x) {
                    rgb_of_565(p[2 * x] | std::uint32_t{p[2 * x + 1]} << 8, row + 3 * x);
                }
                break;
            }
            case PreviewLayout::rgb332: {
                const std::uint8_t* p = source_bytes(y * w_, w_);
                for (std::size_t x = 0; x < w_; ++x) rgb_of_332(p[x], row + 3 * x);
                break;
            }
            case PreviewLayout::bgra32:
            case PreviewLayout::bgrx32: {
                const std::uint8_t* p = source_bytes(y * 4 * w_, 4 * w_);
                for (std::size_t x = 0; x < w_; ++x) {
                    row[3 * x] = p[4 * x + 2];
                    row[3 * x + 1] = p[4 * x + 1];
                    row[3 * x + 2] = p[4 * x];
                }
                break;
            }
            // Indices go into the PNG unchanged; png_picture_of builds the matching palette from
            // the colour table.
            case PreviewLayout::indices8: std::memcpy(row, source_bytes(y * w_, w_), w_); break;
            case PreviewLayout::indices4: fill_nibble_row(y, row); break;
            case PreviewLayout::tiles: fill_tile_row(y, row); break;
        }
    }

private:
    // With --transparent the picture is RGB: each pixel's value is taken as the layout holds
    // it, and the transparent value shows the board.
    void fill_keyed_row(std::uint32_t y, std::uint8_t* row) {
        // The buffer is kept between rows, so it is only allocated once.
        values_.resize(w_);
        std::uint32_t* v = values_.data();
        bool colour332 = false;
        switch (s_.layout) {
            case PreviewLayout::rgb565: {
                const std::uint8_t* p = source_bytes(y * 2 * w_, 2 * w_);
                for (std::size_t x = 0; x < w_; ++x)
                    v[x] = p[2 * x] | std::uint32_t{p[2 * x + 1]} << 8;
                break;
            }
            // RGB332 bytes are read like indices but marked as colours, so they are not looked up
            // in the colour table.
            case PreviewLayout::rgb332: colour332 = true; [[fallthrough]];
            case PreviewLayout::indices8: {
                const std::uint8_t* p = source_bytes(y * w_, w_);
                for (std::size_t x = 0; x < w_; ++x) v[x] = p[x];
                break;
            }
            case PreviewLayout::indices4:
                for (std::size_t x = 0; x < w_; ++x) {
                    const std::size_t k = y * w_ + x;
                    const unsigned b = source_byte(k / 2);
                    // An even pixel number takes the byte's low nibble and an odd one its high
                    // nibble.
                    v[x] = (k % 2 == 0 ? b : b >> 4) & 0x0Fu;
                }
                break;
            case PreviewLayout::tiles:
                colour332 = s_.tile_rgb332;
                tile_values(y, v);
                break;
            case PreviewLayout::bgrx32:
            case PreviewLayout::bgra32: break;
        }
        for (std::size_t x = 0; x < w_; ++x) {
            std::uint8_t* rgb = row + 3 * x;
            if (v[x] == static_cast<std::uint32_t>(s_.transparent)) {
                rgb[0] = rgb[1] = rgb[2] = checkerboard(x, y);
            } else if (s_.layout == PreviewLayout::rgb565) {
                rgb_of_565(v[x], rgb);
            } else if (colour332) {
                rgb_of_332(v[x], rgb);
            } else {
                // Values reaching here are a byte or a nibble, so at most 255, within the table's
                // 256 entries.
                const std::uint8_t* e = s_.colour_table + 4 * v[x];
                rgb[0] = e[2];
                rgb[1] = e[1];
                rgb[2] = e[0];
            }
        }
    }

    // The bytes of row y of the tiled picture, as the map places the tiles.
    void tile_values(std::uint32_t y, std::uint32_t* v) const {
        for_tile_row(y, [&](std::size_t x, std::size_t base, std::size_t n) {
            for (std::size_t k = 0; k < n; ++k) v[x + k] = source_byte(base + k);
        });
    }

    // Calls take(x, base, n) for each tile that row y crosses: its first column x, the offset of
    // its pixels in row y in the tile bytes, and how many of them the picture shows.
    template <class Take>
    void for_tile_row(std::uint32_t y, Take take) const {
        const std::size_t tw = s_.tile_width;
        const std::size_t th = s_.tile_height;
        // Example with 8 x 8 tiles: y = 19 is tile row 2, and its pixels start 3 x 8 = 24 bytes
        // into each tile.
        const std::size_t tile_row = y / th;
        const std::size_t line = (y % th) * tw;
        for (std::size_t x = 0; x < w_; x += tw) {
            const std::size_t at = tile_row * s_.map_row + x / tw;
            // A map too short for the grid shows tile 0 there.
            std::uint32_t index = at < s_.map.size() ? s_.map[at] : 0;
            if (s_.map_low_bytes) index &= 0xFFu;
            // The last tile in the row is cut to the picture width, so a width that is not a
            // multiple of tw still fills exactly w_ pixels.
            take(x, std::size_t{index} * tw * th + line, std::min(tw, w_ - x));
        }
    }

    // `count` bytes from `offset` of the source; the part past its end reads as 0.
    const std::uint8_t* source_bytes(std::size_t offset, std::size_t count) {
        const std::size_t size = s_.bytes.size();
        // This test is written so that offset + count cannot overflow; when it passes, the pointer
        // is into the source itself.
        if (offset <= size && count <= size - offset) return s_.bytes.data() + offset;
        // The returned scratch pointer only lasts until the next call; each caller uses it before
        // asking again.
        scratch_.assign(count, 0);
        if (offset < size) std::memcpy(scratch_.data(), s_.bytes.data() + offset, size - offset);
        return scratch_.data();
    }

    std::uint8_t source_byte(std::size_t offset) const {
        return offset < s_.bytes.size() ? s_.bytes[offset] : 0;
    }

    // The device's pixels run on across rows, two a byte with the left one low; a PNG row
    // starts on a byte of its own with the left pixel high.
    void fill_nibble_row(std::uint32_t y, std::uint8_t* row) const {
        // The row is cleared first because pixels are OR-ed into it.
        std::memset(row, 0, (w_ + 1) / 2);
        const std::size_t first = y * w_;
        for (std::size_t x = 0; x < w_; ++x) {
            const std::size_t k = first + x;
            const unsigned b = source_byte(k / 2);
            const unsigned index = (k % 2 == 0 ? b : b >> 4) & 0x0Fu;
            // Example: source byte 0x21 holds pixels 1 then 2 (low nibble first); the PNG byte
            // becomes 0x12.
            row[x / 2] = static_cast<std::uint8_t>(row[x / 2] | index << (x % 2 == 0 ? 4 : 0));
        }
    }

    void fill_tile_row(std::uint32_t y, std::uint8_t* row) const {
        for_tile_row(y, [&](std::size_t x, std::size_t base, std::size_t n) {
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint8_t v = source_byte(base + k);
                // RGB332 tiles give an RGB row three bytes a pixel; index tiles give one byte a
                // pixel.
                if (s_.tile_rgb332) {
                    rgb_of_332(v, row + 3 * (x + k));
                } else {
                    row[x + k] = v;
                }
            }
        });
    }

    // A reference: the source, and the bytes and map it spans, must outlive the rows object.
    const PreviewSource& s_;
    std::size_t w_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint32_t> values_;
};

// The caller supplies the palette storage because p.palette is only a span into it; that storage
// must outlive the returned picture.
PngPicture png_picture_of(const PreviewSource& s, std::vector<std::uint8_t>& palette) {
    PngPicture p;
    p.width = static_cast<std::uint32_t>(s.width);
    p.height = static_cast<std::uint32_t>(s.height);
    std::size_t colours = 0;
    switch (s.layout) {
        case PreviewLayout::rgb565:
        case PreviewLayout::rgb332:
        case PreviewLayout::bgrx32:
        case PreviewLayout::bgra32: p.pixels = PngPixels::rgb; break;
        case PreviewLayout::indices8:
            p.pixels = PngPixels::palette8;
            colours = 256;
            break;
        case PreviewLayout::indices4:
            p.pixels = PngPixels::palette4;
            colours = 16;
            break;
        case PreviewLayout::tiles:
            // RGB332 tiles need no palette; index tiles use all 256 table colours.
            p.pixels = s.tile_rgb332 ? PngPixels::rgb : PngPixels::palette8;
            colours = s.tile_rgb332 ? 0 : 256;
            break;
    }
    // This overrides every choice above, so the keyed case always takes fill_keyed_row's RGB rows.
    if (s.transparent >= 0) {
        // The board is no colour of the table: the picture is RGB.
        p.pixels = PngPixels::rgb;
        colours = 0;
    }
    // The colour table holds blue, green, red, reserved; a PNG palette red, green, blue.
    palette.resize(3 * colours);
    for (std::size_t i = 0; i < colours; ++i) {
        const std::uint8_t* e = s.colour_table + 4 * i;
        palette[3 * i] = e[2];
        palette[3 * i + 1] = e[1];
        palette[3 * i + 2] = e[0];
    }
    p.palette = palette;
    return p;
}

}  // namespace

bool write_preview(JobFiles& files, const std::string& name, const PreviewSource& source,
                   Failure& failure) {
    // This vector holds the bytes that picture.palette points to, so it must stay alive until the
    // save finishes.
    std::vector<std::uint8_t> palette;
    const PngPicture picture = png_picture_of(source, palette);
    PreviewRows rows(source);
    return files.save(
        name, [&](OutputFile& out) { return write_png(out, picture, rows); }, failure);
}

namespace {

bool selected(const JobProducts& job) {
    // A failed port step or an earlier failure leaves the preview out entirely, not even as a
    // note.
    return !job.preview_name.empty() && job.port_ok && !job.failed;
}

bool plan(JobProducts& job, std::vector<JobFileRole>& files, Failure&, std::FILE*) {
    files.push_back({JobRole::preview, job.preview_name});
    return true;
}

OutputResult write(JobFiles& files, JobProducts& job, Failure& failure, std::FILE* notes) {
    // Bytes that are no picture give a note and still count as written, so the outputs after this
    // one go on.
    if (!job.preview_picture) {
        std::fprintf(notes, kLineNoPreview, job.preview_name.c_str());
        return OutputResult::written;
    }
    // A failed PNG write stops the job's outputs and leaves the reason in failure.
    return write_preview(files, job.preview_name, job.preview, failure) ? OutputResult::written
                                                                        : OutputResult::stop;
}

}  // namespace

JobOutput preview_output() {
    return {"--preview: a PNG of what the device shows", selected, plan, write};
}

}  // namespace pixport
