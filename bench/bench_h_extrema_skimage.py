#!/usr/bin/python3
"""Times minima imposition with skimage.morphology.reconstruction (method 'erosion', footprint of
connectivity 1, the face connectivity of impose_minima) on the task of bench_h_extrema and, with
--bench, runs that program and prints both as rows of the performance account.

The nuclei-like data of bench/nuclei_volume.py turned upside down (1200 - v: the nuclei become
basins), marked at the middle voxel, in linear order, of each nucleus. As impose_minima builds
them, the mask is the image + 1 (kept at the type's largest value) and 0 at the markers, the seed
the type's largest value and 1 at the markers; the peer's time includes building them. 3D
128x128x32 with 25 nuclei and 256x256x64 with 201, 2D 512x512 with 88 and 2048x2048 with 1372.
Times are the best of --repeat runs; the extra memory is the peak one call adds, beyond its
result for the peer.

  bench/bench_h_extrema_skimage.py --bench build/release/bin/bench_h_extrema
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
    peer_growth_table.fresh_pages()
    mine = peer_growth_table.ours(args.bench, "BM_ImposeMinimaNuclei", args.repeat) if args.bench else {}
    table = peer_growth_table.Table()
    for sx, sy, sz, count in SIZES:
        intensity, labels = nuclei(sx, sy, sz, count)
        image = (1200 - intensity).astype(np.uint16)
        markers = centre_markers(labels)
        footprint = ndimage.generate_binary_structure(image.ndim, 1)
        peer = peer_growth_table.peer(lambda: impose(image, markers, footprint), args.repeat)
        name = "BM_ImposeMinimaNuclei/x:%d/y:%d/z:%d/nuclei:%d" % (sx, sy, sz, count)
        size = "%dx%dx%d, %d nuclei" % (sx, sy, sz, count) if sz > 1 else "%dx%d, %d nuclei" % (
            sx, sy, count)
        table.add("`impose_minima` u16", size, image.size, mine.get(name, (float("nan"),) * 2),
                  "`reconstruction(method='erosion')`", peer, sz > 1)
    table.print()


if __name__ == "__main__":
    main()
