#!/usr/bin/python3
"""Times scipy.ndimage.median_filter on the task of bench_median: a 16-bit volume of a smooth
pattern with noise, a box of 3x3x3 and of 5x5x3 voxels (x and y radius 1 and 2, z radius 1) with
zeros outside (mode constant). The 3x3x3 box is also the median over nb3D_o26 inside the image.
Prints the median of several runs per case."""
import os
import sys
import time

from scipy import ndimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_affine_scipy import volume  # noqa: E402  the same test volume as the affine timings


def main():
    for sx, sy, sz in ((256, 256, 64), (512, 512, 100)):
        vol = volume(sx, sy, sz)
        for r, rz in ((1, 1), (2, 1)):
            size = (2 * rz + 1, 2 * r + 1, 2 * r + 1)  # z, y, x
            times = []
            for _ in range(5 if sz < 100 else 3):
                t0 = time.perf_counter()
                ndimage.median_filter(vol, size=size, mode="constant", cval=0)
                times.append(time.perf_counter() - t0)
            t = sorted(times)[len(times) // 2]
            print("scipy %dx%dx%d r %d rz %d: %8.1f ms  %6.1f Mvoxel/s"
                  % (sx, sy, sz, r, rz, t * 1e3, sx * sy * sz / t / 1e6))


if __name__ == "__main__":
    main()
