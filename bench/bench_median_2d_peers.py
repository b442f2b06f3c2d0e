#!/usr/bin/python3
"""Times the 3 x 3 median of a 2048 x 2048 8-bit slice (the content of bench_median: a smooth
pattern with noise, divided by 8) with cv2.medianBlur(ksize=3) and
scipy.ndimage.median_filter(size=3, mode='constant'), and, with --bench, bench_median's
BM_BoxMedian2D (8 and 16 bits), printing them side by side. Needs python3-opencv and scipy.

  bench/bench_median_2d_peers.py --bench build/bench/bin/bench_median
"""
import argparse
import json
import os
import subprocess
import sys

import cv2
import numpy as np
from scipy import ndimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gbench_runs import peer_best_ms  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--bench", help="path of bench_median")
    args = parser.parse_args()
    cv2.setNumThreads(1)
    y, x = np.mgrid[0:2048, 0:2048]
    rng = np.random.default_rng(11)
    v = 1000 + 600 * np.sin(x / 7.0) * np.cos(y / 11.0) + rng.normal(0, 40, x.shape)
    img = (np.maximum(v, 0).astype(np.uint16) // 8).astype(np.uint8)
    opencv = peer_best_ms(lambda: cv2.medianBlur(img, 3), args.repeat)
    scipy = peer_best_ms(lambda: ndimage.median_filter(img, size=3, mode="constant"), args.repeat)
    line = f"2048x2048 uint8 3x3: OpenCV {opencv:7.2f} ms | scipy {scipy:7.1f} ms"
    if args.bench:
        out = subprocess.run([args.bench, "--benchmark_filter=BM_BoxMedian2D",
                              "--benchmark_format=json", f"--benchmark_repetitions={args.repeat}"],
                             check=True, capture_output=True, text=True).stdout
        ours = {}
        for b in json.loads(out)["benchmarks"]:
            if b.get("run_type") == "iteration":
                key = b["run_name"].split(":")[-1]
                ours[key] = min(ours.get(key, float("inf")), b["real_time"])
        if "0" in ours:
            line += (f" | ormo 8-bit {ours['0']:7.2f} ms ({ours['0'] / opencv:5.1f}x OpenCV's"
                     f" time, {scipy / ours['0']:5.1f}x faster than scipy)")
        if "1" in ours:
            line += f" | ormo 16-bit {ours['1']:7.2f} ms"
    print(line)


if __name__ == "__main__":
    main()
