#!/usr/bin/python3
"""Writes tests/data/watershed_meyer_skimage.txt: tie-free 16-bit images, markers on a part of
their regional minima, and the labels of skimage.segmentation.watershed with those markers, for
each connectivity, without and with watershed lines.

The values are the ranks of a smooth field plus noise, so no two voxels are equal. Every other
regional minimum (under the footprint) becomes a marker with a label of its own, spread out and
not consecutive; the other minima are valleys that the markers must flood. Layout, one item a
line:
  image W H D / W*H*D values (x fastest) / markers / W*H*D labels /
  for each connectivity and line flag: "labels C L" and W*H*D labels.

Usage: make_watershed_meyer_fixture.py [output path]
"""
import os
import sys

import numpy as np
from skimage.morphology import local_minima
from skimage.segmentation import watershed

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_watershed_lin_fixture import footprint, tie_free  # noqa: E402


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data",
                                                             "watershed_meyer_skimage.txt")
    cases = [((1, 19, 23), (4, 8), 21), ((5, 9, 11), (6, 18, 26), 22)]  # z, y, x
    lines = []
    for shape, connectivities, seed in cases:
        image = tie_free(shape, seed)
        squeezed = image[0] if shape[0] == 1 else image
        d, h, w = shape
        lines.append("image %d %d %d" % (w, h, d))
        lines.append(" ".join(str(v) for v in image.ravel()))
        # Markers from the minima under the largest footprint, so that they are minima under
        # every smaller footprint too (single voxels, never adjacent to each other).
        minima = np.flatnonzero(local_minima(squeezed, footprint=footprint(8 if d == 1 else 26,
                                                                           squeezed.ndim)))
        markers = np.zeros(squeezed.size, np.int64)
        for k, index in enumerate(minima[::2]):
            markers[index] = 7 * k + 3
        markers = markers.reshape(squeezed.shape)
        lines.append("markers")
        lines.append(" ".join(str(v) for v in markers.ravel()))
        for c in connectivities:
            fp = footprint(c, squeezed.ndim)
            for line in (False, True):
                labels = watershed(squeezed, markers, connectivity=fp, watershed_line=line)
                lines.append("labels %d %d" % (c, int(line)))
                lines.append(" ".join(str(v) for v in labels.ravel()))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
