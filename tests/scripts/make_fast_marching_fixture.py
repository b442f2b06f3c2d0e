#!/usr/bin/python3
"""Euclidean distances from one seed voxel on an anisotropic grid, by
scipy.ndimage.distance_transform_edt, for the fast marching test.

Lines: "size X Y", "seed X Y", "distance v..." in x-fastest order.

Usage: make_fast_marching_fixture.py [output path]   (default tests/data/fast_marching_edt.txt)
The grid is 31 x 21 voxels (x, y), 1 micron per voxel along x and 0.5 along y (a resolution of
(1, 2) voxels per micron), the seed at x = 10, y = 7.
"""
import sys

import numpy as np
import scipy
from scipy import ndimage

W, H, SEED = 31, 21, (10, 7)
grid = np.ones((H, W), dtype=bool)
grid[SEED[1], SEED[0]] = False
d = ndimage.distance_transform_edt(grid, sampling=(0.5, 1.0))

OUT = sys.argv[1] if len(sys.argv) > 1 else "tests/data/fast_marching_edt.txt"
with open(OUT, "w") as f:
    f.write("# scipy %s, made by tests/scripts/make_fast_marching_fixture.py\n" % scipy.__version__)
    f.write("size %d %d\n" % (W, H))
    f.write("seed %d %d\n" % SEED)
    f.write("distance " + " ".join("%.6f" % v for v in d.ravel()) + "\n")
