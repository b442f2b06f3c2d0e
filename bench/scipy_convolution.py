#!/usr/bin/python3
"""Times scipy.ndimage on the volumes and kernels of bench_convolution (run with /usr/bin/python3).

Gauss: sigma 2, radius 6 (truncate 3), lines continued by their end values, float32 passes.
GaussFIR: the same kernel with zeros beyond the borders. NaiveConvolution: a 5x5x5 kernel on
256x256x64 with a constant outside value.
"""
import time

import numpy as np
from scipy import ndimage


def best(f, runs=3):
    t_best = float("inf")
    for _ in range(runs):
        t = time.perf_counter()
        f()
        t_best = min(t_best, time.perf_counter() - t)
    return t_best * 1000


rng = np.random.default_rng(1)
large = rng.uniform(0, 4095, size=(100, 512, 512)).astype(np.float32)
small = rng.uniform(0, 255, size=(64, 256, 256)).astype(np.float32)
small8 = small.astype(np.uint8)
kernel = rng.uniform(0, 2, size=(5, 5, 5)).astype(np.float32)
kernel8 = kernel.astype(np.uint8)

print("gaussian_filter nearest  512x512x100 float32: %.1f ms" %
      best(lambda: ndimage.gaussian_filter(large, 2, truncate=3, mode="nearest")))
print("gaussian_filter constant 512x512x100 float32: %.1f ms" %
      best(lambda: ndimage.gaussian_filter(large, 2, truncate=3, mode="constant")))
for cval in (0.0, 1.0):
    print("correlate 5x5x5 cval %g 256x256x64 float32: %.1f ms" %
          (cval, best(lambda: ndimage.correlate(small, kernel, mode="constant", cval=cval))))
print("correlate 5x5x5 cval 0 256x256x64 uint8: %.1f ms" %
      best(lambda: ndimage.correlate(small8, kernel8, mode="constant", cval=0)))
