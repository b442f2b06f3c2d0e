#!/usr/bin/python3
"""Times scipy.ndimage.distance_transform_edt on the inputs of bench_distance_transform.

Same sizes, feature densities and resolution (2, 2, 0.5 voxels per micron); the squared result
matches FastSaito. Needs python3-scipy. Prints milliseconds per call (best of --repeat runs).
"""
import argparse
import time

import numpy as np
from scipy import ndimage


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    resolution = np.array([2.0, 2.0, 0.5])  # x, y, z voxels per micron
    rng = np.random.default_rng(12345)
    for w, h, d in ((256, 256, 64), (512, 512, 100)):
        for percent in (1, 50):
            # numpy axes run z, y, x; scipy measures the distance of non-zero voxels to zeros.
            features = rng.random((d, h, w)) < percent / 100.0
            background = ~features
            sampling = (1.0 / resolution)[::-1]
            best = float("inf")
            for _ in range(args.repeat):
                start = time.perf_counter()
                squared = ndimage.distance_transform_edt(background, sampling=sampling) ** 2
                best = min(best, time.perf_counter() - start)
            del squared
            voxels = w * h * d
            print(f"scipy distance_transform_edt w={w} h={h} d={d} percent={percent}: "
                  f"{best * 1e3:.1f} ms, {voxels / best / 1e6:.1f} M voxels/s")


if __name__ == "__main__":
    main()
