#!/usr/bin/env python3
"""Reference Laplacians of Gaussian from scipy for tests/data/marr_hildreth_scipy.txt.

Run:  /usr/bin/python3 tests/scripts/make_marr_hildreth_fixture.py > tests/data/marr_hildreth_scipy.txt
(Debian: python3-scipy). The output is committed so the suite does not need scipy.

scipy.ndimage.gaussian_laplace with zeros beyond the image and truncate=4 uses the radius
int(4 sigma + 0.5), as the detector's kernels do. It differentiates the Gaussian analytically
while the detector takes the discrete Laplacian of the smoothed image, so the two agree in sign
wherever the Laplacian is clearly away from zero; the test compares the signs there.

Each case is a line "case DIMS X Y Z SIGMA_SMALL SIGMA_LARGE", a line "input" with the X*Y*Z
voxels (x fastest), then "log SIGMA" and the Laplacian of Gaussian values for both sigmas.
"""
import numpy as np
import scipy.ndimage as ndi

rng = np.random.default_rng(20261221)


def synthetic(shape):
    """A bright ball, a brighter half-space and smooth noise, as 8-bit voxels."""
    grid = np.indices(shape).astype(float)
    centre = [s * 0.4 for s in shape]
    radius2 = sum((g - c) ** 2 for g, c in zip(grid, centre))
    img = 60.0 + 100.0 * (radius2 < (min(shape) * 0.25) ** 2) + 40.0 * (grid[-1] > shape[-1] * 0.7)
    img += ndi.gaussian_filter(rng.normal(0, 25, shape), 1.5)
    return np.clip(np.round(img), 0, 255).astype(np.uint8)


def emit(dims, shape, sigmas):
    img = synthetic(shape)
    size = list(reversed(shape)) + [1] * (3 - len(shape))
    print(f"case {dims} {size[0]} {size[1]} {size[2]} {sigmas[0]} {sigmas[1]}")
    print("input")
    print(" ".join(str(int(v)) for v in img.ravel()))
    for s in sigmas:
        log = ndi.gaussian_laplace(img.astype(float), s, mode="constant", cval=0.0, truncate=4.0)
        print(f"log {s}")
        print(" ".join(f"{v:.6g}" for v in log.ravel()))


# numpy axes are (z,) y, x, so x runs fastest as in the library.
emit(2, (36, 40), (1.0, 2.0))
emit(3, (16, 18, 20), (1.0, 1.25))
