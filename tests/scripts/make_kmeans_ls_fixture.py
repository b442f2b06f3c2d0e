#!/usr/bin/python3
"""Writes tests/data/kmeans_ls_isodata.txt: a two-level noisy 8-bit image (a bright disc and a
bright bar on a dark background, Gaussian noise) and skimage.filters.threshold_isodata's
threshold t, with which the bright phase is the voxels above t.

File layout:
  sizeX sizeY
  the voxels, x fastest
  t
Usage: make_kmeans_ls_fixture.py [output path]
"""
import os
import sys

import numpy as np
from skimage.filters import threshold_isodata


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "data", "kmeans_ls_isodata.txt")
    rng = np.random.default_rng(43)
    sy, sx = 30, 40
    yy, xx = np.mgrid[0:sy, 0:sx]
    bright = ((xx - 12) ** 2 + (yy - 14) ** 2 < 64) | ((xx > 26) & (xx < 34) & (yy > 4))
    img = np.where(bright, 150.0, 70.0) + rng.normal(0, 18, size=(sy, sx))
    img = np.clip(np.rint(img), 0, 255).astype(np.uint8)
    t = threshold_isodata(img)
    with open(out, "w") as f:
        f.write("%d %d\n" % (sx, sy))
        f.write(" ".join(str(v) for v in img.ravel()) + "\n")
        f.write("%.17g\n" % t)


if __name__ == "__main__":
    main()
