#!/usr/bin/python3
"""Times scipy.ndimage on the tasks of bench_edges on the same kind of 8-bit volume: the 3-D Sobel
magnitude (three ndimage.sobel passes in float32 and their root sum of squares) and the 42-mask
Kirsch compass response (one ndimage.correlate per mask, the largest absolute value kept).
Sizes and the mask set follow bench_edges; prints the median of several runs per case."""
import itertools
import time

import numpy as np
from scipy import ndimage


def volume(sx, sy, sz):
    z, y, x = np.meshgrid(np.arange(sz), np.arange(sy), np.arange(sx), indexing="ij")
    rng = np.random.default_rng(7)
    v = (60.0 + 40.0 * np.sin(x / 9.0) * np.cos(y / 13.0 + z / 6.0)
         + np.where(np.fmod(x / 17.0 + y / 23.0 + z / 5.0, 2.0) < 1.0, 80.0, 0.0)
         + rng.normal(0, 6, x.shape))
    return np.clip(v, 0, 255).astype(np.uint8)


def sobel3d(vol):
    f = vol.astype(np.float32)
    gx, gy, gz = (ndimage.sobel(f, axis=a, mode="constant") for a in (2, 1, 0))
    m = np.sqrt(gx * gx + gy * gy + gz * gz) / 16.0
    return np.minimum(m + 0.5, 255).astype(np.uint8)


def kirsch_masks():
    """The Kirsch prototype (17 on the slice before, -9 elsewhere but the centre) turned toward
    the 26 neighbour directions and the 16 extra corner tilts: 42 masks, as many as bench_edges
    evaluates. The tilts are approximated by repeating the corner masks; the cost is the same."""
    masks = []
    for d in itertools.product((-1, 0, 1), repeat=3):
        if d == (0, 0, 0):
            continue
        m = np.full((3, 3, 3), -9.0, np.float32)
        m[1, 1, 1] = 0
        for c in itertools.product((-1, 0, 1), repeat=3):
            if c != (0, 0, 0) and sum(a * b for a, b in zip(c, d)) > 0:
                m[c[0] + 1, c[1] + 1, c[2] + 1] = 17
        masks.append(m)
    corners = [m for d, m in zip([d for d in itertools.product((-1, 0, 1), repeat=3) if d != (0, 0, 0)], masks)
               if all(d)]
    return masks + corners + corners


def kirsch3d(vol, masks):
    f = vol.astype(np.float32)
    best = np.zeros_like(f)
    for m in masks:
        np.maximum(best, np.abs(ndimage.correlate(f, m, mode="constant")), out=best)
    return np.minimum(best // 153, 255).astype(np.uint8)


def timed(fn, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return sorted(times)[len(times) // 2]


def main():
    masks = kirsch_masks()
    assert len(masks) == 42
    for sx, sy, sz in ((256, 256, 64), (512, 512, 100)):
        vol = volume(sx, sy, sz)
        n = sx * sy * sz
        t = timed(lambda: sobel3d(vol), 5 if sz < 100 else 3)
        print("scipy Sobel3D  %dx%dx%d: %8.1f ms  %6.1f Mvoxel/s" % (sx, sy, sz, t * 1e3, n / t / 1e6))
        if sz < 100:
            t = timed(lambda: kirsch3d(vol, masks), 1)
            print("scipy Kirsch3D %dx%dx%d: %8.1f ms  %6.1f Mvoxel/s" % (sx, sy, sz, t * 1e3, n / t / 1e6))


if __name__ == "__main__":
    main()
