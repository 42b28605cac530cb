#!/usr/bin/python3
"""Makes a blue-noise threshold mask by void-and-cluster (Ulichney, 1993) and prints it as the
C++ header src/quantize/ordered_mask.h: each of 0 to SIZE*SIZE-1 once, placed so that the places
below any threshold are spread as evenly as they can be, on a torus (the mask repeats across the
picture).

    tools/blue_noise_mask.py SIZE [SIGMA] > src/quantize/ordered_mask.h
        SIGMA: the energy's Gaussian, in pixels (1.5)

The start is a seeded random pattern, so the same SIZE and SIGMA give the same table."""
import sys

import numpy as np


def kernel(size, sigma):
    """exp(-d^2 / 2 sigma^2) for each place's distance d from place (0, 0), across the wrap."""
    d = np.minimum(np.arange(size), size - np.arange(size))
    return np.exp(-(d[:, None] ** 2 + d[None, :] ** 2) / (2 * sigma * sigma))


class Energy:
    """The sum of the kernel around each set place, kept up to date as places change."""

    def __init__(self, pattern, k):
        self.k = k
        self.e = np.real(np.fft.ifft2(np.fft.fft2(pattern) * np.fft.fft2(k)))

    def change(self, y, x, sign):
        self.e += sign * np.roll(self.k, (y, x), axis=(0, 1))


def tightest(energy, pattern):
    return np.unravel_index(np.argmax(np.where(pattern, energy.e, -np.inf)), pattern.shape)


def largest_void(energy, pattern):
    return np.unravel_index(np.argmin(np.where(pattern, np.inf, energy.e)), pattern.shape)


def mask(size, sigma):
    k = kernel(size, sigma)
    rng = np.random.default_rng(1)
    n = size * size
    ones = max(1, n // 10)
    pattern = np.zeros((size, size), bool)
    pattern.flat[rng.choice(n, ones, replace=False)] = True
    energy = Energy(pattern.astype(float), k)
    # Move the tightest cluster's place to the largest void until that is the same place.
    while True:
        y, x = tightest(energy, pattern)
        pattern[y, x] = False
        energy.change(y, x, -1)
        vy, vx = largest_void(energy, pattern)
        pattern[vy, vx] = True
        energy.change(vy, vx, +1)
        if (vy, vx) == (y, x):
            break
    rank = np.zeros((size, size), int)
    # The start's places, ranked down from ones - 1 by taking out the tightest cluster.
    p = pattern.copy()
    e = Energy(p.astype(float), k)
    for r in range(ones - 1, -1, -1):
        y, x = tightest(e, p)
        p[y, x] = False
        e.change(y, x, -1)
        rank[y, x] = r
    # The rest, ranked up by filling the largest void. Past half the places Ulichney fills the
    # tightest cluster of the unset places instead; their energy is the kernel's total less the
    # set places' energy, so that is the same place.
    p = pattern.copy()
    e = Energy(p.astype(float), k)
    for r in range(ones, n):
        y, x = largest_void(e, p)
        p[y, x] = True
        e.change(y, x, +1)
        rank[y, x] = r
    return rank


def main():
    size = int(sys.argv[1])
    sigma = float(sys.argv[2]) if len(sys.argv) > 2 else 1.5
    m = mask(size, sigma)
    assert sorted(m.flat) == list(range(size * size))
    width = len(str(size * size - 1))
    print(f"""// The ordered dither's threshold mask, {size}x{size}: each of 0 to {size * size - 1} once, a blue-noise
// mask made by void-and-cluster (tools/blue_noise_mask.py {size} {sigma:g}). The places below any
// threshold are spread evenly, with no pattern of lines, and the mask wraps around without a seam.
#pragma once

#include <cstdint>

namespace pixport::quantize_detail {{

inline constexpr std::uint32_t kOrderedMaskSize = {size};

// clang-format off
inline constexpr std::uint16_t kOrderedMask[kOrderedMaskSize][kOrderedMaskSize] = {{""")
    for row in m:
        print("    {" + ", ".join(f"{v:>{width}}" for v in row) + "},")
    print("""};
// clang-format on

}  // namespace pixport::quantize_detail""")


main()
