#!/usr/bin/python3
"""Times cv2.pyrMeanShiftFiltering beside bench_mean_shift on nuclei-like data
(bench/nuclei_volume.py, the same arrays as bench/nuclei_volume.h) at 512 x 512 and
2048 x 2048, single-threaded, best of --repeat runs, with the extra peak memory of one call.

OpenCV filters 8-bit colour images with a flat kernel and a colour radius over the three
channels; ours filters the 16-bit slice with hs = 5 and hr = 15 (a range radius of 7.5 above
grey 80). The peer gets the slice scaled to 8 bits (v * 255 // max) in three equal channels,
sp = 5 and sr = 7.5 * 255 / max * sqrt(3), the same radius in its units: an approximate match,
timed beside ours without a target. Each of our cases runs in a process of its own, so that the
memory of one does not hide that of the next.

  bench/bench_mean_shift_opencv.py build/release/bin/bench_mean_shift
"""
import argparse
import math
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gbench_runs import best_case, peer_best_ms  # noqa: E402
from nuclei_volume import nuclei  # noqa: E402
from peak_memory import extra_peak_bytes  # noqa: E402

SIZES = ((512, 88), (2048, 1372))


def ours(program, size, count, speedup, impl, repeat):
    """(best ms, extra MB) of one case of bench_mean_shift."""
    return best_case(program,
                     f"BM_MeanShift/x:{size}/y:{size}/z:1/nuclei:{count}/speedup:{speedup}/"
                     f"impl:{impl}/", repeat, "extra_MB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program", nargs="?", help="path of bench_mean_shift")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    cv2.setNumThreads(1)
    rows = {}
    for size, count in SIZES:
        img, _ = nuclei(size, size, 1, count)
        top = int(img.max())
        img8 = cv2.merge([(img.astype(np.uint32) * 255 // top).astype(np.uint8)] * 3)
        sr = 7.5 * 255 / top * math.sqrt(3)
        for level in (0, 1):
            f = lambda: cv2.pyrMeanShiftFiltering(img8, 5, sr, maxLevel=level)  # noqa: E731
            mb = extra_peak_bytes(f) / 1e6
            rows[("cv2", level, size)] = (peer_best_ms(f, args.repeat), mb)
        if args.program:
            for speedup in (0, 1):
                for impl in (0, 1):
                    rows[("ours", speedup, impl, size)] = ours(args.program, size, count, speedup,
                                                              impl, args.repeat)
    small, large = SIZES[0][0], SIZES[1][0]
    print("function | size | ours | peer and its time | ratio | growth | extra memory")
    for speedup in (0, 1):
        for level in (0, 1):
            for size in (small, large):
                peer, peer_mb = rows[("cv2", level, size)]
                line = f"MeanShiftFiltering speedup={speedup} | {size}^2 u16 | "
                if ("ours", speedup, 0, size) in rows:
                    t, mb = rows[("ours", speedup, 0, size)]
                    t0, _ = rows[("ours", speedup, 0, small)]
                    growth = (t / t0) / ((size / small) ** 2)
                    line += (f"{t:9.0f} ms | cv2.pyrMeanShiftFiltering maxLevel={level} "
                             f"{peer:7.0f} ms | {t / peer:5.2f} | {growth:4.2f} | "
                             f"{mb:6.1f} MB (peer {peer_mb:5.1f} MB)")
                else:
                    line += f"- | cv2 maxLevel={level} {peer:7.0f} ms, {peer_mb:5.1f} MB"
                print(line)
    if args.program:
        print("former dense lattice (today's code):")
        for speedup in (0, 1):
            for size in (small, large):
                t, mb = rows[("ours", speedup, 1, size)]
                t0, _ = rows[("ours", speedup, 0, size)]
                print(f"MeanShiftFiltering speedup={speedup} | {size}^2 u16 | former {t:9.0f} ms,"
                      f" {mb:6.1f} MB | ours / former {t0 / t:5.2f}")


if __name__ == "__main__":
    main()
