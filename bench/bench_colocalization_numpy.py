#!/usr/bin/python3
"""Times numpy on the task of bench_colocalization's BM_MandersC and, with --bench, runs that case
and prints ours beside numpy: Manders' coefficient of the nuclei-like channel against the shared
16-bit volume with threshold 1000: the first channel's sum where the second exceeds the threshold
over its whole sum, as a scientist writes it (numpy sums the 16-bit values in 64-bit integers).
Sizes 128x128x32 and 256x256x64; best of --repeat runs.

  bench/bench_colocalization_numpy.py --bench build/release/bin/bench_colocalization
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_affine_scipy import volume  # noqa: E402
from nuclei_volume import nuclei  # noqa: E402
from peer_rows import our_cases, peer_case, print_rows  # noqa: E402

SIZES = ((128, 128, 32, 25), (256, 256, 64, 201))
THRESHOLD = 1000


def manders(a, b, t):
    return a[b > t].sum() / a.sum()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bench", help="path of bench_colocalization")
    args = parser.parse_args()
    peers = {}
    for sx, sy, sz, count in SIZES:
        a = nuclei(sx, sy, sz, count)[0]
        b = volume(sx, sy, sz)
        peers[sx] = peer_case(lambda: manders(a, b, THRESHOLD), args.repeat)
    ours = our_cases(args.bench, "BM_MandersC/", args.repeat) if args.bench else {}
    print_rows([("MandersC", f"{sx}x{sy}x{sz}", ours.get(f"BM_MandersC/x:{sx}/y:{sy}/z:{sz}"),
                 "a[b > t].sum() / a.sum()", peers[sx]) for sx, sy, sz, _ in SIZES])


if __name__ == "__main__":
    main()
