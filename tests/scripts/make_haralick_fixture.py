#!/usr/bin/python3
"""Writes tests/data/haralick_skimage.txt: a small 8-bit image of six grey levels (0..5) and, per
separation vector (x, y), the co-occurrence properties of skimage.feature.graycomatrix(
symmetric=False, normed=True) / graycoprops where their definitions coincide with the texture
features (contrast, dissimilarity, ASM, correlation), and the second largest real eigenvalue
part of Q(j, k) = sum_l P(j, l) P(l, k) / (p_x(j) p_y(k)) solved by numpy.

File layout:
  sizeX sizeY
  the voxels, x fastest
  vectors
  per vector: x y contrast dissimilarity asm correlation second_eigenvalue
Usage: make_haralick_fixture.py [output path]
"""
import os
import sys

import numpy as np
from skimage.feature import graycomatrix, graycoprops

LEVELS = 6
# (x, y) shift -> (distance, angle) in skimage's row/column terms.
VECTORS = [((1, 0), (1, 0.0)), ((0, 1), (1, np.pi / 2)), ((2, 0), (2, 0.0))]


def second_eigenvalue(P):
    px, py = P.sum(axis=1), P.sum(axis=0)
    L = P.shape[0]
    Q = np.zeros((L, L))
    for j in range(L):
        for k in range(L):
            d = px[j] * py[k]
            if d != 0:
                Q[j, k] = sum(P[j, l] * P[l, k] for l in range(L)) / d
    w = np.sort(np.linalg.eigvals(Q).real)[::-1]
    return w[1]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "data", "haralick_skimage.txt")
    rng = np.random.default_rng(36)
    # Smooth-ish texture: neighbouring values correlate, so correlation is not near 0.
    base = rng.integers(0, LEVELS, size=(7, 9))
    img = ((base + np.roll(base, 1, axis=1)) // 2).astype(np.uint8)
    img[0, 0] = LEVELS - 1
    lines = ["%d %d" % (img.shape[1], img.shape[0]), " ".join(str(v) for v in img.ravel())]
    lines.append(str(len(VECTORS)))
    for (vx, vy), (dist, angle) in VECTORS:
        g = graycomatrix(img, [dist], [angle], levels=LEVELS, symmetric=False, normed=True)
        P = g[:, :, 0, 0]
        props = [graycoprops(g, name)[0, 0]
                 for name in ("contrast", "dissimilarity", "ASM", "correlation")]
        lines.append("%d %d %s %.17g" % (vx, vy, " ".join("%.17g" % p for p in props),
                                         second_eigenvalue(P)))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
