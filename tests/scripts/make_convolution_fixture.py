#!/usr/bin/python3
"""Reference results of scipy.ndimage for the convolution and Gaussian tests.

Writes tests/data/convolution_scipy.txt: one record per line, a key followed by numbers. Volumes
are written x fastest (numpy arrays are indexed [z, y, x]). Run with Debian's /usr/bin/python3
(python3-scipy, python3-numpy).
"""
import math
import os

import numpy as np
import scipy
from scipy import ndimage

rng = np.random.default_rng(20261221)
out = []


def put(key, values):
    flat = np.asarray(values, dtype=np.float64).ravel()
    out.append(key + " " + " ".join(repr(float(v)) for v in flat))


# Separable convolution: per-axis kernels, each pass divided by its divisor, constant borders.
sep_in = rng.uniform(-2, 3, size=(5, 6, 7))  # z, y, x
kx = np.array([0.5, -1.0, 2.0, 0.25, 1.5])
ky = np.array([1.0, 3.0, -0.5])
kz = np.array([0.2, 0.4, 1.0, -0.3, 0.6, 0.1, 0.9])  # longer than the 5 slices
divisors = (2.0, 1.5, 3.0)
cval = 0.75
r = sep_in
for axis, k, d in ((2, kx, divisors[0]), (1, ky, divisors[1]), (0, kz, divisors[2])):
    r = ndimage.correlate1d(r, k, axis=axis, mode="constant", cval=cval) / d
put("sep.size", [7, 6, 5])
put("sep.input", sep_in)
put("sep.kx", kx)
put("sep.ky", ky)
put("sep.kz", kz)
put("sep.divisors", divisors)
put("sep.border", [cval])
put("sep.output", r)

# Direct convolution with a constant outside value, and with a kernel larger than the image.
naive_in = rng.uniform(0, 4, size=(4, 5, 6))
naive_k = rng.uniform(-1, 1, size=(3, 5, 3))
put("naive.size", [6, 5, 4])
put("naive.input", naive_in)
put("naive.ksize", [3, 5, 3])
put("naive.kernel", naive_k)
for name, value in (("zero", 0.0), ("half", 0.5)):
    put("naive." + name + ".value", [value])
    put("naive." + name + ".output",
        ndimage.correlate(naive_in, naive_k, mode="constant", cval=value))
big_in = rng.uniform(0, 4, size=(2, 4, 3))
big_k = rng.uniform(0, 1, size=(5, 7, 7))
put("big.size", [3, 4, 2])
put("big.input", big_in)
put("big.ksize", [7, 7, 5])
put("big.kernel", big_k)
put("big.value", [2.0])
put("big.output", ndimage.correlate(big_in, big_k, mode="constant", cval=2.0))


# Gaussian smoothing: normalised kernel of radius ceil(width * sigma), lines continued with their
# end values (mode "nearest"), one float32 pass per axis x, y, z.
def gauss_kernel(sigma, width):
    rad = math.ceil(width * sigma)
    c = np.array([math.exp(-(i * i) / (2 * sigma * sigma)) for i in range(-rad, rad + 1)])
    return c / (c[rad] + 2 * c[rad + 1:].sum())


gauss_in = rng.uniform(0, 200, size=(6, 8, 9)).astype(np.float32)
sigmas = (1.2, 0.8, 1.5)
width = 2.5
g = gauss_in
for axis, s in ((2, sigmas[0]), (1, sigmas[1]), (0, sigmas[2])):
    g = ndimage.correlate1d(g, gauss_kernel(s, width), axis=axis, mode="nearest",
                            output=np.float32)
put("gauss.size", [9, 8, 6])
put("gauss.input", gauss_in)
put("gauss.sigmas", sigmas)
put("gauss.width", [width])
put("gauss.output", g)

# One line with caller kernels: the second difference and an asymmetric kernel of even length.
line = rng.uniform(-5, 5, size=11)
put("line.input", line)
for name, k in (("diff2", [1.0, -2.0, 1.0]), ("even", [0.5, -0.25, 1.0, 0.125])):
    put("line." + name + ".kernel", k)
    put("line." + name + ".output", ndimage.correlate1d(line, np.array(k), mode="nearest"))

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data",
                    "convolution_scipy.txt")
with open(path, "w") as f:
    f.write("# scipy " + scipy.__version__ + ", made by tests/scripts/make_convolution_fixture.py\n")
    f.write("\n".join(out) + "\n")
