#!/usr/bin/python3
"""Times scipy.ndimage.distance_transform_edt on the inputs of bench_distance_transform and,
with --bench, runs that program's FastSaito and HybridSaito cases and prints both side by side.

Same sizes, feature densities and resolutions ((rxy, rxy, 0.5) voxels per micron, rxy = 2 for
every case and rxy = 1 for 1% features as well); scipy's distances squared are what FastSaito
computes, the squaring itself is left out of scipy's time. Needs python3-scipy. Times are the
best of --repeat runs.

  bench/bench_distance_transform_scipy.py --bench build/release/bin/bench_distance_transform
"""
import argparse
import os
import sys
import time

import numpy as np
from scipy import ndimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gbench_runs import best_ms  # noqa: E402

SIZES = ((256, 256, 64), (512, 512, 100))
# (percent of features, rxy): the resolution is (rxy, rxy, 0.5) voxels per micron along x, y, z.
CASES = ((1, 2), (50, 2), (1, 1))


def time_scipy(repeat):
    rng = np.random.default_rng(12345)
    times = {}
    for percent, rxy in CASES:
        for w, h, d in SIZES:
            # numpy axes run z, y, x; scipy measures the distance of non-zero voxels to zeros.
            background = ~(rng.random((d, h, w)) < percent / 100.0)
            sampling = (1.0 / np.array([rxy, rxy, 0.5]))[::-1]
            best = float("inf")
            for _ in range(repeat):
                start = time.perf_counter()
                dist = ndimage.distance_transform_edt(background, sampling=sampling)
                best = min(best, time.perf_counter() - start)
                del dist
            times[(w, h, d, percent, rxy)] = best * 1e3
    return times


def time_bench(program, repeat):
    times = {}
    for name, a, ms in best_ms(program, "BM_(FastSaito|HybridSaito)", repeat):
        times[(name[3:], a["w"], a["h"], a["d"], a["percent"], a["rxy"])] = ms
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bench", help="path of bench_distance_transform")
    args = parser.parse_args()
    scipy_ms = time_scipy(args.repeat)
    ours = time_bench(args.bench, args.repeat) if args.bench else {}
    for (w, h, d, percent, rxy), ms in scipy_ms.items():
        line = f"{w}x{h}x{d} {percent:2d}% res ({rxy},{rxy},0.5): scipy {ms:8.1f} ms"
        for name in ("FastSaito", "HybridSaito4", "HybridSaito8"):
            mine = ours.get((name, w, h, d, percent, rxy))
            if mine:
                line += f" | {name} {mine:7.1f} ms ({ms / mine:4.1f}x)"
        print(line)


if __name__ == "__main__":
    main()
