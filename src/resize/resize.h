// Cropping and resizing: a stage between the read and the conversion to the device's layout.
// It works on the picture a reader left whole (colour pixels, with alpha when the picture has
// any, or one index a byte), knows no file format and no device layout, and writes the new
// picture into the image buffer after the one it read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "core/picture.h"

namespace pixport {

// The three forms of a target size; one at a time.
enum class SizeForm : std::uint8_t {
    none,
    exact,  // --resize=WxH: exactly that size
    fit,    // --fit=WxH: the largest size inside WxH with the picture's aspect ratio
    fill,   // --fill=WxH: covers WxH with the aspect ratio, the overflow cut off centred
};

// --filter=NAME: how pixels are scaled. Indices are scaled by nearest neighbour, unless
// `smooth` asks for the colour filter and the caller hands over levels or colours.
enum class ScaleFilter : std::uint8_t {
    automatic,  // colours: an area average down, linear interpolation up; indices: nearest
    nearest,    // nearest neighbour: every output pixel is one input pixel
    smooth,     // the colour filter on indices too, which the caller made levels or colours
};

// The geometry options, checked: sizes of at least 1, a crop of at least one pixel.
struct Geometry {
    bool crop = false;
    std::uint32_t crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
    SizeForm form = SizeForm::none;
    std::uint32_t width = 0, height = 0;  // the target size of `form`
    ScaleFilter filter = ScaleFilter::automatic;
    // The options as written, for the lines that refuse them ("--crop=0,0,900,10").
    std::string crop_text;
    std::string size_text;

    bool any() const { return crop || form != SizeForm::none; }
};

// The geometry options as the command line wrote them; empty when not given.
struct GeometryText {
    std::string crop;    // --crop=X,Y,W,H
    std::string resize;  // --resize=WxH
    std::string fit;     // --fit=WxH
    std::string fill;    // --fill=WxH
    std::string filter;  // --filter=NAME
};

// Reads the options into `geometry`, refusing a value that is no geometry (a size of 0, a
// number past 65535, a missing part) and two size forms together. Nothing depends on the
// picture yet: a crop outside it is refused by crop_and_resize.
Failure read_geometry_options(const GeometryText& text, Geometry& geometry);

// The size a picture of `width` x `height` (after the crop) gets.
void target_size(const Geometry& geometry, std::uint32_t width, std::uint32_t height,
                 std::uint32_t& out_width, std::uint32_t& out_height);

// Crops and scales `picture` as `geometry` asks. The picture's pixels lie top-down without
// padding at picture.pixel_offset in `buffer` (the whole image buffer, up to its capacity):
// picture.colour_bytes bytes a pixel (red, green, blue and alpha with 4), or one index a byte
// when colour_bytes is 0. Indices are taken by nearest neighbour, unless geometry.filter is
// smooth: they are then averaged as grey levels, which the caller makes sure they are. The new
// picture is written after the old one (a crop alone is done in place) and `picture` describes
// it; its colour table is kept. A crop that reaches past the picture, or a result the buffer
// cannot hold, is refused and changes nothing.
Failure crop_and_resize(const Geometry& geometry, std::span<std::uint8_t> buffer, Picture& picture);

}  // namespace pixport
