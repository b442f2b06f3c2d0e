#!/usr/bin/env python3
"""Reference hysteresis results from scikit-image for tests/data/hysteresis_skimage.txt.

Run:  /usr/bin/python3 tests/scripts/make_hysteresis_fixture.py > tests/data/hysteresis_skimage.txt
(Debian: python3-skimage, python3-scipy). The output is committed so the suite does not need them.

skimage.filters.apply_hysteresis_threshold keeps voxels strictly above its thresholds and labels
with face connectivity. The library keeps voxels at or above its integer thresholds and connects
all 8 (in-slice) or 26 neighbours, so the script passes threshold - 0.5 and lets skimage's
labelling use the full 3x3 (x 3) structure. The in-slice variant is run slice by slice.

Lines: "size X Y Z", "thresholds LOW HIGH", then "input", "slices" and "volume", each followed by
the X*Y*Z voxels (x fastest, then y, then z) on one line; the results are 0 or 1.
"""
import numpy as np
import scipy.ndimage as ndi
import skimage.filters.thresholding as th


class FullConnectivity:
    """scipy.ndimage with label() connecting every neighbour of the 3**ndim block."""

    def __getattr__(self, name):
        return getattr(ndi, name)

    @staticmethod
    def label(mask):
        return ndi.label(mask, structure=np.ones((3,) * mask.ndim, dtype=bool))


th.ndi = FullConnectivity()

rng = np.random.default_rng(20261221)
X, Y, Z = 23, 17, 5
low, high = 150, 200
# Smoothed noise: ridges and blobs of every strength, so that weak runs meet strong voxels
# diagonally and across slices.
noise = ndi.gaussian_filter(rng.normal(size=(Z, Y, X)), sigma=(0.8, 1.2, 1.2))
volume = np.clip(np.round((noise - noise.min()) / np.ptp(noise) * 255), 0, 255).astype(np.uint8)

slices = np.stack([th.apply_hysteresis_threshold(volume[z], low - 0.5, high - 0.5)
                   for z in range(Z)])
whole = th.apply_hysteresis_threshold(volume, low - 0.5, high - 0.5)


def line(a):
    return " ".join(str(int(v)) for v in a.ravel())


print(f"size {X} {Y} {Z}")
print(f"thresholds {low} {high}")
print("input")
print(line(volume))
print("slices")
print(line(slices))
print("volume")
print(line(whole))
