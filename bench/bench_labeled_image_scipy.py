#!/usr/bin/python3
"""Peer timings for bench_labeled_image and, with --bench, that program's cases beside them with
the ratio.

Sparse cubes: 512x512x100 with 10^4 cubic blobs (side 3 to 7), scipy.ndimage.label and
skimage.measure.label. Blobby masks: smoothed noise cut at its 70th percentile, 256x256x64 and
512x512x100; CreateForegroundRegionsFF is set against label(mask), CreateRegions (which labels the
background too) against label(mask) plus label(~mask). Face (6) and full (26) connectivity. Times
are the best of --repeat runs.

  bench/bench_labeled_image_scipy.py --bench build/release/bin/bench_labeled_image
"""
import argparse
import os
import sys
import time

from scipy import ndimage
import skimage.measure

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blob_volume import blob_volume, smooth_noise_mask  # noqa: E402
from gbench_runs import best_ms  # noqa: E402

SIZES = ((256, 256, 64), (512, 512, 100))
CONNECTIVITY = ((6, 1), (26, 3))


def best_of(f, repeat):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        n = f()
        best = min(best, time.perf_counter() - t)
    return best * 1e3, n


def sparse_cubes(repeat):
    v = blob_volume()
    for conn, rank in CONNECTIVITY:
        structure = ndimage.generate_binary_structure(3, rank)
        t, n = best_of(lambda: ndimage.label(v, structure=structure)[1], repeat)
        print(f"cubes nb{conn}: scipy.ndimage.label {t:.1f} ms, {n} components")
        t, n = best_of(lambda: skimage.measure.label(v, background=0, connectivity=rank).max(),
                       repeat)
        print(f"cubes nb{conn}: skimage.measure.label {t:.1f} ms, {n} components")


def blobby(sizes, repeat):
    """{(x, y, z, nb): (foreground ms, foreground count, both ms, both count)}"""
    out = {}
    for sx, sy, sz in sizes:
        v = smooth_noise_mask(sx, sy, sz)
        for conn, rank in CONNECTIVITY:
            s = ndimage.generate_binary_structure(3, rank)
            fg, n_fg = best_of(lambda: ndimage.label(v, structure=s)[1], repeat)
            both, n_both = best_of(
                lambda: ndimage.label(v, structure=s)[1] + ndimage.label(~v, structure=s)[1],
                repeat)
            out[(sx, sy, sz, conn)] = (fg, n_fg, both, n_both)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bench", help="path of bench_labeled_image")
    parser.add_argument("--small", action="store_true", help="only the 256 x 256 x 64 mask")
    args = parser.parse_args()
    sizes = SIZES[:1] if args.small else SIZES
    if not args.small:
        sparse_cubes(args.repeat)
    peers = blobby(sizes, args.repeat)
    ours = {}
    if args.bench:
        for name, a, ms in best_ms(args.bench, "Blobby", args.repeat):
            ours[(name, a["x"], a["y"], a["z"], a["nb"])] = ms
    for (sx, sy, sz, conn), (fg, n_fg, both, n_both) in peers.items():
        for name, peer, n, what in (
                ("BM_CreateForegroundRegionsFFBlobby", fg, n_fg, "label(fg)"),
                ("BM_CreateRegionsBlobby", both, n_both, "label(fg)+label(~fg)")):
            line = (f"blobby {sx}x{sy}x{sz} nb{conn}: scipy {what} {peer:7.1f} ms "
                    f"({n} components)")
            mine = ours.get((name, sx, sy, sz, conn))
            if mine:
                line += f" | {name[3:-6]} {mine:6.1f} ms ({peer / mine:4.1f}x)"
            print(line)


if __name__ == "__main__":
    main()
