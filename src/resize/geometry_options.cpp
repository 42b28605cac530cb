// The geometry options: their values read and checked before the job. A crop outside the
// picture waits for the picture's size, which only the read gives.
#include <string_view>

#include "resize/resize.h"

namespace pixport {

namespace {

// The largest side take_number accepts, for sizes and crop values alike.
constexpr std::uint32_t kLargestSide = 65535;

const char* const kSizeWords = "a size WxH of two whole numbers from 1 to 65535, such as 320x240";
const char* const kCropWords =
    "X,Y,W,H: the area's left and top column and row from 0, its width and height from 1, "
    "such as 0,0,320,240";
const char* const kFilterWords = "the filter is auto, nearest or smooth";

// A geometry_value failure naming the option and its text, such as "--fit=" with "abc", whose
// detail is the words saying what was expected.
Failure bad_value(std::string_view spelling, std::string_view value, const char* words) {
    Failure f = failure_of(FailureKind::geometry_value, std::string(spelling) + std::string(value));
    f.detail = words;
    return f;
}

// A decimal number of 1 to 5 digits up to 65535, read up to `end` (a character not in it);
// the text after it is left in `text`.
bool take_number(std::string_view& text, char end, std::uint32_t& value) {
    // Reading "320x240" with end 'x': the digits 3, 2, 0 give 320 and `text` is left as "x240".
    std::size_t i = 0;
    value = 0;
    while (i < text.size() && text[i] != end) {
        const char c = text[i];
        // A sixth digit fails before it is added, so `value` stays below 100000 and cannot
        // overflow.
        if (c < '0' || c > '9' || i == 5) return false;
        value = 10 * value + static_cast<std::uint32_t>(c - '0');
        ++i;
    }
    // No digits fails, as in "x240" or "320x".
    if (i == 0 || value > kLargestSide) return false;
    text.remove_prefix(i);
    return true;
}

bool parse_size(std::string_view text, std::uint32_t& w, std::uint32_t& h) {
    if (!take_number(text, 'x', w) || text.empty() || text[0] != 'x') return false;
    text.remove_prefix(1);
    // The height is read with end '\0', so it runs to the end of the text; anything left over, as
    // in "320x240x1", fails the empty check. A zero side, as in "0x240", fails too.
    return take_number(text, '\0', h) && text.empty() && w > 0 && h > 0;
}

bool parse_crop(std::string_view text, Geometry& g) {
    std::uint32_t* parts[4] = {&g.crop_x, &g.crop_y, &g.crop_width, &g.crop_height};
    for (int i = 0; i < 4; ++i) {
        // Each number stops at a comma; the fourth, read the same way, leaves ",5" of
        // "0,0,320,240,5" in `text`, which then fails. Whether the area lies in the picture is
        // checked only once its size is known.
        if (!take_number(text, ',', *parts[i])) return false;
        if (i < 3) {
            if (text.empty() || text[0] != ',') return false;
            text.remove_prefix(1);
        }
    }
    return text.empty() && g.crop_width > 0 && g.crop_height > 0;
}

}  // namespace

Failure read_geometry_options(const GeometryText& text, Geometry& g) {
    // Reset, so nothing from an earlier call remains when an option is absent.
    g = Geometry{};
    if (!text.crop.empty()) {
        if (!parse_crop(text.crop, g)) return bad_value("--crop=", text.crop, kCropWords);
        g.crop = true;
        // Kept for the failure that a crop outside the picture gives later.
        g.crop_text = text.crop;
    }
    struct SizeOption {
        const char* spelling;
        const std::string* value;
        SizeForm form;
    };
    const SizeOption sizes[] = {{"--resize=", &text.resize, SizeForm::exact},
                                {"--fit=", &text.fit, SizeForm::fit},
                                {"--fill=", &text.fill, SizeForm::fill}};
    // At most one of --resize, --fit and --fill. A second one fails with the first named and the
    // second as detail. The first is parsed before the next is looked at, so its bad value is
    // reported first.
    const SizeOption* chosen = nullptr;
    for (const SizeOption& o : sizes) {
        if (o.value->empty()) continue;
        if (chosen != nullptr) {
            Failure f = failure_of(FailureKind::geometry_two_sizes,
                                   std::string(chosen->spelling) + *chosen->value);
            f.detail = std::string(o.spelling) + *o.value;
            return f;
        }
        chosen = &o;
        if (!parse_size(*o.value, g.width, g.height)) {
            return bad_value(o.spelling, *o.value, kSizeWords);
        }
        g.form = o.form;
        g.size_text = std::string(o.spelling) + *o.value;
    }
    // An empty filter or "auto" keeps the default filter from Geometry{}.
    if (!text.filter.empty()) {
        if (text.filter == "nearest") {
            g.filter = ScaleFilter::nearest;
        } else if (text.filter == "smooth") {
            g.filter = ScaleFilter::smooth;
        } else if (text.filter != "auto") {
            return bad_value("--filter=", text.filter, kFilterWords);
        }
    }
    return {};
}

}  // namespace pixport
