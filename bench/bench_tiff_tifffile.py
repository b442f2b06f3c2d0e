#!/usr/bin/python3
"""Times tifffile.imread(maxworkers=1) on a 512 x 512 x 100 16-bit stack, uncompressed and
Deflate, and, with --bench, runs bench_tiff's BM_ReadFile on the same files (page cache warm),
into an image that has the room already and into a fresh one, and prints them side by side.

  bench/bench_tiff_tifffile.py --bench build/bench/bin/bench_tiff
"""
import argparse
import json
import os
import subprocess
import tempfile
import time

import numpy as np
import tifffile


def stack():
    # Smooth structure with noise, as in bench_tiff.cpp: not all zeros, not white noise.
    z, y, x = np.mgrid[0:100, 0:512, 0:512]
    rng = np.random.default_rng(42)
    return (((x + 2 * y + 5 * z) & 1023) * 40 + rng.integers(0, 64, x.shape)).astype(np.uint16)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--bench", help="path of bench_tiff")
    args = parser.parse_args()
    data = stack()
    with tempfile.TemporaryDirectory() as d:
        files = {"raw": os.path.join(d, "raw.tif"), "deflate": os.path.join(d, "deflate.tif")}
        tifffile.imwrite(files["raw"], data)
        tifffile.imwrite(files["deflate"], data, compression="zlib", rowsperstrip=16)
        peer = {}
        for kind, path in files.items():
            tifffile.imread(path, maxworkers=1)  # warm the page cache
            best = float("inf")
            for _ in range(args.repeat):
                start = time.perf_counter()
                tifffile.imread(path, maxworkers=1)
                best = min(best, time.perf_counter() - start)
            peer[kind] = best * 1e3
        ours = {}
        if args.bench:
            out = subprocess.run(
                [args.bench, "--benchmark_filter=BM_ReadFile|BM_MakeRoomFresh",
                 "--benchmark_format=json",
                 f"--benchmark_repetitions={args.repeat}"],
                check=True, capture_output=True, text=True,
                env=dict(os.environ, ORMO_BENCH_TIFF_DIR=d)).stdout
            for b in json.loads(out)["benchmarks"]:
                if b.get("run_type") != "iteration":
                    continue
                name = b["run_name"]
                key = ("sizing" if name.startswith("BM_MakeRoomFresh") else
                       ("deflate" if "deflate:1" in name else "raw", "fresh:1" in name))
                ours[key] = min(ours.get(key, float("inf")), b["real_time"])
    for kind in ("raw", "deflate"):
        line = f"512x512x100 uint16 {kind:7s}: tifffile {peer[kind]:7.1f} ms"
        for fresh, what in ((False, "into the room"), (True, "into a fresh image")):
            if (kind, fresh) in ours:
                ms = ours[(kind, fresh)]
                line += f" | ormo {what} {ms:6.1f} ms ({ms / peer[kind]:4.2f}x)"
        print(line)
    if "sizing" in ours:
        print(f"sizing a fresh 512x512x100 uint16 image: {ours['sizing']:.1f} ms")


if __name__ == "__main__":
    main()
