#!/usr/bin/python3
"""Times skimage.segmentation.watershed with markers on the volume of bench_watershed_meyer
(512 x 512 x 100, 16-bit, 10^3 markers on a grid) at connectivity 1 and 3 (6 and 26 neighbours)
and, with --bench, runs that program and prints both side by side. Needs python3-skimage. Times
are the best of --repeat runs, in milliseconds.

  bench/bench_watershed_meyer_skimage.py --bench build/bench/bin/bench_watershed_meyer
"""
import argparse
import os
import sys
import time

import numpy as np
from skimage.segmentation import watershed

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_watershed_lin_skimage import time_bench  # noqa: E402

W, H, D = 512, 512, 100
CONNECTIVITIES = {6: 1, 26: 3}


def volume():
    z, y, x = np.meshgrid(np.arange(D), np.arange(H), np.arange(W), indexing="ij")
    s = np.sin(0.09 * x + 0.5 * np.sin(0.04 * y)) * np.cos(0.07 * y) * np.sin(0.2 * z + 0.5)
    xu, yu, zu = (a.astype(np.uint32) for a in (x, y, z))
    noise = ((xu * np.uint32(2654435761)) ^ (yu * np.uint32(40503)) ^
             (zu * np.uint32(2246822519))) >> np.uint32(7)
    return (np.rint(20000.0 * np.abs(s)) + (noise & np.uint32(1023))).astype(np.uint16)


def markers():
    m = np.zeros((D, H, W), np.int32)
    label = 0
    for k in range(10):
        for j in range(10):
            for i in range(10):
                label += 1
                m[5 + 10 * k, 25 + 51 * j, 25 + 51 * i] = label
    return m


def time_skimage(repeat):
    image, seeds = volume(), markers()
    times = {}
    for ours, theirs in CONNECTIVITIES.items():
        best = float("inf")
        for _ in range(repeat):
            start = time.perf_counter()
            watershed(image, seeds, connectivity=theirs)
            best = min(best, time.perf_counter() - start)
        times[ours] = best * 1e3
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", help="path of bench_watershed_meyer")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    peer = time_skimage(args.repeat)
    ours = time_bench(args.bench, args.repeat) if args.bench else {}
    print("%-12s %10s %14s %8s" % ("connectivity", "skimage ms", "WatershedMeyer", "ratio"))
    for conn, ms in peer.items():
        meyer = ours.get(("WatershedMeyer", conn), float("nan"))
        print("%-12d %10.0f %14.0f %8.1f" % (conn, ms, meyer, ms / meyer))


if __name__ == "__main__":
    main()
