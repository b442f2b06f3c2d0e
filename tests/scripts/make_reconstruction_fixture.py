#!/usr/bin/env python3
"""Reference reconstruction, regional extrema, h-maxima and binary hole filling from
scikit-image and scipy for tests/data/reconstruction_skimage.txt.

Run:  /usr/bin/python3 tests/scripts/make_reconstruction_fixture.py > tests/data/reconstruction_skimage.txt
(Debian: python3-skimage, python3-scipy). The output is committed so the suite does not need them.

On a seeded 8-bit volume of smoothed noise with values 1..254 (no voxel at either end of the type,
where the library's extrema deliberately report nothing): skimage.morphology.reconstruction by
dilation of image - 20 (clipped at 0) and by erosion of image + 20 (clipped at 255), footprint of
connectivity 1; local_maxima / local_minima with connectivity 1 (faces) and 3 (all 26
neighbours); h_maxima with h = 15 and connectivity 1; and scipy.ndimage.binary_fill_holes (face
connectivity) of a thresholded volume and of its first slice.

Lines: "size X Y Z", then per result a name line and the X*Y*Z voxels (x fastest, then y, then
z) on one line; "holes_slice" has X*Y voxels. Binary results are 0 or 1.
"""
import numpy as np
import scipy.ndimage as ndi
from skimage import morphology as morph

rng = np.random.default_rng(20261227)
X, Y, Z = 13, 11, 5
noise = ndi.gaussian_filter(rng.normal(size=(Z, Y, X)), sigma=(0.8, 1.3, 1.3))
image = np.round((noise - noise.min()) / np.ptp(noise) * 253 + 1).astype(np.uint8)
face = ndi.generate_binary_structure(3, 1)

dil_marker = np.clip(image.astype(int) - 20, 0, 255).astype(np.uint8)
ero_marker = np.clip(image.astype(int) + 20, 0, 255).astype(np.uint8)
# Mostly foreground with small background pockets, several of them enclosed.
pockets = ndi.gaussian_filter(rng.normal(size=(Z, Y, X)), sigma=0.7)
binary = pockets / pockets.std() > -0.9

results = [
    ("input", image),
    ("reconstruction_dilation", morph.reconstruction(dil_marker, image, "dilation", face)),
    ("reconstruction_erosion", morph.reconstruction(ero_marker, image, "erosion", face)),
    ("local_maxima_1", morph.local_maxima(image, connectivity=1)),
    ("local_minima_1", morph.local_minima(image, connectivity=1)),
    ("local_maxima_3", morph.local_maxima(image, connectivity=3)),
    ("local_minima_3", morph.local_minima(image, connectivity=3)),
    ("h_maxima_15", morph.h_maxima(image, 15, face)),
    ("binary", binary),
    ("holes_volume", ndi.binary_fill_holes(binary)),
    ("holes_slice", ndi.binary_fill_holes(binary[0])),
]

print(f"size {X} {Y} {Z}")
for name, a in results:
    print(name)
    print(" ".join(str(int(v)) for v in np.asarray(a).ravel()))
