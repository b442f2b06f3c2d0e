#!/usr/bin/env python3
"""Reference flat morphology from scipy and scikit-image for tests/data/morphology_scipy.txt.

Run:  /usr/bin/python3 tests/scripts/make_morphology_fixture.py > tests/data/morphology_scipy.txt
(Debian: python3-scipy, python3-skimage). The output is committed so the suite does not need them.

scipy.ndimage.grey_dilation / grey_erosion with mode 'nearest', and skimage.morphology
white_tophat / black_tophat, on a seeded 16-bit volume. The footprints are symmetric and convex
along every axis, so replicating the border (or reflecting it, skimage) gives the same values as
counting only the neighbours inside the image.

Lines: "size X Y Z", "input" and the X*Y*Z voxels (x fastest, then y, then z); then per footprint
"footprint NAME N" followed by N offsets "dx dy dz" on one line, and the lines "dilation",
"erosion", "white_tophat", "black_tophat", each followed by the voxels on one line.
"""
import numpy as np
import scipy.ndimage as ndi
import skimage.morphology as morph

rng = np.random.default_rng(20261226)
X, Y, Z = 11, 9, 6
# Smoothed noise with a few isolated bright and dark voxels, so the top-hats have something to find.
noise = ndi.gaussian_filter(rng.normal(size=(Z, Y, X)), sigma=1.0)
volume = np.round((noise - noise.min()) / np.ptp(noise) * 40000 + 5000).astype(np.uint16)
for _ in range(6):
    z, y, x = rng.integers(0, Z), rng.integers(0, Y), rng.integers(0, X)
    volume[z, y, x] = 65535 if rng.random() < 0.5 else 0

zz, yy, xx = np.mgrid[-2:3, -2:3, -3:4]
footprints = {
    "cube": np.ones((3, 3, 3), dtype=bool),
    "cross": ndi.generate_binary_structure(3, 1),
    "ellipsoid": (xx / 3.0) ** 2 + (yy / 2.0) ** 2 + (zz / 2.0) ** 2 <= 1.0,
    "plane8": np.pad(np.ones((1, 3, 3), dtype=bool), ((1, 1), (0, 0), (0, 0))),
}


def line(a):
    return " ".join(str(int(v)) for v in a.ravel())


print(f"size {X} {Y} {Z}")
print("input")
print(line(volume))
for name, fp in footprints.items():
    cz, cy, cx = (s // 2 for s in fp.shape)
    offsets = [(x - cx, y - cy, z - cz) for z, y, x in zip(*np.nonzero(fp))]
    print(f"footprint {name} {len(offsets)}")
    print(" ".join(f"{dx} {dy} {dz}" for dx, dy, dz in offsets))
    print("dilation")
    print(line(ndi.grey_dilation(volume, footprint=fp, mode="nearest")))
    print("erosion")
    print(line(ndi.grey_erosion(volume, footprint=fp, mode="nearest")))
    print("white_tophat")
    print(line(morph.white_tophat(volume, fp)))
    print("black_tophat")
    print(line(morph.black_tophat(volume, fp)))
