#!/usr/bin/env python3
"""Peer timings for bench_labeled_image: scipy.ndimage.label and skimage.measure.label on the
512x512x100 volume with 10^4 cubic blobs (side 3 to 7), face (6) and full (26) connectivity.

Run: /usr/bin/python3 bench/bench_labeled_image_scipy.py
"""
import time

from scipy import ndimage
import skimage.measure

from blob_volume import blob_volume

v = blob_volume()


def best_of(f, runs=3):
    best = float("inf")
    for _ in range(runs):
        t = time.perf_counter()
        n = f()
        best = min(best, time.perf_counter() - t)
    return best, n


for conn, rank in ((6, 1), (26, 3)):
    structure = ndimage.generate_binary_structure(3, rank)
    t, n = best_of(lambda: ndimage.label(v, structure=structure)[1])
    print(f"scipy.ndimage.label nb{conn}: {t * 1000:.1f} ms, {n} components")
    t, n = best_of(lambda: skimage.measure.label(v, background=0, connectivity=rank).max())
    print(f"skimage.measure.label nb{conn}: {t * 1000:.1f} ms, {n} components")
