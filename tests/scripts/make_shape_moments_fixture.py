#!/usr/bin/python3
"""Writes tests/data/shape_moments_skimage.txt: a 2D and a 3D label image of a few blobs and, per
object, skimage's area and centroid (regionprops) and its raw and central moments
(skimage.measure.moments, moments_central) of every order p + q + r <= 3, the central ones about
the centroid truncated toward zero (the centre the library uses).

File layout, per image:
  sizeX sizeY sizeZ
  the label voxels, x fastest
  objects
  per object: label area cx cy cz, then one line per moment: p q r raw central
Usage: make_shape_moments_fixture.py [output path]
"""
import itertools
import os
import sys

import numpy as np
from skimage.measure import moments, moments_central, regionprops


def blobs(shape, centres, rng):
    grid = np.indices(shape).astype(float)
    labels = np.zeros(shape, dtype=np.int64)
    for k, (c, radii) in enumerate(centres, start=1):
        d = sum(((g - ci) / ri) ** 2 for g, ci, ri in zip(grid, c, radii))
        inside = d + 0.3 * rng.random(shape) < 1.0
        labels[inside & (labels == 0)] = k
    return labels


def describe(labels):
    """Lines for one label image (numpy axes z, y, x or y, x)."""
    is3d = labels.ndim == 3
    vol = labels if is3d else labels[np.newaxis]
    sz, sy, sx = vol.shape
    lines = ["%d %d %d" % (sx, sy, sz), " ".join(str(v) for v in vol.ravel())]
    props = regionprops(labels)
    lines.append(str(len(props)))
    for p in props:
        mask = (labels == p.label).astype(np.float64)
        c = p.centroid  # (z,) y, x
        cz, cy, cx = (c if is3d else (0.0,) + tuple(c))
        lines.append("%d %d %.17g %.17g %.17g" % (p.label, p.area, cx, cy, cz))
        raw = moments(mask, order=3)
        centre = tuple(float(int(v)) for v in c)
        central = moments_central(mask, center=centre, order=3)
        for pq in itertools.product(range(4), repeat=3 if is3d else 2):
            if sum(pq) > 3:
                continue
            if is3d:
                px, py, pz = pq
                r, m = raw[pz, py, px], central[pz, py, px]
            else:
                px, py = pq
                pz = 0
                r, m = raw[py, px], central[py, px]
            lines.append("%d %d %d %d %d" % (px, py, pz, round(r), round(m)))
    return lines


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "data", "shape_moments_skimage.txt")
    rng = np.random.default_rng(20261226)
    two = blobs((18, 24), [((5, 6), (4, 5)), ((11, 16), (5, 6)), ((14, 4), (2.5, 3))], rng)
    three = blobs((8, 10, 12), [((3, 4, 4), (2.5, 3, 3.5)), ((5, 6, 8), (2.5, 3.5, 3))], rng)
    lines = describe(two) + describe(three)
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
