#!/usr/bin/python3
"""Times scipy.ndimage.median_filter on the task of bench_median: a 16-bit volume of a smooth
pattern with noise, a box of 3x3x3 and of 5x5x3 voxels (x and y radius 1 and 2, z radius 1) with
zeros outside (mode constant). The 3x3x3 box is also the median over nb3D_o26 inside the image.
Prints the median of several runs per case and, with --bench, bench_median's BM_BoxMedianU16 of
the same case beside it (best of its repetitions).

Then scipy.ndimage.rank_filter against BM_RankFilterU16 at a rank other than the median, on the
same volume at the sweep's sizes: the 3 x 3 window of a 512 x 512 and a 2048 x 2048 slice at rank
3 of 9, and the 3 x 3 x 3 box of 128 x 128 x 32 and 256 x 256 x 64 at rank 7 of 27 (scipy's ranks
count from 0), zeros outside; and the 3 x 3 x 3 box on the two slices at rank 7 of 27 against the
3 x 3 window at rank 2 of 9, the rank that 7 of 27 scales to on the nine values of a slice. Best
of 3, each of our cases in a process of its own, with the extra memory of one call.

  bench/bench_median_scipy.py --bench build/bench/bin/bench_median
"""
import argparse
import os
import sys
import time

from scipy import ndimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gbench_runs import best_ms  # noqa: E402
from bench_affine_scipy import volume  # noqa: E402  the same test volume as the affine timings
from peer_table import ours as ours_case, peer, print_rows  # noqa: E402


def ours_ms(bench, repeat):
    """BM_BoxMedianU16's best time per (x, y, z, r, rz)."""
    return {tuple(a[k] for k in ("x", "y", "z", "r", "rz")): ms
            for _, a, ms in best_ms(bench, "BM_BoxMedianU16", repeat)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", help="path of bench_median")
    parser.add_argument("--repeat", type=int, default=3, help="repetitions of bench_median")
    args = parser.parse_args()
    ours = ours_ms(args.bench, args.repeat) if args.bench else {}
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
            line = ("scipy %dx%dx%d r %d rz %d: %8.1f ms  %6.1f Mvoxel/s"
                    % (sx, sy, sz, r, rz, t * 1e3, sx * sy * sz / t / 1e6))
            mine = ours.get((sx, sy, sz, r, rz))
            if mine is not None:
                line += " | ormo %8.1f ms (%5.1fx faster than scipy)" % (mine, t * 1e3 / mine)
            print(line)
    rank_table(args.bench)


def rank_table(bench):
    rows = []
    slices = ((512, 512, 1), (2048, 2048, 1))
    for window, rank, peer_rank, sizes, work in ((9, 3, 3, slices, 16),
                                                 (27, 7, 2, slices, 16),
                                                 (27, 7, 7, ((128, 128, 32), (256, 256, 64)), 8)):
        cells = []
        for sx, sy, sz in sizes:
            vol = volume(sx, sy, sz)
            if sz == 1:
                vol = vol[0]
            case = f"BM_RankFilterU16/x:{sx}/y:{sy}/z:{sz}/window:{window}/rank:{rank}/"
            mine = ours_case(bench, case, 3) if bench else (float("nan"), float("nan"))
            theirs = peer(
                lambda: ndimage.rank_filter(vol, peer_rank - 1, size=3, mode="constant"), 3)
            cells.append((f"{sx}x{sy}" + (f"x{sz}" if sz > 1 else ""), mine, theirs))
        rows.append((f"rankFilter u16 {'3x3' if window == 9 else '3x3x3'} rank {rank}",
                     "rank_filter", cells, work))
    print_rows(rows)


if __name__ == "__main__":
    main()
