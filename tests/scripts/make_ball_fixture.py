#!/usr/bin/env python3
"""Reference ball dilation and erosion from scipy's exact Euclidean distance transform for
tests/data/ball_scipy.txt.

Run:  /usr/bin/python3 tests/scripts/make_ball_fixture.py > tests/data/ball_scipy.txt
(Debian: python3-scipy). The output is committed so the suite does not need it.

A seeded binary volume of blobs with an anisotropic resolution of (1, 1, 0.5) voxels per micron
(voxel spacing 1, 1 and 2 microns along x, y, z). The dilation by a ball of radius r is
distance_transform_edt(~binary, sampling=1/res) <= r (the distance to the nearest object voxel),
the erosion distance_transform_edt(binary, sampling=1/res) >= r; only voxels inside the image
count in both, as in the library. Squared distances are compared with r * r in float32 as the
library does.

Lines: "size X Y Z", "resolution RX RY RZ", "input" and the voxels (x fastest, then y, then z,
0 or 1); then per radius "dilation R" / "erosion R" followed by the voxels.
"""
import numpy as np
import scipy.ndimage as ndi

rng = np.random.default_rng(20261228)
X, Y, Z = 17, 14, 6
res = (1.0, 1.0, 0.5)  # voxels per micron, x, y, z
sampling = (1 / res[2], 1 / res[1], 1 / res[0])  # z, y, x
noise = ndi.gaussian_filter(rng.normal(size=(Z, Y, X)), sigma=(0.6, 1.5, 1.5))
binary = noise / noise.std() > 0.7


def line(a):
    return " ".join(str(int(v)) for v in a.ravel())


print(f"size {X} {Y} {Z}")
print("resolution %g %g %g" % res)
print("input")
print(line(binary))
for r in (1.0, 2.0, 2.5, 3.2):
    rr = np.float32(r) * np.float32(r)
    outside = ndi.distance_transform_edt(~binary, sampling=sampling).astype(np.float64) ** 2
    inside = ndi.distance_transform_edt(binary, sampling=sampling).astype(np.float64) ** 2
    print(f"dilation {r}")
    print(line(outside.astype(np.float32) <= rr))
    print(f"erosion {r}")
    print(line(inside.astype(np.float32) >= rr))
