#!/usr/bin/python3
"""Times numpy on the tasks of bench_projection and, with --bench, runs that program's cases and
prints ours beside numpy: the maximum projections of the shared 16-bit volume along z, y and x
(a.max(axis)), and the first selected label along z, y and x of the nuclei-like labels with every
nucleus selected (the mask looked up, argmax of the selection along the axis, the label there
where the line has one, else 0). Sizes 128x128x32 and 256x256x64; best of --repeat runs.

  bench/bench_projection_numpy.py --bench build/release/bin/bench_projection
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_affine_scipy import volume  # noqa: E402
from nuclei_volume import nuclei  # noqa: E402
from peer_rows import our_cases, peer_case, print_rows  # noqa: E402

SIZES = ((128, 128, 32, 25), (256, 256, 64, 201))
AXES = (("XY", 0), ("XZ", 1), ("YZ", 2))  # numpy axes of z, y, x


def first_selected(labels, mask, axis):
    sel = mask[labels]
    first = np.expand_dims(sel.argmax(axis=axis), axis)
    hit = np.take_along_axis(sel, first, axis)
    return np.where(hit, np.take_along_axis(labels, first, axis), 0).squeeze(axis)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bench", help="path of bench_projection")
    args = parser.parse_args()
    peers = {}
    for sx, sy, sz, count in SIZES:
        vol = volume(sx, sy, sz)
        labels = nuclei(sx, sy, sz, count)[1].astype(np.uint64)
        mask = np.ones(count + 1, bool)
        mask[0] = False
        for name, axis in AXES:
            peers[("Get_AF_" + name, sx, sy, sz)] = peer_case(lambda: vol.max(axis=axis),
                                                              args.repeat)
            peers[("Get_Labeled_AF_" + name, sx, sy, sz)] = peer_case(
                lambda: first_selected(labels, mask, axis), args.repeat)
    ours = our_cases(args.bench, ".", args.repeat) if args.bench else {}
    rows = []
    for function in [p + n for p in ("Get_AF_", "Get_Labeled_AF_") for n, _ in AXES]:
        for sx, sy, sz, _ in SIZES:
            mine = ours.get(f"BM_{function}/x:{sx}/y:{sy}/z:{sz}")
            peer_name = "a.max(axis)" if function.startswith("Get_AF") else "mask[a].argmax(axis)"
            rows.append((function, f"{sx}x{sy}x{sz}", mine, peer_name,
                         peers[(function, sx, sy, sz)]))
    print_rows(rows)


if __name__ == "__main__":
    main()
