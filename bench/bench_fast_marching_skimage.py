#!/usr/bin/python3
"""Times skimage.graph.MCP_Geometric with face neighbours (fully_connected=False) on the tasks of
bench_fast_marching and, with --bench, runs that program and prints ours beside the peer: at
128x128x32 and 256x256x64 on the nuclei-like data of nuclei_volume.py, the arrival times from the
centre voxel at the intensities as speed (cost 1 / speed), and the geodesic distance from the
corner voxel through the background at unit cost, with the mask's boundary (the voxels its
face-neighbour dilation changes) impassable. Times are the best of --repeat runs in
milliseconds; growth is the time ratio between the sizes over their voxel ratio; extra MB is the
peak memory one call adds beyond its output.

  bench/bench_fast_marching_skimage.py --bench build/release/bin/bench_fast_marching
"""
import argparse
import os
import sys

import numpy as np
from scipy import ndimage
from skimage.graph import MCP_Geometric

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gbench_runs import best_ms, peer_best_ms  # noqa: E402
from nuclei_volume import nuclei  # noqa: E402
from peak_memory import extra_peak_bytes  # noqa: E402

SIZES = ((128, 128, 32, 25), (256, 256, 64, 201))


def fast_marching_costs(intensity):
    return 1.0 / intensity.astype(np.float64)


def geodesic_costs(labels):
    mask = labels != 0
    faces = ndimage.generate_binary_structure(3, 1)
    faces[1, 1, 1] = False  # the voxel itself is not its own neighbour
    boundary = ndimage.binary_dilation(mask, structure=faces) != mask
    # MCP leaves voxels of infinite cost out.
    return np.where(boundary, np.inf, 1.0)


def march(costs, seed):
    return MCP_Geometric(costs, fully_connected=False).find_costs([seed])[0]


def time_peer(repeat):
    rows = {}
    for sx, sy, sz, count in SIZES:
        intensity, labels = nuclei(sx, sy, sz, count)
        centre = (sz // 2, sy // 2, sx // 2)
        tasks = {"FastMarchingMethod": (fast_marching_costs(intensity), centre),
                 "GeodesicDistance": (geodesic_costs(labels), (0, 0, 0))}
        for name, (costs, seed) in tasks.items():
            ms = peer_best_ms(lambda: march(costs, seed), repeat)
            out_bytes = costs.size * 8  # the float64 cumulative costs
            extra = max(0, extra_peak_bytes(lambda: march(costs, seed)) - out_bytes) / 1e6
            rows[(name, sx)] = (sx * sy * sz, ms, extra)
    return rows


def time_bench(program, repeat):
    ours = {}
    for name, a, ms in best_ms(program, "BM_(FastMarchingMethod|GeodesicDistance)", repeat):
        ours[(name[3:], a["x"])] = ms
    return ours


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", help="path of bench_fast_marching")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    peer = time_peer(args.repeat)
    ours = time_bench(args.bench, args.repeat) if args.bench else {}
    print("%-20s %12s %10s %10s %7s %12s %12s %12s" % (
        "function", "size", "peer ms", "ours ms", "ratio", "peer growth", "ours growth",
        "peer xMB"))
    for (name, sx), (n, ms, extra) in peer.items():
        mine = ours.get((name, sx), float("nan"))
        growth = ("", "")
        if sx != SIZES[0][0]:
            n0, ms0, _ = peer[(name, SIZES[0][0])]
            mine0 = ours.get((name, SIZES[0][0]), float("nan"))
            growth = ("%.2f" % (ms / ms0 / (n / n0)), "%.2f" % (mine / mine0 / (n / n0)))
        size = "x".join(str(s) for s in next(s[:3] for s in SIZES if s[0] == sx))
        print("%-20s %12s %10.1f %10.1f %7.2f %12s %12s %12.1f" % (
            name, size, ms, mine, mine / ms, growth[0], growth[1], extra))


if __name__ == "__main__":
    main()
