#!/usr/bin/env python3
"""A small real microscopy stack for the tests that hold fast kernels to their reference code,
tests/data/cell_skimage_stack.tif.

Run:  /usr/bin/python3 tests/scripts/make_cell_stack_fixture.py tests/data/cell_skimage_stack.tif
(Debian: python3-skimage, python3-tifffile). The source is scikit-image's bundled cell image
(a phase-contrast micrograph of a cell in saline, 8 bits, public domain). Slice z is the 64 x 48
crop from x = 360 + 7 z, y = 330 + 5 z, so the six slices overlap and differ like the planes of a
drifting stack. Written uncompressed, one page per slice.
"""
import sys

import numpy as np
import skimage.data
import tifffile


def main():
    cell = skimage.data.cell()
    stack = np.stack([cell[330 + 5 * z:330 + 5 * z + 48, 360 + 7 * z:360 + 7 * z + 64]
                      for z in range(6)]).astype(np.uint8)
    tifffile.imwrite(sys.argv[1], stack, photometric="minisblack")


if __name__ == "__main__":
    main()
