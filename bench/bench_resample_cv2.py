#!/usr/bin/python3
"""Times cv2.resize with INTER_LANCZOS4 (single-threaded) on the task of bench_resample's
BM_LanczosResample2D and, with --bench, runs that case and prints ours beside OpenCV: the 16-bit
nuclei-like images of 512x512 and 2048x2048 enlarged by 1.5 on both axes (768 and 3072 pixels a
side). Best of --repeat runs.

  bench/bench_resample_cv2.py --bench build/release/bin/bench_resample
"""
import argparse
import os
import sys

import cv2

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nuclei_volume import nuclei  # noqa: E402
from peer_rows import our_cases, peer_case, print_rows  # noqa: E402

SIZES = ((512, 88), (2048, 1372))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bench", help="path of bench_resample")
    args = parser.parse_args()
    cv2.setNumThreads(1)
    peers = {}
    for side, count in SIZES:
        img = nuclei(side, side, 1, count)[0]
        new = int(side * 1.5 + 0.5)
        peers[side] = peer_case(
            lambda: cv2.resize(img, (new, new), interpolation=cv2.INTER_LANCZOS4), args.repeat)
    ours = our_cases(args.bench, "BM_LanczosResample2D", args.repeat) if args.bench else {}
    print_rows([("lanczos_resample 2D x1.5", f"{side}x{side}",
                 ours.get(f"BM_LanczosResample2D/side:{side}"), "cv2.resize(INTER_LANCZOS4)",
                 peers[side]) for side, _ in SIZES])


if __name__ == "__main__":
    main()
