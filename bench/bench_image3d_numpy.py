#!/usr/bin/python3
"""Times numpy on the sweep-size tasks of bench_image3d and, with --bench, runs those cases and
prints ours beside numpy: BinaryToScalar of the nuclei-like mask to float and to 8 bits
(mask.astype) and GetMaxValue with index of the shared 16-bit volume (a.argmax() and the voxel
there). Sizes 128x128x32 and 256x256x64; best of --repeat runs.

  bench/bench_image3d_numpy.py --bench build/release/bin/bench_image3d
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


def max_with_index(a):
    i = int(a.argmax())
    return a.flat[i], i


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bench", help="path of bench_image3d")
    args = parser.parse_args()
    cases = (("BinaryToScalar<float>", "mask.astype(float32)", lambda m, v: m.astype(np.float32)),
             ("BinaryToScalar<unsigned char>", "mask.astype(uint8)",
              lambda m, v: m.astype(np.uint8)),
             ("GetMaxValueWithIndex<unsigned short>", "a.argmax()",
              lambda m, v: max_with_index(v)))
    peers = {}
    for sx, sy, sz, count in SIZES:
        mask = nuclei(sx, sy, sz, count)[1] > 0
        vol = volume(sx, sy, sz)
        for name, _, f in cases:
            peers[(name, sx)] = peer_case(lambda: f(mask, vol), args.repeat)
    ours = our_cases(args.bench, "Binary|WithIndex<unsigned short>/", args.repeat) if args.bench \
        else {}
    rows = []
    for name, peer_name, _ in cases:
        for sx, sy, sz, _ in SIZES:
            rows.append((name, f"{sx}x{sy}x{sz}", ours.get(f"BM_{name}/x:{sx}/y:{sy}/z:{sz}"),
                         peer_name, peers[(name, sx)]))
    print_rows(rows)


if __name__ == "__main__":
    main()
