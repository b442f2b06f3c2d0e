#!/usr/bin/python3
"""Writes tests/data/speed_images_scipy.txt: speed images of random 8-bit images with
anisotropic resolution, smoothed by scipy.ndimage.correlate1d with the sampled Gaussian of
radius ceil(width * sigma) in mode 'nearest', each sigma scaled by its axis's resolution over
the smallest one, then central differences per micron (the border voxel read as its own
neighbour), g their magnitude, speeds 1 / (1 + g) and max(exp(-alpha g), 1e-9).

Lines per case NAME: "NAME_size X Y Z", "NAME_resolution RX RY RZ" (voxels per micron),
"NAME_sigma SX SY SZ WIDTH ALPHA", "NAME_input v...", "NAME_standard v...",
"NAME_exponential v..."; values in x-fastest order.

Usage: make_speed_images_fixture.py [output path]
"""
import os
import sys

import numpy as np
import scipy
from scipy import ndimage

CASES = (
    # name, size (x, y, z), resolution (x, y, z), sigma (x, y, z), width, alpha
    ("flat", (23, 19, 1), (2.0, 1.0, 1.0), (1.3, 0.9, 0.0), 3.0, 0.05),
    ("deep", (12, 10, 7), (1.5, 1.5, 0.5), (0.85, 0.6, 1.1), 2.5, 0.02),
)


def kernel(sigma, width):
    r = int(np.ceil(width * sigma))
    k = np.exp(-np.arange(-r, r + 1, dtype=np.float64) ** 2 / (2 * sigma * sigma))
    return k / k.sum()


def speeds(vol, res, sigma, width, alpha):
    smoothed = vol.astype(np.float64)
    lowest = min(res)
    for axis, (s, rs) in enumerate(zip(sigma, res)):
        scaled = s * rs / lowest
        if scaled == 0 or vol.shape[2 - axis] == 1:
            continue
        smoothed = ndimage.correlate1d(smoothed, kernel(scaled, width), axis=2 - axis,
                                       mode="nearest")
    smoothed = smoothed.astype(np.float32).astype(np.float64)
    g2 = np.zeros_like(smoothed)
    for axis, rs in enumerate(res):
        if vol.shape[2 - axis] == 1:
            continue
        padded = np.pad(smoothed, [(1, 1) if a == 2 - axis else (0, 0) for a in range(3)],
                        mode="edge")
        hi = np.take(padded, range(2, padded.shape[2 - axis]), axis=2 - axis)
        lo = np.take(padded, range(0, padded.shape[2 - axis] - 2), axis=2 - axis)
        g2 += ((hi - lo) * rs / 2) ** 2
    g = np.sqrt(g2)
    return 1 / (1 + g), np.maximum(np.exp(-alpha * g), 1e-9)


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "data", "speed_images_scipy.txt")
    rng = np.random.default_rng(20261227)
    with open(out_path, "w") as f:
        f.write("# scipy %s, made by tests/scripts/make_speed_images_fixture.py\n"
                % scipy.__version__)
        for name, size, res, sigma, width, alpha in CASES:
            vol = rng.integers(0, 256, size=(size[2], size[1], size[0])).astype(np.float64)
            standard, exponential = speeds(vol, res, sigma, width, alpha)
            f.write("%s_size %d %d %d\n" % ((name,) + size))
            f.write("%s_resolution %g %g %g\n" % ((name,) + res))
            f.write("%s_sigma %g %g %g %g %g\n" % ((name,) + sigma + (width, alpha)))
            for key, values in (("input", vol), ("standard", standard),
                                ("exponential", exponential)):
                f.write("%s_%s " % (name, key) + " ".join("%.9g" % v for v in values.reshape(-1))
                        + "\n")


if __name__ == "__main__":
    main()
