#!/usr/bin/python3
"""Times scipy.ndimage.gaussian_filter (mode 'nearest', float32) on the task of bench_gauss_iir:
the same smooth noisy float volumes, sigma 2 and 8 voxels on every axis. Prints the median of
several runs per case."""
import time

import numpy as np
from scipy import ndimage


def volume(sx, sy, sz):
    z, y, x = np.meshgrid(np.arange(sz), np.arange(sy), np.arange(sx), indexing="ij")
    rng = np.random.default_rng(7)
    v = 1000.0 + 600.0 * np.sin(x / 7.0) * np.cos(y / 11.0 + z / 5.0) + rng.normal(0, 40, x.shape)
    return v.astype(np.float32)


def main():
    for sx, sy, sz in ((256, 256, 64), (512, 512, 100)):
        vol = volume(sx, sy, sz)
        for sigma in (2.0, 8.0):
            times = []
            for _ in range(5):
                t0 = time.perf_counter()
                ndimage.gaussian_filter(vol, sigma, mode="nearest", output=np.float32)
                times.append(time.perf_counter() - t0)
            t = sorted(times)[len(times) // 2]
            print("scipy %dx%dx%d sigma %g: %8.1f ms  %6.1f Mvoxel/s"
                  % (sx, sy, sz, sigma, t * 1e3, sx * sy * sz / t / 1e6))


if __name__ == "__main__":
    main()
