#!/usr/bin/python3
"""Times scipy.ndimage.grey_dilation / grey_erosion (mode 'nearest', the same result as counting
only in-image neighbours for these symmetric footprints) on the task of bench_morphology: a 16-bit
volume of a smooth pattern with noise, footprints the 3x3x3 cube, the 6-neighbourhood with centre
and the ellipsoid of radii 3, 3, 2. Prints the median of several runs per case; with the path of
the bench_morphology program as argument it runs that program right after, so both are measured
side by side in one run."""
import os
import subprocess
import sys
import time

import numpy as np
from scipy import ndimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_affine_scipy import volume  # noqa: E402  the same test volume as the other timings


def footprints():
    z, y, x = np.mgrid[-2:3, -3:4, -3:4]
    return (("cube", np.ones((3, 3, 3), dtype=bool)),
            ("cross", ndimage.generate_binary_structure(3, 1)),
            ("ellipsoid", (x / 3.0) ** 2 + (y / 3.0) ** 2 + (z / 2.0) ** 2 <= 1.0))


def main():
    for sx, sy, sz in ((256, 256, 64), (512, 512, 100)):
        vol = volume(sx, sy, sz)
        for name, fp in footprints():
            for op in (ndimage.grey_dilation, ndimage.grey_erosion):
                times = []
                for _ in range(3):
                    t0 = time.perf_counter()
                    op(vol, footprint=fp, mode="nearest")
                    times.append(time.perf_counter() - t0)
                t = sorted(times)[len(times) // 2]
                print("scipy %-13s %dx%dx%d %-9s (%2d offsets): %8.1f ms"
                      % (op.__name__, sx, sy, sz, name, fp.sum(), t * 1e3))
    if len(sys.argv) > 1:
        subprocess.run([sys.argv[1], "--benchmark_min_time=0.5"], check=True)


if __name__ == "__main__":
    main()
