#!/usr/bin/python3
"""Times hole filling with skimage.morphology.reconstruction (method 'erosion', footprint of
connectivity 1, from a seed equal to the image on its outer faces and to its maximum inside, as
Fillhole builds it) and scipy.ndimage.binary_fill_holes (face connectivity) on the images of
bench_fillhole and, with --bench, runs that program and prints both as rows of the performance
account.

The nuclei-like data of bench/nuclei_volume.py as 8-bit images: the grey image v // 8, and the
nuclei mask (0 / 1) with the nucleus voxels of noise below 36 (of 0 .. 119) cut out. 3D
128x128x32 with 25 nuclei and 256x256x64 with 201, 2D 512x512 with 88 and 2048x2048 with 1372.
Times are the best of --repeat runs; the extra memory is the peak one call adds beyond its
result.

  bench/bench_fillhole_peers.py --bench build/release/bin/bench_fillhole
"""
import argparse
import os
import sys

import numpy as np
from scipy import ndimage
from skimage.morphology import reconstruction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_growth_table  # noqa: E402
from nuclei_volume import nuclei  # noqa: E402

SIZES = ((128, 128, 32, 25), (256, 256, 64, 201), (512, 512, 1, 88), (2048, 2048, 1, 1372))


def fill(image, footprint):
    seed = image.copy()
    seed[tuple(slice(1, -1) for _ in image.shape)] = image.max()
    return reconstruction(seed, image, method="erosion", footprint=footprint)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", help="path of bench_fillhole")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    peer_growth_table.fresh_pages()
    mine = peer_growth_table.ours(args.bench, "BM_FillholeNuclei", args.repeat) if args.bench else {}
    table = peer_growth_table.Table()
    for sx, sy, sz, count in SIZES:
        intensity, labels = nuclei(sx, sy, sz, count)
        grey = (intensity // 8).astype(np.uint8)
        mask = ((labels != 0) & (intensity >= 1036)).astype(np.uint8)
        footprint = ndimage.generate_binary_structure(grey.ndim, 1)
        size = "%dx%dx%d, %d nuclei" % (sx, sy, sz, count) if sz > 1 else "%dx%d, %d nuclei" % (
            sx, sy, count)
        for kind, image in ((0, grey), (1, mask)):
            name = "BM_FillholeNuclei/x:%d/y:%d/z:%d/nuclei:%d/mask:%d" % (sx, sy, sz, count, kind)
            ms = mine.get(name, (float("nan"),) * 2)
            what = "`Fillhole` u8 " + ("mask" if kind else "grey")
            peer = peer_growth_table.peer(lambda: fill(image, footprint), args.repeat)
            table.add(what, size, image.size, ms, "`reconstruction(method='erosion')`", peer,
                      (kind, sz > 1, "skimage"))
            if kind:
                peer = peer_growth_table.peer(lambda: ndimage.binary_fill_holes(image), args.repeat)
                table.add(what, size, image.size, ms, "`binary_fill_holes`", peer,
                          (kind, sz > 1, "scipy"))
    table.print()


if __name__ == "__main__":
    main()
