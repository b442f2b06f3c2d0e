#!/usr/bin/env python3
"""Reference two-phase segmentations from scikit-image for tests/data/fls_region_skimage.txt.

Run:  /usr/bin/python3 tests/scripts/make_fls_region_fixture.py > tests/data/fls_region_skimage.txt
(Debian: python3-skimage). The output is committed so the suite does not need scikit-image.

A noisy two-level 8-bit image (an ellipse in 2D, a ball of radius 14 in 3D, levels 64 and 192,
Gaussian noise of deviation 28) is segmented by skimage.segmentation.morphological_chan_vese from a centred box
that overlaps the object only in part.

Per case: "case 2d|3d X Y Z", then "image", "init" and "result", each followed by the X*Y*Z
voxels (x fastest, then y, then z) on one line; init and result are 0 or 1.
"""
import numpy as np
from skimage.segmentation import morphological_chan_vese

SIGMA = 28.0
rng = np.random.default_rng(20261226)


def case(name, shape, inside):
    zz, yy, xx = np.indices(shape)
    truth = inside(xx, yy, zz)
    image = np.where(truth, 192.0, 64.0) + rng.normal(scale=SIGMA, size=shape)
    image = np.clip(np.round(image), 0, 255).astype(np.uint8)
    init = np.zeros(shape, dtype=np.uint8)
    box = tuple(slice(s // 4, s - s // 4) if s > 1 else slice(0, 1) for s in shape)
    init[box] = 1
    if shape[0] == 1:
        result = morphological_chan_vese(image[0].astype(float), 80, init_level_set=init[0],
                                         smoothing=1)[None]
    else:
        result = morphological_chan_vese(image.astype(float), 80, init_level_set=init,
                                         smoothing=1)
    z, y, x = shape
    print(f"case {name} {x} {y} {z}")
    for title, a in (("image", image), ("init", init), ("result", result)):
        print(title)
        print(" ".join(str(int(v)) for v in a.ravel()))


case("2d", (1, 48, 56),
     lambda x, y, z: ((x - 25.0) / 18) ** 2 + ((y - 26.0) / 13) ** 2 <= 1)
# Radius 14: the one-voxel boundary layer stays a small part of the ball.
case("3d", (32, 32, 32),
     lambda x, y, z: (x - 15.0) ** 2 + (y - 16.5) ** 2 + (z - 15.5) ** 2 <= 196)
