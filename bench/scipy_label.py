#!/usr/bin/env python3
"""Times scipy.ndimage.label on a 512x512x100 volume with 10^4 cubic blobs (side 3 to 7)."""
import time

from scipy import ndimage

from blob_volume import blob_volume

v = blob_volume()
best = float("inf")
for _ in range(3):
    t = time.perf_counter()
    _, n = ndimage.label(v)
    best = min(best, time.perf_counter() - t)
print(f"scipy.ndimage.label: {best * 1000:.1f} ms, {n} components")
