#!/usr/bin/env python3
"""Reference component statistics from skimage.measure.regionprops for
tests/data/regionprops_skimage.txt.

Run:  /usr/bin/python3 tests/scripts/make_regionprops_fixture.py > tests/data/regionprops_skimage.txt
(Debian: python3-skimage). The output is committed so the suite does not need scikit-image.

Each case: a seeded label image (the connected parts, 26- or 8-connected, of thresholded smooth
noise, numbered in raster order), an 8-bit intensity image for the weighted centroid and a
float intensity image for the range. Lines: "case X Y Z N", "labels", "grey", "float" each
followed by the X*Y*Z voxels (x fastest), then N lines "label cx cy cz wx wy wz min max" with
the centroid and weighted centroid in voxels (x, y, z order).
"""
import numpy as np
import scipy.ndimage as ndi
import skimage.measure

CASES = [((13, 11, 7), 1), ((17, 15, 1), 2), ((9, 12, 5), 3)]


def main():
    for (x, y, z), seed in CASES:
        rng = np.random.default_rng(seed)
        shape = (z, y, x)
        noise = ndi.gaussian_filter(rng.random(shape), 1.0)
        mask = noise > np.quantile(noise, 0.7)
        if z == 1:
            labels = skimage.measure.label(mask[0], connectivity=2)[None]
        else:
            labels = skimage.measure.label(mask, connectivity=3)
        grey = rng.integers(0, 256, size=shape).astype(np.uint8)
        grey[rng.random(shape) < 0.2] = 0
        flt = (rng.standard_normal(shape) * 50).astype(np.float32)
        print(f"case {x} {y} {z} {labels.max()}")
        for name, img in (("labels", labels), ("grey", grey)):
            print(name)
            print(" ".join(str(int(v)) for v in img.ravel()))
        print("float")
        print(" ".join(f"{v:.9g}" for v in flt.ravel()))
        sq = (lambda a: a[0]) if z == 1 else (lambda a: a)
        pg = skimage.measure.regionprops(sq(labels), intensity_image=sq(grey).astype(float))
        pf = skimage.measure.regionprops(sq(labels), intensity_image=sq(flt))
        for a, b in zip(pg, pf):
            c = list(a.centroid)[::-1] + ([0.0] if z == 1 else [])
            w = list(a.weighted_centroid)[::-1] + ([0.0] if z == 1 else [])
            print(a.label, " ".join(f"{v:.9g}" for v in c + w),
                  f"{b.min_intensity:.9g} {b.max_intensity:.9g}")


if __name__ == "__main__":
    main()
