#!/usr/bin/python3
"""Times skimage.morphology.reconstruction (method 'dilation', footprint of connectivity 1, the
face connectivity of the library's reconstructions) on the task of
bench_morphology_reconstruction: a 16-bit volume of a smooth pattern with noise as the mask and
the mask - 20 (clipped at 0) as the marker. Prints the median of a few runs per size; with the path
of the bench_morphology_reconstruction program as argument it runs that program right after, so
both are measured side by side in one run."""
import os
import subprocess
import sys
import time

import numpy as np
from scipy import ndimage
from skimage.morphology import reconstruction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_affine_scipy import volume  # noqa: E402  the same test volume as the other timings


def main():
    face = ndimage.generate_binary_structure(3, 1)
    for sx, sy, sz in ((256, 256, 64), (512, 512, 100)):
        mask = volume(sx, sy, sz)
        marker = np.clip(mask.astype(np.int32) - 20, 0, None).astype(np.uint16)
        times = []
        for _ in range(3):
            t0 = time.perf_counter()
            reconstruction(marker, mask, method="dilation", footprint=face)
            times.append(time.perf_counter() - t0)
        t = sorted(times)[len(times) // 2]
        print("skimage reconstruction %dx%dx%d: %8.1f ms" % (sx, sy, sz, t * 1e3))
    if len(sys.argv) > 1:
        subprocess.run([sys.argv[1], "--benchmark_min_time=0.5"], check=True)


if __name__ == "__main__":
    main()
