#!/usr/bin/python3
"""Writes tests/data/affine_scipy.txt: a random volume, a forward affine matrix in voxels (x, y, z
order) with an origin, and scipy.ndimage.affine_transform of the volume for orders 0 to 5 in
mirror mode, NaN where the source position lies outside [-0.5, size - 0.5) or so close to a
rounding boundary that nearest-neighbour sampling is ambiguous.

The forward model is q - origin = A (s - origin) + t, so the source of output q is
s = B (q - origin - t) + origin with B = inverse(A); scipy takes the same map in z, y, x order.

Usage: make_affine_fixture.py [output path]
"""
import os
import sys

import numpy as np
from scipy import ndimage

SIZE_X, SIZE_Y, SIZE_Z = 11, 9, 7
ORIGIN = np.array([4.3, 3.6, 2.8])  # x, y, z


def forward_matrix():
    ax, az = np.deg2rad(17.0), np.deg2rad(-23.0)
    rz = np.array([[np.cos(az), -np.sin(az), 0.0], [np.sin(az), np.cos(az), 0.0], [0.0, 0.0, 1.0]])
    rx = np.array([[1.0, 0.0, 0.0], [0.0, np.cos(ax), -np.sin(ax)], [0.0, np.sin(ax), np.cos(ax)]])
    scale_shear = np.array([[1.1, 0.15, 0.0], [0.0, 0.9, 0.05], [0.0, 0.0, 1.2]])
    m = np.eye(4)
    m[:3, :3] = rz @ rx @ scale_shear
    m[:3, 3] = [0.37, -0.52, 0.21]
    return m


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "data", "affine_scipy.txt")
    rng = np.random.default_rng(20261221)
    volume = rng.integers(0, 256, size=(SIZE_Z, SIZE_Y, SIZE_X)).astype(np.float64)  # z, y, x
    m = forward_matrix()
    b = np.linalg.inv(m[:3, :3])
    offset_xyz = ORIGIN - b @ (ORIGIN + m[:3, 3])
    b_zyx = b[::-1, ::-1]
    offset_zyx = offset_xyz[::-1]

    zz, yy, xx = np.meshgrid(np.arange(SIZE_Z), np.arange(SIZE_Y), np.arange(SIZE_X), indexing="ij")
    q = np.stack([xx, yy, zz]).reshape(3, -1).astype(np.float64)
    s = b @ q + offset_xyz[:, None]
    size = np.array([SIZE_X, SIZE_Y, SIZE_Z], dtype=np.float64)[:, None]
    margin = 1e-6
    inside = np.all((s >= -0.5 + margin) & (s < size - 0.5 - margin), axis=0)
    frac = (s + 0.5) - np.floor(s + 0.5)
    unambiguous = np.all((frac > margin) & (frac < 1.0 - margin), axis=0)
    keep = inside & unambiguous

    with open(out_path, "w") as f:
        f.write("# scipy %s, made by tests/scripts/make_affine_fixture.py\n" % __import__("scipy").__version__)
        f.write("size %d %d %d\n" % (SIZE_X, SIZE_Y, SIZE_Z))
        f.write("origin %.17g %.17g %.17g\n" % tuple(ORIGIN))
        f.write("matrix " + " ".join("%.17g" % v for v in m.reshape(-1)) + "\n")
        f.write("input " + " ".join("%d" % v for v in volume.reshape(-1)) + "\n")
        for order in range(6):
            res = ndimage.affine_transform(volume, b_zyx, offset=offset_zyx, order=order,
                                           mode="mirror", output=np.float64).reshape(-1)
            res = np.where(keep, res, np.nan)
            f.write("order %d " % order + " ".join("nan" if np.isnan(v) else "%.9g" % v for v in res) + "\n")
    print("kept %d of %d voxels" % (keep.sum(), keep.size))


if __name__ == "__main__":
    main()
