"""The labelling peers' inputs (the benchmarks build the same kinds of volume in
bench/blob_volume.h)."""
import numpy as np
from scipy import ndimage


def blob_volume():
    """512x512x100 with 10^4 random cubic blobs of side 3 to 7."""
    rng = np.random.default_rng(7)
    v = np.zeros((100, 512, 512), dtype=bool)
    for _ in range(10000):
        s = rng.integers(3, 8)
        x, y, z = rng.integers(0, 506), rng.integers(0, 506), rng.integers(0, 94)
        v[z:z + s, y:y + s, x:x + s] = True
    return v


def smooth_noise_mask(sx, sy, sz):
    """White noise smoothed by a Gaussian of sigma 1.5 and thresholded at its 70th percentile:
    30 % foreground in blobs of every shape (z, y, x order)."""
    rng = np.random.default_rng(11)
    f = ndimage.gaussian_filter(rng.standard_normal((sz, sy, sx), dtype=np.float32), 1.5)
    return f > np.percentile(f, 70)
