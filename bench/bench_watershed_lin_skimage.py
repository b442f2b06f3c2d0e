#!/usr/bin/python3
"""Times skimage.segmentation.watershed without markers on the volume of bench_watershed_lin
(512 x 512 x 100, 16-bit) at connectivity 1 and 3 (6 and 26 neighbours) and, with --bench, runs
that program's WatershedLin and WatershedToboggan cases and prints both side by side. Needs
python3-skimage. Times are the best of --repeat runs, in milliseconds.

  bench/bench_watershed_lin_skimage.py --bench build/bench/bin/bench_watershed_lin
"""
import argparse
import json
import subprocess
import time

import numpy as np
from skimage.segmentation import watershed

W, H, D = 512, 512, 100
CONNECTIVITIES = {6: 1, 26: 3}


def volume():
    z, y, x = np.meshgrid(np.arange(D), np.arange(H), np.arange(W), indexing="ij")
    s = np.sin(0.11 * x + 0.7 * np.sin(0.05 * y)) * np.cos(0.13 * y) * np.sin(0.17 * z + 0.3)
    xu, yu, zu = (a.astype(np.uint32) for a in (x, y, z))
    noise = ((xu * np.uint32(73856093)) ^ (yu * np.uint32(19349663)) ^
             (zu * np.uint32(83492791))) & np.uint32(511)
    return (np.rint(20000.0 * (1.0 + s)) + noise).astype(np.uint16)


def time_skimage(repeat):
    image = volume()
    times = {}
    for ours, theirs in CONNECTIVITIES.items():
        best = float("inf")
        for _ in range(repeat):
            start = time.perf_counter()
            watershed(image, connectivity=theirs)
            best = min(best, time.perf_counter() - start)
        times[ours] = best * 1e3
    return times


def time_bench(program, repeat):
    out = subprocess.run(
        [program, "--benchmark_format=json", f"--benchmark_repetitions={repeat}"],
        check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name, arg = b["run_name"].split("/")
        key = (name[3:], int(arg.split(":")[1]))
        times[key] = min(times.get(key, float("inf")), b["real_time"])
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", help="path of bench_watershed_lin")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    peer = time_skimage(args.repeat)
    ours = time_bench(args.bench, args.repeat) if args.bench else {}
    print("%-12s %10s %14s %14s %8s" % ("connectivity", "skimage ms", "WatershedLin", "Toboggan",
                                        "ratio"))
    for conn, ms in peer.items():
        lin = ours.get(("WatershedLin", conn), float("nan"))
        tob = ours.get(("WatershedToboggan", conn), float("nan"))
        print("%-12d %10.0f %14.0f %14.0f %8.1f" % (conn, ms, lin, tob, ms / lin))


if __name__ == "__main__":
    main()
