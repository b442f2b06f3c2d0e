#!/usr/bin/python3
"""Times skimage.segmentation.watershed with markers and skimage.morphology.h_maxima on the inputs
of bench_watershed_meyer and, with --bench, runs that program and prints ours beside the peer:
the 512 x 512 x 100 16-bit volume with 10^3 markers at connectivity 6 and 26, and the float
pattern in 2D (4 and 8 neighbours) and 3D (6 and 26) at 0.5 M, 4 M and 33 M voxels, for the
watershed, e_Max and h_Max (h_maxima gives the extended maxima; h_Max is the transform it starts
from), and the nuclei-like distance map in the three 3D sizes (watershed of its negative from the
balls' centres, e_Max and h_Max of the map with h = 1). Times are the best of --repeat runs in
milliseconds, per voxel in microseconds.

  bench/bench_watershed_meyer_skimage.py --bench build/release/bin/bench_watershed_meyer
  --sizes 0,1 leaves out the 33 M cases; --only watershed|extrema runs one half.
"""
import argparse
import os
import sys

import numpy as np
from scipy import ndimage
from skimage.morphology import h_maxima
from skimage.segmentation import watershed

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gbench_runs import best_ms, peer_best_ms  # noqa: E402

FLOAT_SIZES = {3: [(128, 128, 32), (256, 256, 64), (512, 512, 128)],
               2: [(1024, 512, 1), (2048, 2048, 1), (8192, 4096, 1)]}
CONNECTIVITIES = {4: 1, 8: 2, 6: 1, 26: 3}
H = 500.0
NUCLEI_H = 1.0


def pattern(w, h, d):
    z, y, x = np.meshgrid(np.arange(d), np.arange(h), np.arange(w), indexing="ij")
    s = np.sin(0.09 * x + 0.5 * np.sin(0.04 * y)) * np.cos(0.07 * y) * np.sin(0.2 * z + 0.5)
    xu, yu, zu = (a.astype(np.uint32) for a in (x, y, z))
    noise = (((xu * np.uint32(2654435761)) ^ (yu * np.uint32(40503)) ^
              (zu * np.uint32(2246822519))) >> np.uint32(7)) & np.uint32(1023)
    return s, noise


def volume_u16():
    s, noise = pattern(512, 512, 100)
    return (np.rint(20000.0 * np.abs(s)) + noise).astype(np.uint16)


def volume_float(w, h, d):
    s, noise = pattern(w, h, d)
    img = (20000.0 * np.abs(s) + 0.37 * noise).astype(np.float32)
    return img[0] if d == 1 else img


def markers(shape):
    """Labels 1, 2, ... at x, y = 25 + 51 i and (3D) z = 5 + 10 k, x fastest."""
    m = np.zeros(shape, np.int32)
    zs = [None] if len(shape) == 2 else range(5, shape[0], 10)
    label = 0
    for z in zs:
        for y in range(25, shape[-2], 51):
            for x in range(25, shape[-1], 51):
                label += 1
                m[(y, x) if z is None else (z, y, x)] = label
    return m


def balls(w, h, d):
    """The nuclei-like case's balls (x, y, z, r): a jittered grid of spacing 16, radius 7 to 10."""
    out = []
    for k in range(d // 16):
        for j in range(h // 16):
            for i in range(w // 16):
                g = ((i * 73856093) ^ (j * 19349663) ^ (k * 83492791)) & 0xFFFFFFFF
                out.append((16 * i + 4 + (g & 7), 16 * j + 4 + ((g >> 3) & 7),
                            16 * k + 4 + ((g >> 6) & 7), 7 + ((g >> 9) & 3)))
    return out


def nuclei(w, h, d):
    """max(0, r - |p - c|) over the balls, and their centres labelled 1, 2, ... in grid order."""
    img = np.zeros((d, h, w), np.float32)
    seeds = np.zeros((d, h, w), np.int32)
    for label, (x, y, z, r) in enumerate(balls(w, h, d), 1):
        box = tuple(slice(max(0, c - r), min(n, c + r + 1)) for c, n in ((z, d), (y, h), (x, w)))
        zz, yy, xx = np.meshgrid(*(np.arange(b.start, b.stop) for b in box), indexing="ij")
        v = (r - np.sqrt(((xx - x) ** 2 + (yy - y) ** 2 + (zz - z) ** 2).astype(np.float64)))
        np.maximum(img[box], v.astype(np.float32), out=img[box])
        seeds[z, y, x] = label
    return img, seeds


def cases(sizes):
    for size in sizes:
        for dim in (2, 3):
            for conn in ((4, 8) if dim == 2 else (6, 26)):
                yield dim, size, conn


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", help="path of bench_watershed_meyer")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--sizes", default="0,1,2")
    parser.add_argument("--only", choices=("watershed", "extrema"))
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    size_filter = "(" + "|".join(str(s) for s in sizes) + ")"
    ours = {}
    if args.bench:
        filters = []
        if args.only != "extrema":
            filters += ["BM_WatershedMeyer/",
                        f"BM_WatershedMeyer(Float|Nuclei)/.*size:{size_filter}/"]
        if args.only != "watershed":
            filters += [f"BM_[eh]Max(Float|Nuclei)/.*size:{size_filter}/"]
        for name, a, ms in best_ms(args.bench, "|".join(filters), args.repeat):
            ours[(name, a.get("dim", 3), a.get("size", -1), a["conn"])] = ms

    print("%-22s %5s %9s %12s %12s %8s %10s %10s" % (
        "case", "conn", "Mvoxels", "peer ms", "ours ms", "ratio", "peer us/v", "ours us/v"))

    def row(label, conn, n, peer, key):
        mine = ours.get(key, float("nan"))
        print("%-22s %5d %9.2f %12.1f %12.1f %8.2f %10.4f %10.4f" % (
            label, conn, n / 1e6, peer, mine, peer / mine, peer * 1e3 / n, mine * 1e3 / n))

    if args.only != "extrema":
        image = volume_u16()
        seeds = markers(image.shape)
        for conn in (6, 26):
            peer = peer_best_ms(lambda: watershed(image, seeds, connectivity=CONNECTIVITIES[conn]),
                                args.repeat)
            row("watershed u16", conn, image.size, peer, ("BM_WatershedMeyer", 3, -1, conn))
    for dim, size, conn in cases(sizes):
        image = volume_float(*FLOAT_SIZES[dim][size])
        c = CONNECTIVITIES[conn]
        label = "%dD size %d" % (dim, size)
        if args.only != "extrema":
            seeds = markers(image.shape)
            peer = peer_best_ms(lambda: watershed(image, seeds, connectivity=c), args.repeat)
            row("watershed " + label, conn, image.size, peer,
                ("BM_WatershedMeyerFloat", dim, size, conn))
        if args.only != "watershed":
            footprint = ndimage.generate_binary_structure(dim, c)
            peer = peer_best_ms(lambda: h_maxima(image, H, footprint=footprint), args.repeat)
            row("e_Max " + label, conn, image.size, peer, ("BM_eMaxFloat", dim, size, conn))
            if conn in (4, 6):
                row("h_Max " + label, conn, image.size, peer, ("BM_hMaxFloat", dim, size, conn))
    for size in sizes:
        image, seeds = nuclei(*FLOAT_SIZES[3][size])
        basins = -image
        for conn in (6, 26):
            c = CONNECTIVITIES[conn]
            label = "nuclei size %d" % size
            if args.only != "extrema":
                peer = peer_best_ms(lambda: watershed(basins, seeds, connectivity=c), args.repeat)
                row("watershed " + label, conn, image.size, peer,
                    ("BM_WatershedMeyerNuclei", 3, size, conn))
            if args.only != "watershed":
                footprint = ndimage.generate_binary_structure(3, c)
                peer = peer_best_ms(lambda: h_maxima(image, NUCLEI_H, footprint=footprint),
                                    args.repeat)
                row("e_Max " + label, conn, image.size, peer, ("BM_eMaxNuclei", 3, size, conn))
                if conn == 6:
                    row("h_Max " + label, conn, image.size, peer, ("BM_hMaxNuclei", 3, size, conn))


if __name__ == "__main__":
    main()
