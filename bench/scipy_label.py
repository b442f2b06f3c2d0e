#!/usr/bin/env python3
"""Times scipy.ndimage.label on a 512x512x100 volume with 10^4 cubic blobs (side 3 to 7)."""
import time

import numpy as np
from scipy import ndimage

rng = np.random.default_rng(7)
v = np.zeros((100, 512, 512), dtype=bool)
for _ in range(10000):
    s = rng.integers(3, 8)
    x, y, z = rng.integers(0, 506), rng.integers(0, 506), rng.integers(0, 94)
    v[z:z + s, y:y + s, x:x + s] = True
best = float("inf")
for _ in range(3):
    t = time.perf_counter()
    _, n = ndimage.label(v)
    best = min(best, time.perf_counter() - t)
print(f"scipy.ndimage.label: {best * 1000:.1f} ms, {n} components")
