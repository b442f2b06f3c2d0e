#!/usr/bin/python3
"""Times the peer of CreateDistMatrix on the labels of bench_component_distance and, with
--bench, runs that program and prints ours beside it: the nuclei-like labels of
bench/nuclei_volume.py (every nucleus a component) at 128x128x32 with 25 and 256x256x64 with 201
nuclei, and in 2D at 512^2 with 88 and 2048^2 with 1372, 1 voxel per micron, limits 10 and 50
microns. The peer: skimage.segmentation.find_boundaries (inner, face connectivity) gives each
label's border voxels, scipy.spatial.cKDTree one tree per label, and for every pair of labels
whose boxes lie within the limit the nearest border point of one label to the other's tree (a
label with itself 0, pairs beyond the limit 32767). Times are the best of --repeat runs, extra
memory the peak one call adds beyond the matrix. The rows "caches cleared" time both sides with
96 MB written over before every call. Below the table, the pairs within the limit at both sizes
and the growth of our time per such pair.

  bench/bench_component_distance_skimage.py --bench build/release/bin/bench_component_distance
"""
import os
import sys

import numpy as np
from scipy import ndimage
from scipy.spatial import cKDTree
from skimage.segmentation import find_boundaries

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nuclei_volume import nuclei  # noqa: E402
from gbench_runs import best_iterations  # noqa: E402
from sweep_table import arguments, print_rows, row, size_name  # noqa: E402

SIZES = {3: [(128, 128, 32, 25), (256, 256, 64, 201)],
         2: [(512, 512, 1, 88), (2048, 2048, 1, 1372)]}
REACHES = (10, 50)


def distance_matrix(labels, max_dist):
    n = int(labels.max())
    border = find_boundaries(labels, connectivity=1, mode="inner") & (labels > 0)
    where = np.nonzero(border)
    lab = labels[where]
    order = np.argsort(lab, kind="stable")
    points = np.stack(where, axis=1)[order].astype(np.float64)
    starts = np.searchsorted(lab[order], np.arange(1, n + 2))
    parts = [points[starts[i]:starts[i + 1]] for i in range(n)]
    trees = [cKDTree(p) for p in parts]
    boxes = ndimage.find_objects(labels)
    # A label that no voxel carries has no box; it lies beyond every limit.
    lo = np.array([[s.start for s in b] if b else [np.inf] * labels.ndim for b in boxes])
    hi = np.array([[s.stop for s in b] if b else [-np.inf] * labels.ndim for b in boxes])
    m = np.zeros((n + 1, n + 1))
    for b in range(n):
        gap = np.maximum(np.maximum(lo - hi[b], lo[b] - hi), 0.0)
        near = (gap * gap).sum(axis=1) <= max_dist * max_dist
        m[b + 1, 1:] = 32767.0
        for a in np.nonzero(near)[0]:
            if a == b:
                m[b + 1, a + 1] = 0.0
                continue
            d, _ = trees[b].query(parts[a], k=1, distance_upper_bound=max_dist)
            m[b + 1, a + 1] = min(float(d.min()), max_dist)
    return m


def main():
    args = arguments("bench_component_distance")
    runs = best_iterations(args.bench, "BM_CreateDistMatrix", args.repeat) if args.bench else {}
    mine = {name: (ms, b["extra_bytes"]) for name, (ms, b) in runs.items()}
    pairs = {name: b["close_pairs"] for name, (_, b) in runs.items()}
    rows = []
    per_pair = []
    for cold, bench, suffix in ((False, "BM_CreateDistMatrix", ""),
                                (True, "BM_CreateDistMatrixCold", "/min_time:0.200")):
        for dim in (3, 2):
            for reach in REACHES:
                for size, (sx, sy, sz, count) in enumerate(SIZES[dim]):
                    labels = nuclei(sx, sy, sz, count)[1]
                    name = "%s/dim:%d/size:%d/reach:%d%s" % (bench, dim, size, reach, suffix)
                    rows.append(row(
                        "CreateDistMatrix %dD maxDist %d%s" % (
                            dim, reach, ", caches cleared" if cold else ""),
                        "%s, %d labels" % (size_name(sx, sy, sz), count), sx * sy * sz, mine,
                        name, "find_boundaries + cKDTree", lambda: distance_matrix(labels, reach),
                        args.repeat, peer_keeps=(count + 1) ** 2 * 8, cold=cold))
                    per_pair.append((rows[-1][0], pairs.get(name), mine.get(name)))
    print_rows(rows)
    if not pairs:
        return
    print()
    print("| function | close pairs (small / large) | growth per close pair |")
    print("|---|---|---|")
    for (fn, p0, t0), (_, p1, t1) in zip(per_pair[::2], per_pair[1::2]):
        print("| %s | %d / %d | %.2f |" % (fn, p0, p1, (t1[0] / t0[0]) / (p1 / p0)))


if __name__ == "__main__":
    main()
