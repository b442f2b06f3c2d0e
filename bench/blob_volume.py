"""The labelling peers' input: 512x512x100 with 10^4 random cubic blobs of side 3 to 7 (the
benchmarks build the same kind of volume in bench/blob_volume.h)."""
import numpy as np


def blob_volume():
    rng = np.random.default_rng(7)
    v = np.zeros((100, 512, 512), dtype=bool)
    for _ in range(10000):
        s = rng.integers(3, 8)
        x, y, z = rng.integers(0, 506), rng.integers(0, 506), rng.integers(0, 94)
        v[z:z + s, y:y + s, x:x + s] = True
    return v
