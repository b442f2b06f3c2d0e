#!/usr/bin/python3
"""Times scipy.ndimage.affine_transform on the task of bench_affine and, with --bench, runs that
program's cases and prints ours beside scipy with the ratio.

A 16-bit volume rotated about its centre by 15 degrees about z and 5 about x, orders 1 and 3,
mirror mode, the same inverse matrix in z, y, x order. Times are the best of --repeat runs.

  bench/bench_affine_scipy.py --bench build/bench/bin/bench_affine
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
ORDERS = (1, 3)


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


def time_scipy(sizes, repeat):
    b = np.linalg.inv(rotation())
    times = {}
    for sx, sy, sz in sizes:
        vol = volume(sx, sy, sz)
        centre = np.array([(sx - 1) / 2.0, (sy - 1) / 2.0, (sz - 1) / 2.0])
        offset = centre - b @ centre  # x, y, z
        for order in ORDERS:
            best = float("inf")
            for _ in range(repeat):
                start = time.perf_counter()
                ndimage.affine_transform(vol, b[::-1, ::-1], offset=offset[::-1], order=order,
                                         mode="mirror", output=np.uint16)
                best = min(best, time.perf_counter() - start)
            times[(sx, sy, sz, order)] = best * 1e3
    return times


def time_bench(program, sizes, repeat):
    cases = "|".join(f"x:{sx}/y:{sy}/z:{sz}/" for sx, sy, sz in sizes)
    times = {}
    for _, a, ms in best_ms(program, f"BM_AffineRotationU16/({cases})", repeat):
        times[(a["x"], a["y"], a["z"], a["degree"])] = ms
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bench", help="path of bench_affine")
    parser.add_argument("--small", action="store_true", help="only the 256 x 256 x 64 volume")
    args = parser.parse_args()
    sizes = SIZES[:1] if args.small else SIZES
    scipy_ms = time_scipy(sizes, args.repeat)
    ours = time_bench(args.bench, sizes, args.repeat) if args.bench else {}
    for (sx, sy, sz, order), ms in scipy_ms.items():
        line = f"{sx}x{sy}x{sz} order {order}: scipy {ms:8.1f} ms"
        mine = ours.get((sx, sy, sz, order))
        if mine:
            line += f" | AffineTransform {mine:7.1f} ms ({ms / mine:4.1f}x)"
        print(line)


if __name__ == "__main__":
    main()
