#!/usr/bin/python3
"""Times scipy.ndimage.distance_transform_cdt, 'chessboard' and 'taxicab', on the nuclei masks of
bench_distance_transform's BM_ChamferNuclei and BM_CityBlockNuclei and, with --bench, runs those
cases and prints both side by side: times, ratio ours / scipy, growth between the two sizes (time
per voxel at the larger size over that at the smaller) and the extra peak memory of one call.

Both sweep the same 26- and 6-neighbour half masks twice; scipy counts unit steps where ours
adds the Euclidean step lengths, which costs the same. The mask is the nuclei of
bench/nuclei_volume.py, the distance measured inside them. Single-threaded, best of --repeat.

  bench/bench_chamfer_scipy.py --bench build/release/bin/bench_distance_transform
"""
import argparse
import os
import subprocess
import sys

import numpy as np
from scipy import ndimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gbench_runs import best_ms, peer_best_ms  # noqa: E402
from nuclei_volume import nuclei  # noqa: E402
from peak_memory import extra_peak_bytes  # noqa: E402

SIZES = ((128, 128, 32, 25), (256, 256, 64, 201))
# Ours beside the metric of scipy that takes the same neighbours.
PAIRS = (("ChamferNuclei", "chessboard"), ("CityBlockNuclei", "taxicab"))


def extra_bytes(w, h, d, count, metric):
    """Extra peak memory of one call, in a fresh process whose large arrays glibc maps and
    unmaps one by one: otherwise it keeps the pages of earlier arrays and hands them out again
    unseen."""
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="131072")
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--extra",
                          *map(str, (w, h, d, count)), metric],
                         check=True, capture_output=True, text=True, env=env).stdout
    return int(out)


def time_scipy(repeat):
    times = {}
    for w, h, d, count in SIZES:
        mask = nuclei(w, h, d, count)[1] != 0
        for _, metric in PAIRS:
            def run():
                return ndimage.distance_transform_cdt(mask, metric=metric)
            times[(metric, w, h, d)] = (peer_best_ms(run, repeat),
                                        extra_bytes(w, h, d, count, metric))
    return times


def time_bench(program, repeat):
    times = {}
    for name, a, ms in best_ms(program, "BM_(Chamfer|CityBlock)Nuclei", repeat):
        times[(name[3:], a["w"], a["h"], a["d"])] = ms
    return times


def growth(times, key_of):
    """Time per voxel at the larger size over that at the smaller, or None."""
    (w0, h0, d0, _), (w1, h1, d1, _) = SIZES
    small, large = times.get(key_of(w0, h0, d0)), times.get(key_of(w1, h1, d1))
    if small is None or large is None:
        return None
    return (large / (w1 * h1 * d1)) / (small / (w0 * h0 * d0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bench", help="path of bench_distance_transform")
    parser.add_argument("--extra", nargs=5, metavar=("W", "H", "D", "COUNT", "METRIC"),
                        help="only print the extra peak bytes of one call")
    args = parser.parse_args()
    if args.extra:
        w, h, d, count = map(int, args.extra[:4])
        mask = nuclei(w, h, d, count)[1] != 0
        print(extra_peak_bytes(lambda: ndimage.distance_transform_cdt(mask, metric=args.extra[4])))
        return
    peer = time_scipy(args.repeat)
    ours = time_bench(args.bench, args.repeat) if args.bench else {}
    peer_ms = {k: v[0] for k, v in peer.items()}
    for name, metric in PAIRS:
        for w, h, d, _ in SIZES:
            ms, extra = peer[(metric, w, h, d)]
            line = f"{w}x{h}x{d} cdt {metric:10s} {ms:8.1f} ms, extra {extra / 2**20:6.1f} MB"
            mine = ours.get((name, w, h, d))
            if mine:
                line += f" | {name} {mine:7.1f} ms, ratio {mine / ms:4.2f}"
            print(line)
        g_peer = growth(peer_ms, lambda w, h, d, m=metric: (m, w, h, d))
        g_ours = growth(ours, lambda w, h, d, n=name: (n, w, h, d))
        line = f"growth cdt {metric}: {g_peer:4.2f}"
        if g_ours is not None:
            line += f" | {name}: {g_ours:4.2f}"
        print(line)


if __name__ == "__main__":
    main()
