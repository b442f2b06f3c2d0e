#!/usr/bin/python3
"""Times minima imposition with skimage.morphology.reconstruction (method 'erosion', footprint of
connectivity 1, the face connectivity of impose_minima) on the task of bench_h_extrema and, with
--bench, runs that program and prints ours beside the peer.

The nuclei-like data of bench/nuclei_volume.py, turned upside down (1200 - v: the nuclei become
basins), marked at the middle voxel, in linear order, of each nucleus: the mask is the image + 1
(kept at the type's largest value) and 0 at the markers, the seed the type's largest value and 1
at the markers, as impose_minima builds them; the peer's time includes building them. 3D
128x128x32 with 25 nuclei and 256x256x64 with 201, 2D 512x512 with 88 and 2048x2048 with 1372.
Times are the best of --repeat runs; growth is the time ratio between the two sizes of a
dimension over their voxel ratio; extra is the peak memory one call adds (bench/peak_memory.py),
beyond the result for the peer.

  bench/bench_h_extrema_skimage.py --bench build/release/bin/bench_h_extrema
"""
import argparse
import os
import sys

import numpy as np
from scipy import ndimage
from skimage.morphology import reconstruction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gbench_runs import best_ms, peer_best_ms  # noqa: E402
from nuclei_volume import nuclei  # noqa: E402
from peak_memory import extra_peak_bytes  # noqa: E402

SIZES = ((128, 128, 32, 25), (256, 256, 64, 201), (512, 512, 1, 88), (2048, 2048, 1, 1372))


def centre_markers(labels):
    """True at the middle voxel, in linear order, of each label's voxels."""
    flat = labels.ravel()
    at = np.flatnonzero(flat)
    order = at[np.argsort(flat[at], kind="stable")]
    counts = np.bincount(flat[at])[1:]
    starts = np.concatenate(([0], np.cumsum(counts)[:-1]))
    markers = np.zeros(flat.size, bool)
    markers[order[(starts + counts // 2)[counts > 0]]] = True
    return markers.reshape(labels.shape)


def impose(image, markers, footprint):
    top = np.iinfo(image.dtype).max
    mask = np.where(markers, 0, np.where(image == top, top, image + 1)).astype(image.dtype)
    seed = np.where(markers, 1, top).astype(image.dtype)
    return reconstruction(seed, mask, method="erosion", footprint=footprint)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", help="path of bench_h_extrema")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    ours = {}
    if args.bench:
        out = best_ms(args.bench, "BM_ImposeMinimaNuclei", args.repeat)
        for name, a, ms in out:
            ours[(a["x"], a["y"], a["z"])] = ms
        extra = _extra_counters(args.bench, "BM_ImposeMinimaNuclei")
    print("%-26s %10s %10s %7s %7s %9s %9s" % (
        "impose_minima u16", "peer ms", "ours ms", "ratio", "growth", "peer MB", "ours MB"))
    previous = {}
    for sx, sy, sz, count in SIZES:
        intensity, labels = nuclei(sx, sy, sz, count)
        image = (1200 - intensity).astype(np.uint16)
        markers = centre_markers(labels)
        footprint = ndimage.generate_binary_structure(image.ndim, 1)
        result = []
        peer_mb = (extra_peak_bytes(lambda: result.append(impose(image, markers, footprint))) -
                   result[0].nbytes) / 1e6
        result.clear()
        peer = peer_best_ms(lambda: impose(image, markers, footprint), args.repeat)
        mine = ours.get((sx, sy, sz), float("nan"))
        growth = ""
        dim = 2 if sz == 1 else 3
        if dim in previous:
            n0, p0, m0 = previous[dim]
            n = image.size
            growth = "%.2f/%.2f" % (peer / p0 / (n / n0), mine / m0 / (n / n0))
        previous[dim] = (image.size, peer, mine)
        print("%-26s %10.1f %10.1f %7.2f %7s %9.1f %9.1f %s" % (
            "%dx%dx%d, %d nuclei" % (sx, sy, sz, count), peer, mine, mine / peer, "", peer_mb,
            extra.get((sx, sy, sz), float("nan")) if args.bench else float("nan"), growth))


def _extra_counters(program, bench_filter):
    import json
    import subprocess
    out = subprocess.run([program, f"--benchmark_filter={bench_filter}", "--benchmark_format=json",
                          "--benchmark_min_time=0"], check=True, capture_output=True,
                         text=True).stdout
    extra = {}
    for b in json.loads(out)["benchmarks"]:
        parts = dict(p.split(":") for p in b["run_name"].split("/")[1:] if ":" in p)
        extra[(int(parts["x"]), int(parts["y"]), int(parts["z"]))] = b.get("extra_MB", float("nan"))
    return extra


if __name__ == "__main__":
    main()
