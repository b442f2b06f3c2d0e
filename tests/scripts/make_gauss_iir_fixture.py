#!/usr/bin/python3
"""Writes tests/data/gauss_iir_scipy.txt: a smooth float volume (waves plus a bright blob) and
scipy.ndimage.gaussian_filter of it in mode 'nearest' for sigma 2 and 4 voxels on every axis,
with a truncation radius of 8 sigma so the reference is the Gaussian itself, not a short kernel.

Lines: "size X Y Z", "input v...", then "sigma S v..." per sigma; values in x-fastest order.

Usage: make_gauss_iir_fixture.py [output path]
"""
import os
import sys

import numpy as np
import scipy
from scipy import ndimage

SIZE_X, SIZE_Y, SIZE_Z = 19, 17, 13
SIGMAS = (2.0, 4.0)


def volume():
    z, y, x = np.meshgrid(np.arange(SIZE_Z), np.arange(SIZE_Y), np.arange(SIZE_X), indexing="ij")
    blob = np.exp(-((x - 7.0) ** 2 + (y - 11.0) ** 2 + (z - 6.0) ** 2) / 18.0)
    v = 100.0 + 40.0 * np.sin(x / 3.0) * np.cos(y / 4.0 + z / 5.0) + 80.0 * blob
    return v.astype(np.float32).astype(np.float64)


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "data", "gauss_iir_scipy.txt")
    vol = volume()  # z, y, x
    with open(out_path, "w") as f:
        f.write("# scipy %s, made by tests/scripts/make_gauss_iir_fixture.py\n" % scipy.__version__)
        f.write("size %d %d %d\n" % (SIZE_X, SIZE_Y, SIZE_Z))
        f.write("input " + " ".join("%.9g" % v for v in vol.reshape(-1)) + "\n")
        for sigma in SIGMAS:
            smooth = ndimage.gaussian_filter(vol, sigma, mode="nearest", truncate=8.0)
            f.write("sigma %g " % sigma + " ".join("%.9g" % v for v in smooth.reshape(-1)) + "\n")


if __name__ == "__main__":
    main()
