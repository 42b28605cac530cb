#include "resize/resize.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace pixport {

namespace {

constexpr std::uint64_t kAlignment = 64;
// Weights are fixed point with this many fraction bits; each output pixel's weights add up to
// exactly 1 << kWeightBits, so a flat area stays flat.
constexpr unsigned kWeightBits = 20;
constexpr std::uint32_t kOne = 1u << kWeightBits;

constexpr std::uint64_t align_up(std::uint64_t n) {
    return (n + kAlignment - 1) / kAlignment * kAlignment;
}

// The input pixels one output pixel of an axis is made of, and their weights.
struct Taps {
    std::vector<std::uint32_t> first;   // the first input pixel of each output pixel
    std::vector<std::uint32_t> count;   // how many follow from it
    std::vector<std::uint32_t> weight;  // count[i] weights for output pixel i, one after another
    std::vector<std::size_t> at;        // where output pixel i's weights begin
    std::uint32_t most = 0;             // the largest count
};

// Scales weights that add up to `total` to fixed point adding up to exactly kOne: the running
// sum is rounded, and each weight is the step of the rounded sum, so none is ever negative and
// each is within one of its exact value, however many there are.
void normalise(std::vector<std::uint32_t>& w, std::size_t from, std::uint64_t total) {
    std::uint64_t running = 0;
    std::uint64_t before = 0;
    for (std::size_t k = from; k < w.size(); ++k) {
        running += w[k];
        const std::uint64_t rounded = (running * kOne + total / 2) / total;
        w[k] = static_cast<std::uint32_t>(rounded - before);
        before = rounded;
    }
}

void add_pixel(Taps& t, std::uint32_t first, std::uint32_t count) {
    t.first.push_back(first);
    t.count.push_back(count);
    t.most = std::max(t.most, count);
}

// Shrinking `in` pixels to `out`: each output pixel averages the input area it covers, an input
// pixel that lies across its border counting by the part inside. All in whole numbers: output
// pixel i covers [i x in, (i + 1) x in) and input pixel j [j x out, (j + 1) x out).
Taps area_taps(std::uint32_t in, std::uint32_t out) {
    Taps t;
    for (std::uint32_t i = 0; i < out; ++i) {
        const std::uint64_t lo = std::uint64_t{i} * in;
        const std::uint64_t hi = lo + in;
        const auto j0 = static_cast<std::uint32_t>(lo / out);
        const auto j1 = static_cast<std::uint32_t>((hi - 1) / out);  // the last one touched
        t.at.push_back(t.weight.size());
        for (std::uint32_t j = j0; j <= j1; ++j) {
            const std::uint64_t a = std::max<std::uint64_t>(lo, std::uint64_t{j} * out);
            const std::uint64_t b = std::min<std::uint64_t>(hi, std::uint64_t{j + 1} * out);
            t.weight.push_back(static_cast<std::uint32_t>(b - a));
        }
        normalise(t.weight, t.at.back(), in);
        add_pixel(t, j0, j1 - j0 + 1);
    }
    return t;
}

// Enlarging (or keeping) `in` pixels to `out`: linear interpolation between the two input
// pixels whose centres lie either side of the output pixel's centre; past the outer centres
// the edge pixel is repeated. The centre of output pixel i lies at ((2i + 1) in - out) / 2out
// in input pixels.
Taps linear_taps(std::uint32_t in, std::uint32_t out) {
    Taps t;
    const std::int64_t den = 2 * std::int64_t{out};
    for (std::uint32_t i = 0; i < out; ++i) {
        const std::int64_t num = (2 * std::int64_t{i} + 1) * in - out;
        t.at.push_back(t.weight.size());
        if (num <= 0) {
            t.weight.push_back(kOne);
            add_pixel(t, 0, 1);
            continue;
        }
        const auto j = static_cast<std::uint32_t>(num / den);
        const std::int64_t frac = num % den;
        if (j + 1 >= in || frac == 0) {
            t.weight.push_back(kOne);
            add_pixel(t, std::min(j, in - 1), 1);
            continue;
        }
        const auto right = static_cast<std::uint32_t>((frac * kOne + den / 2) / den);
        t.weight.push_back(kOne - right);
        t.weight.push_back(right);
        add_pixel(t, j, 2);
    }
    return t;
}

Taps taps_for(std::uint32_t in, std::uint32_t out) {
    return out < in ? area_taps(in, out) : linear_taps(in, out);
}

// The input pixel whose area holds output pixel i's centre.
std::uint32_t nearest_of(std::uint32_t i, std::uint32_t in, std::uint32_t out) {
    return static_cast<std::uint32_t>((2 * std::uint64_t{i} + 1) * in / (2 * std::uint64_t{out}));
}

// Where the pixels a stage reads lie: rows of `width` pixels `stride` bytes apart.
struct Area {
    const std::uint8_t* data;
    std::size_t stride;
    std::uint32_t width;
    std::uint32_t height;
};

void scale_nearest(const Area& in, unsigned bytes, std::uint8_t* out, std::uint32_t ow,
                   std::uint32_t oh) {
    std::vector<std::uint32_t> column(ow);
    for (std::uint32_t x = 0; x < ow; ++x) column[x] = nearest_of(x, in.width, ow) * bytes;
    for (std::uint32_t y = 0; y < oh; ++y) {
        const std::uint8_t* row = in.data + nearest_of(y, in.height, oh) * in.stride;
        std::uint8_t* o = out + std::size_t{y} * ow * bytes;
        for (std::uint32_t x = 0; x < ow; ++x) std::memcpy(o + x * bytes, row + column[x], bytes);
    }
}

// The separable filter: each input row the output needs is filtered across into one of two
// rows as wide as the output, and each output row adds up its input rows as they come. The
// input rows of one output row follow one another, and the next output row begins at the last
// of them (shrinking) or at one of the same two (growing), so two rows are all that is kept,
// and each input row is filtered once. Colours with
// alpha are weighted by their alpha (premultiplied) and divided by the summed alpha at the end,
// so the colour of a transparent pixel does not reach its neighbours. Whole numbers throughout:
// the same bytes on every platform.
class SeparableScaler {
public:
    SeparableScaler(const Area& in, unsigned bytes, std::uint32_t ow, std::uint32_t oh)
        : in_(in), bytes_(bytes), ow_(ow), oh_(oh), across_(taps_for(in.width, ow)),
          down_(taps_for(in.height, oh)), ring_rows_(std::min<std::uint32_t>(down_.most, 2)),
          ring_(std::size_t{ring_rows_} * ow * bytes), ring_row_(ring_rows_, kNoRow) {}

    void run(std::uint8_t* out) {
        std::vector<std::uint64_t> sum(std::size_t{ow_} * bytes_);
        for (std::uint32_t y = 0; y < oh_; ++y) {
            std::fill(sum.begin(), sum.end(), 0);
            const std::uint32_t* w = down_.weight.data() + down_.at[y];
            for (std::uint32_t k = 0; k < down_.count[y]; ++k) {
                const std::uint64_t* row = filtered_row(down_.first[y] + k);
                const std::uint64_t wk = w[k];
                for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += wk * row[i];
            }
            put_row(sum, out + std::size_t{y} * ow_ * bytes_);
        }
    }

private:
    static constexpr std::uint32_t kNoRow = ~0u;

    // Input row `r` filtered across: per channel the weighted sum, scaled by kOne (and by the
    // alpha, for the colours of a picture with alpha).
    const std::uint64_t* filtered_row(std::uint32_t r) {
        const std::uint32_t slot = r % ring_rows_;
        std::uint64_t* o = ring_.data() + std::size_t{slot} * ow_ * bytes_;
        if (ring_row_[slot] == r) return o;
        ring_row_[slot] = r;
        const std::uint8_t* row = in_.data + std::size_t{r} * in_.stride;
        // The channel count (1 to 4) as a constant, so each pixel's sums stay in registers.
        switch (bytes_) {
            case 1: filter_across<1>(row, o); break;
            case 2: filter_across<2>(row, o); break;
            case 3: filter_across<3>(row, o); break;
            default: filter_across<4>(row, o); break;
        }
        return o;
    }

    template <unsigned n>
    void filter_across(const std::uint8_t* row, std::uint64_t* o) const {
        for (std::uint32_t x = 0; x < ow_; ++x) {
            const std::uint32_t* w = across_.weight.data() + across_.at[x];
            const std::uint8_t* p = row + std::size_t{across_.first[x]} * n;
            std::uint64_t c[n] = {};
            for (std::uint32_t k = 0; k < across_.count[x]; ++k, p += n) {
                if constexpr (n == 4) {
                    const std::uint64_t wa = std::uint64_t{w[k]} * p[3];
                    c[0] += wa * p[0];
                    c[1] += wa * p[1];
                    c[2] += wa * p[2];
                    c[3] += std::uint64_t{w[k]} * p[3];
                } else {
                    for (unsigned ch = 0; ch < n; ++ch) c[ch] += std::uint64_t{w[k]} * p[ch];
                }
            }
            for (unsigned ch = 0; ch < n; ++ch) o[std::size_t{x} * n + ch] = c[ch];
        }
    }

    void put_row(const std::vector<std::uint64_t>& sum, std::uint8_t* o) const {
        constexpr unsigned kShift = 2 * kWeightBits;
        constexpr std::uint64_t kHalf = std::uint64_t{1} << (kShift - 1);
        const unsigned n = bytes_;
        for (std::uint32_t x = 0; x < ow_; ++x) {
            const std::uint64_t* s = sum.data() + std::size_t{x} * n;
            std::uint8_t* q = o + std::size_t{x} * n;
            if (n == 4) {
                // s[0..2]: colour x alpha x kOne^2; s[3]: alpha x kOne^2.
                const std::uint64_t a = s[3];
                for (unsigned ch = 0; ch < 3; ++ch) {
                    q[ch] = a == 0 ? 0
                                   : static_cast<std::uint8_t>(
                                         std::min<std::uint64_t>(255, (s[ch] + a / 2) / a));
                }
                q[3] =
                    static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (a + kHalf) >> kShift));
            } else {
                for (unsigned ch = 0; ch < n; ++ch) {
                    q[ch] = static_cast<std::uint8_t>(
                        std::min<std::uint64_t>(255, (s[ch] + kHalf) >> kShift));
                }
            }
        }
    }

    Area in_;
    unsigned bytes_;
    std::uint32_t ow_, oh_;
    Taps across_, down_;
    std::uint32_t ring_rows_;
    std::vector<std::uint64_t> ring_;
    std::vector<std::uint32_t> ring_row_;
};

Failure refusal(FailureKind kind, std::string detail) {
    Failure f;
    f.kind = kind;
    f.detail = std::move(detail);
    return f;
}

// The part of a `w` x `h` picture --fill keeps: the largest area of the target's aspect
// ratio, centred.
void fill_area(std::uint32_t w, std::uint32_t h, std::uint32_t tw, std::uint32_t th,
               std::uint32_t& x, std::uint32_t& y, std::uint32_t& cw, std::uint32_t& ch) {
    x = 0;
    y = 0;
    cw = w;
    ch = h;
    const std::uint64_t wide = std::uint64_t{w} * th;
    const std::uint64_t tall = std::uint64_t{h} * tw;
    if (wide > tall) {
        // Wider than the target: the sides are cut.
        cw = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(1, (2 * std::uint64_t{h} * tw + th) / (2 * std::uint64_t{th})));
        cw = std::min(cw, w);
        x = (w - cw) / 2;
    } else if (tall > wide) {
        ch = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(1, (2 * std::uint64_t{w} * th + tw) / (2 * std::uint64_t{tw})));
        ch = std::min(ch, h);
        y = (h - ch) / 2;
    }
}

}  // namespace

void target_size(const Geometry& g, std::uint32_t w, std::uint32_t h, std::uint32_t& ow,
                 std::uint32_t& oh) {
    ow = w;
    oh = h;
    switch (g.form) {
        case SizeForm::none: return;
        case SizeForm::exact:
        case SizeForm::fill:
            ow = g.width;
            oh = g.height;
            return;
        case SizeForm::fit: {
            // The side that meets its bound first decides; the other is rounded, at least 1.
            const std::uint64_t a = std::uint64_t{g.width} * h;
            const std::uint64_t b = std::uint64_t{g.height} * w;
            if (a <= b) {
                ow = g.width;
                oh = static_cast<std::uint32_t>(std::max<std::uint64_t>(
                    1, (2 * std::uint64_t{h} * g.width + w) / (2 * std::uint64_t{w})));
            } else {
                oh = g.height;
                ow = static_cast<std::uint32_t>(std::max<std::uint64_t>(
                    1, (2 * std::uint64_t{w} * g.height + h) / (2 * std::uint64_t{h})));
            }
            return;
        }
    }
}

Failure crop_and_resize(const Geometry& g, std::span<std::uint8_t> buffer, Picture& picture) {
    if (picture.width < 1 || picture.height < 1) {
        return refusal(FailureKind::unsupported_image, "a picture without pixels");
    }
    const auto w = static_cast<std::uint32_t>(picture.width);
    const auto h = static_cast<std::uint32_t>(picture.height);
    const unsigned bytes = picture.colour_bytes == 0 ? 1 : picture.colour_bytes;
    const std::uint64_t in_stride = std::uint64_t{w} * bytes;
    const std::uint64_t in_bytes = in_stride * h;
    if (picture.pixel_offset + in_bytes > buffer.size()) {
        return refusal(FailureKind::unsupported_image, "pixels outside the buffer");
    }

    std::uint32_t x = 0, y = 0, cw = w, ch = h;
    if (g.crop) {
        if (std::uint64_t{g.crop_x} + g.crop_width > w ||
            std::uint64_t{g.crop_y} + g.crop_height > h) {
            Failure f = refusal(FailureKind::crop_outside_picture, g.crop_text);
            f.numbers[0] = w;
            f.numbers[1] = h;
            return f;
        }
        x = g.crop_x;
        y = g.crop_y;
        cw = g.crop_width;
        ch = g.crop_height;
    }
    if (g.form == SizeForm::fill) {
        std::uint32_t fx = 0, fy = 0;
        fill_area(cw, ch, g.width, g.height, fx, fy, cw, ch);
        x += fx;
        y += fy;
    }
    std::uint32_t ow = cw, oh = ch;
    target_size(g, cw, ch, ow, oh);

    std::uint8_t* const base = buffer.data();
    const Area area{base + picture.pixel_offset + y * in_stride + std::uint64_t{x} * bytes,
                    static_cast<std::size_t>(in_stride), cw, ch};
    const std::uint64_t out_stride = std::uint64_t{ow} * bytes;
    std::uint64_t out_offset = picture.pixel_offset;
    if (ow == cw && oh == ch) {
        // A crop alone: the rows move forward in place, each to a place at or before its own.
        for (std::uint32_t r = 0; r < ch; ++r) {
            std::memmove(base + out_offset + r * out_stride, area.data + r * area.stride,
                         static_cast<std::size_t>(out_stride));
        }
    } else {
        out_offset = align_up(picture.pixel_offset + in_bytes);
        const std::uint64_t needed = out_stride * oh;
        if (out_offset + needed > buffer.size()) {
            Failure f = refusal(FailureKind::resize_memory, "");
            f.numbers[0] = ow;
            f.numbers[1] = oh;
            f.numbers[2] = static_cast<std::int64_t>(needed);
            f.numbers[3] = static_cast<std::int64_t>(
                buffer.size() > out_offset ? buffer.size() - out_offset : 0);
            return f;
        }
        std::uint8_t* out = base + out_offset;
        const bool nearest = g.filter == ScaleFilter::nearest ||
                             (picture.colour_bytes == 0 && g.filter != ScaleFilter::smooth);
        if (nearest) {
            scale_nearest(area, bytes, out, ow, oh);
        } else {
            try {
                SeparableScaler(area, bytes, ow, oh).run(out);
            } catch (const std::bad_alloc&) {
                Failure f = refusal(FailureKind::resize_memory, "");
                f.numbers[0] = ow;
                f.numbers[1] = oh;
                return f;
            }
        }
    }
    picture.width = static_cast<std::int32_t>(ow);
    picture.height = static_cast<std::int32_t>(oh);
    picture.pixel_offset = static_cast<std::uint32_t>(out_offset);
    picture.row_stride = static_cast<std::uint32_t>(out_stride);
    picture.row_order = RowOrder::top_down;
    return {};
}

}  // namespace pixport
