#!/usr/bin/python3
"""Runs bench_illumination_correction case by case, each in a process of its own (so that the
memory of one case does not hide that of the next), best of --repeat runs, and prints the rows
of the performance account: ours beside the former dense least-squares code, which stands in
for the peer (no common tool fits this B-spline background). Nuclei-like 16-bit data at
512 x 512 and 2048 x 2048, all pixels (scalePercent 100), 8 x 8 cubic control points, and
64 x 64 with 32 x 32. The dense code at 2048 x 2048 takes about a minute and 2.1 GB a run.

  bench/bench_illumination_correction_dense.py build/release/bin/bench_illumination_correction
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gbench_runs import best_case  # noqa: E402

SIZES = ((512, 88), (2048, 1372))
CALLS = ((0, "correctIlluminationBsplineAprox"), (1, "estimateBackground"))


def run(program, size, count, dense, estimate, repeat, control=8):
    """(best ms, extra MB) of one case."""
    return best_case(program,
                     f"BM_IlluminationCorrection/x:{size}/y:{size}/nuclei:{count}/dense:{dense}/"
                     f"estimate:{estimate}/control:{control}/", repeat, "extra_MB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program", help="path of bench_illumination_correction")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dense-repeat", type=int, default=1,
                        help="runs of the dense code (a minute each at 2048 x 2048)")
    args = parser.parse_args()
    print("function | size | ours | former dense code and its time | ratio | growth | "
          "extra memory (ours / former)")
    for estimate, function in CALLS:
        times = {}
        for size, count in SIZES:
            times[size] = (run(args.program, size, count, 0, estimate, args.repeat),
                           run(args.program, size, count, 1, estimate, args.dense_repeat))
        small = SIZES[0][0]
        for size, _ in SIZES:
            (t, mb), (td, mbd) = times[size]
            growth = (t / times[small][0][0]) / ((size / small) ** 2)
            growth_dense = (td / times[small][1][0]) / ((size / small) ** 2)
            print(f"{function} 100 % | {size}^2 u16 | {t:8.0f} ms | dense {td:9.0f} ms | "
                  f"{t / td:6.3f} | {growth:4.2f} (dense {growth_dense:4.2f}) | "
                  f"{mb:6.1f} MB / {mbd:7.1f} MB")
        (t, mb), (td, mbd) = (run(args.program, 64, 2, 0, estimate, args.repeat, 32),
                              run(args.program, 64, 2, 1, estimate, args.repeat, 32))
        print(f"{function} 100 %, 32 x 32 control points | 64^2 u16 | {t:8.0f} ms | "
              f"dense {td:9.0f} ms | {t / td:6.3f} | | {mb:6.1f} MB / {mbd:7.1f} MB")


if __name__ == "__main__":
    main()
