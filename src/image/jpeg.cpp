/*
 * Reads JPEG files for the tool. claims_jpeg tests for a start-of-image marker followed by another
 * marker's 0xFF. describe_jpeg reports the size and colour kind from the marker walk alone.
 * read_jpeg refuses what readable_frame rejects, then asks plan_decoded_picture where in the
 * buffer the decoder writes. It has the platform decoder fill that place and hands the pixels to
 * the shared conversion. A grey picture travels as indices with a 256-level grey table, a colour
 * one without a table.
 */
#include "image/jpeg.h"

#include <cstdio>

#include "image/decoded_picture.h"
#include "image/jpeg_decoder.h"
#include "image/jpeg_header.h"

namespace pixport {

namespace {

// Builds a Failure holding only a kind and its words; every refusal in this file goes through it.
Failure jpeg_refusal(FailureKind kind, std::string detail) {
    Failure f;
    f.kind = kind;
    f.detail = std::move(detail);
    return f;
}

// What the tool reads of the frame: 8-bit samples of one or three channels, as the baseline,
// extended and progressive processes code them.
bool readable_frame(const JpegHeader& h, Failure& failure) {
    if (h.width == 0 || h.height == 0) {
        // A height of 0 defers it to a DNL marker after the first scan, which no decoder
        // here reads.
        failure = jpeg_refusal(FailureKind::bad_jpeg, "its frame header gives a size of 0");
        return false;
    }
    if (h.lossless) {
        failure = jpeg_refusal(FailureKind::unsupported_jpeg,
                               "a lossless JPEG: pixport reads baseline and progressive ones");
        return false;
    }
    // Lines longer than the 128 bytes are cut short by snprintf, never overrun.
    char words[128];
    if (h.precision != 8) {
        std::snprintf(words, sizeof words, "%u-bit samples: pixport reads JPEGs of 8-bit samples",
                      h.precision);
        failure = jpeg_refusal(FailureKind::unsupported_jpeg, words);
        return false;
    }
    // Checked before the general channel test so that four channels get a line naming CMYK and
    // YCCK.
    if (h.components == 4) {
        failure = jpeg_refusal(FailureKind::unsupported_jpeg,
                               "a CMYK or YCCK picture (4 channels): pixport reads grey and "
                               "colour (YCbCr) JPEGs; save it as RGB");
        return false;
    }
    if (h.components != 1 && h.components != 3) {
        std::snprintf(words, sizeof words,
                      "%u channels: pixport reads grey and colour (YCbCr) JPEGs", h.components);
        failure = jpeg_refusal(FailureKind::unsupported_jpeg, words);
        return false;
    }
    return true;
}

}  // namespace

bool claims_jpeg(std::span<const std::uint8_t> file) {
    return file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF;
}

ImageFacts describe_jpeg(std::span<const std::uint8_t> file) {
    ImageFacts f;
    f.kind = "jpeg";
    f.known_header = true;
    JpegHeader h;
    std::string error;
    // An unreadable header still reports a JPEG with a known header; the other facts keep their
    // defaults.
    if (!read_jpeg_header(file, h, error)) return f;
    f.bit_depth = static_cast<std::int32_t>(h.precision);
    // Four channels are named "cmyk" here although read_jpeg refuses them. Any other count gets no
    // colour kind, and then no bit depth either.
    f.colour_type = h.components == 1   ? "grey"
                    : h.components == 3 ? "rgb"
                    : h.components == 4 ? "cmyk"
                                        : nullptr;
    if (f.colour_type == nullptr) f.bit_depth = 0;
    // A grey JPEG's levels are indices, as a grey PNG's.
    f.convert_option = h.components == 1 ? "-b8" : "-b24";
    // The size the device gets: a quarter turn swaps the sides.
    const bool quarter = h.orientation >= 5;
    f.width = quarter ? h.height : h.width;
    f.height = quarter ? h.width : h.height;
    return f;
}

bool read_jpeg(const RunSettings& settings, ImageBuffer& buf, ImageResult& image,
               Failure& failure) {
    const std::span<const std::uint8_t> file(buf.data, buf.loaded);
    JpegHeader h;
    std::string error;
    if (!read_jpeg_header(file, h, error)) {
        failure = jpeg_refusal(FailureKind::bad_jpeg, error);
        return false;
    }
    // The refusals come before any planning, so no buffer room is planned for a frame that cannot
    // be read.
    if (!readable_frame(h, failure)) return false;
    DecodedPicture p;
    p.width = h.width;
    p.height = h.height;
    p.indices = h.components == 1;
    p.orientation = h.orientation;
    p.unsupported = FailureKind::unsupported_jpeg;
    p.too_large = FailureKind::too_large_jpeg;
    DecodedPlan plan;
    if (!plan_decoded_picture(settings, buf, p, plan, failure)) return false;
    // The decoder writes at the plan's work offset inside the tool's own buffer, so the conversion
    // below finds the pixels there.
    if (!jpeg_decode(file, h, buf.data + plan.work_offset, error)) {
        failure = jpeg_refusal(FailureKind::bad_jpeg, error);
        return false;
    }
    // A grey picture's colour table is its 256 levels.
    Picture table;
    if (p.indices) {
        // Entry v holds level v in its blue, green and red bytes. For example, index 200 maps to
        // (200, 200, 200), so the levels pass unchanged.
        for (unsigned v = 0; v < 256; ++v) {
            table.colour_table[4 * v] = table.colour_table[4 * v + 1] =
                table.colour_table[4 * v + 2] = static_cast<std::uint8_t>(v);
        }
        table.colour_count = 256;
    }
    return convert_decoded_picture(settings, buf, p, plan, table, image, failure);
}

}  // namespace pixport
