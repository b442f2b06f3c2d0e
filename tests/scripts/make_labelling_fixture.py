#!/usr/bin/env python3
"""Reference connected components from scipy.ndimage and scikit-image for
tests/data/labelling_scipy.txt.

Run:  /usr/bin/python3 tests/scripts/make_labelling_fixture.py > tests/data/labelling_scipy.txt
(Debian: python3-scipy, python3-skimage). The output is committed so the suite does not need them.

Each case is a small seeded image with few grey levels and a connectivity (4 or 8 in a plane,
6, 18 or 26 in space). Every value, zero included, is labelled on its own with
scipy.ndimage.label, so the records cover all voxels as the library's full labellers do; the
foreground labelling comes from skimage.measure.label(background=0), which joins equal values.

Lines per case: "case NAME X Y Z CONNECTIVITY", "voxels" and the X*Y*Z values (x fastest),
"records N" and N lines "value x0 y0 z0 sx sy sz count" (sorted), "foreground" and the
skimage labels of the voxels.
"""
import numpy as np
import scipy.ndimage as ndi
import skimage.measure

CASES = [
    # name, (X, Y, Z), levels (a fraction: binary with that share of ones), connectivity, seed
    ("binary3d", (9, 7, 5), 2, 6, 1),
    ("sparse3d", (9, 7, 5), 0.15, 18, 1),
    ("sparse3d", (9, 7, 5), 0.15, 26, 1),
    ("grey3d", (8, 6, 4), 3, 6, 2),
    ("grey3d", (8, 6, 4), 3, 26, 2),
    ("binary2d", (15, 12, 1), 2, 4, 3),
    ("binary2d", (15, 12, 1), 2, 8, 3),
    ("grey2d", (11, 9, 1), 4, 4, 4),
    ("grey2d", (11, 9, 1), 4, 8, 4),
]

RANK = {4: 1, 8: 2, 6: 1, 18: 2, 26: 3}


def main():
    for name, (x, y, z), levels, conn, seed in CASES:
        rng = np.random.default_rng(seed)
        planar = z == 1
        shape = (y, x) if planar else (z, y, x)
        if levels < 1:
            img = (rng.random(size=shape) < levels).astype(np.uint8)
        else:
            img = rng.integers(0, levels, size=shape).astype(np.uint8)
        structure = ndi.generate_binary_structure(img.ndim, RANK[conn])
        records = []
        for v in np.unique(img):
            lab, n = ndi.label(img == v, structure=structure)
            counts = np.bincount(lab.ravel())
            for k, sl in enumerate(ndi.find_objects(lab), start=1):
                if planar:
                    sl = (slice(0, 1),) + sl
                zs, ys, xs = sl
                records.append((int(v), xs.start, ys.start, zs.start, xs.stop - xs.start,
                                ys.stop - ys.start, zs.stop - zs.start, int(counts[k])))
        records.sort()
        fg = skimage.measure.label(img, background=0, connectivity=RANK[conn])
        print(f"case {name} {x} {y} {z} {conn}")
        print("voxels")
        print(" ".join(str(int(v)) for v in img.ravel()))
        print(f"records {len(records)}")
        for r in records:
            print(" ".join(str(v) for v in r))
        print("foreground")
        print(" ".join(str(int(v)) for v in fg.ravel()))


if __name__ == "__main__":
    main()
