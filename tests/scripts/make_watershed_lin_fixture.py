#!/usr/bin/python3
"""Writes tests/data/watershed_lin_skimage.txt: tie-free 16-bit images and the labels of
skimage.segmentation.watershed without markers (markers from its regional minima) for every
connectivity of the flooding watershed.

The markers are skimage's own regional minima, labelled under the same footprint, as watershed
makes them when given none. The values are the ranks of a smooth field plus noise, so that no two voxels are equal and the
basins are of some size. In-plane connectivities 4 and 8 of a volume are given to skimage as
footprints of one plane. Layout, one item a line:
  image W H D / W*H*D values (x fastest) / for each connectivity: "labels C" and W*H*D labels.

Usage: make_watershed_lin_fixture.py [output path]
"""
import os
import sys

import numpy as np
from scipy import ndimage
from skimage.morphology import local_minima
from skimage.segmentation import watershed


def tie_free(shape, seed):
    rng = np.random.default_rng(seed)
    field = ndimage.gaussian_filter(rng.random(shape), 1.5) + 1e-3 * rng.random(shape)
    ranks = np.argsort(np.argsort(field, axis=None), kind="stable")
    return ranks.reshape(shape).astype(np.uint16)


def footprint(connectivity, ndim):
    if ndim == 2:
        return ndimage.generate_binary_structure(2, 1 if connectivity == 4 else 2)
    if connectivity in (4, 8):
        plane = ndimage.generate_binary_structure(2, 1 if connectivity == 4 else 2)
        fp = np.zeros((3, 3, 3), bool)
        fp[1] = plane
        return fp
    return ndimage.generate_binary_structure(3, {6: 1, 18: 2, 26: 3}[connectivity])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data",
                                                             "watershed_lin_skimage.txt")
    cases = [((1, 19, 23), (4, 8), 11), ((7, 9, 11), (4, 6, 8, 18, 26), 12)]  # z, y, x
    lines = []
    for shape, connectivities, seed in cases:
        image = tie_free(shape, seed)
        d, h, w = shape
        lines.append("image %d %d %d" % (w, h, d))
        lines.append(" ".join(str(v) for v in image.ravel()))
        squeezed = image[0] if d == 1 else image
        for c in connectivities:
            fp = footprint(c, squeezed.ndim)
            # What watershed does without markers, spelled out: this skimage version cannot
            # pass a footprint on to its own local_minima.
            markers, _ = ndimage.label(local_minima(squeezed, footprint=fp), structure=fp)
            labels = watershed(squeezed, markers, connectivity=fp)
            lines.append("labels %d" % c)
            lines.append(" ".join(str(v) for v in labels.ravel()))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
