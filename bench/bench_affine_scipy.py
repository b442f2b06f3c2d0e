#!/usr/bin/python3
"""Times scipy.ndimage.affine_transform on the task of bench_affine: a 16-bit volume rotated
about its centre by 15 degrees about z and 5 about x, orders 1 and 3, mirror mode, the same
inverse matrix in z, y, x order. Prints the median of several runs per case."""
import time

import numpy as np
from scipy import ndimage


def volume(sx, sy, sz):
    z, y, x = np.meshgrid(np.arange(sz), np.arange(sy), np.arange(sx), indexing="ij")
    rng = np.random.default_rng(11)
    v = 1000.0 + 600.0 * np.sin(x / 7.0) * np.cos(y / 11.0 + z / 5.0) + rng.normal(0, 40, x.shape)
    return np.maximum(v, 0).astype(np.uint16)


def rotation():
    az, ax = np.deg2rad(15.0), np.deg2rad(5.0)
    rz = np.array([[np.cos(az), -np.sin(az), 0], [np.sin(az), np.cos(az), 0], [0, 0, 1]])
    rx = np.array([[1, 0, 0], [0, np.cos(ax), -np.sin(ax)], [0, np.sin(ax), np.cos(ax)]])
    return rz @ rx


def main():
    a = rotation()
    b = np.linalg.inv(a)
    for sx, sy, sz in ((256, 256, 64), (512, 512, 100)):
        vol = volume(sx, sy, sz)
        centre = np.array([(sx - 1) / 2.0, (sy - 1) / 2.0, (sz - 1) / 2.0])
        offset = centre - b @ centre  # x, y, z
        for order in (1, 3):
            times = []
            for _ in range(5 if sz < 100 else 3):
                t0 = time.perf_counter()
                ndimage.affine_transform(vol, b[::-1, ::-1], offset=offset[::-1], order=order,
                                         mode="mirror", output=np.uint16)
                times.append(time.perf_counter() - t0)
            t = sorted(times)[len(times) // 2]
            print("scipy %dx%dx%d order %d: %8.1f ms  %6.1f Mvoxel/s"
                  % (sx, sy, sz, order, t * 1e3, sx * sy * sz / t / 1e6))


if __name__ == "__main__":
    main()
