#!/usr/bin/python3
"""The first AffineTransform call of a fresh process against the later calls in it: starts
bench_affine's first-call case (degree 3 on 256 x 256 x 64, or --large: 512 x 512 x 100) in
--processes fresh processes and prints, per process, the first call, its kernel time, the median
of five later calls and their ratio, then the largest ratio.

  bench/bench_affine_first_call.py build/release/bin/bench_affine
"""
import argparse
import json
import subprocess


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--processes", type=int, default=5)
    parser.add_argument("--large", action="store_true")
    args = parser.parse_args()
    size = "x:512/y:512/z:100" if args.large else "x:256/y:256/z:64"
    print(f"AffineTransform degree 3 on {size}, {args.processes} fresh processes")
    print(f"{'process':>7} {'first ms':>9} {'kernel ms':>9} {'later ms':>9} {'ratio':>6}")
    ratios = []
    for i in range(args.processes):
        out = subprocess.run([args.program, f"--benchmark_filter=BM_AffineFirstCallU16/{size}/degree:3/",
                              "--benchmark_format=json"],
                             check=True, capture_output=True, text=True).stdout
        b = json.loads(out)["benchmarks"][0]
        ratios.append(b["ratio"])
        print(f"{i + 1:>7} {b['first_ms']:9.1f} {b['first_kernel_ms']:9.1f} {b['later_ms']:9.1f} "
              f"{b['ratio']:6.2f}")
    print(f"largest ratio {max(ratios):.2f}")


if __name__ == "__main__":
    main()
