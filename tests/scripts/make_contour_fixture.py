#!/usr/bin/python3
"""Writes tests/data/contour_opencv.txt: small binary images of one object each and the outer
contour that OpenCV's findContours(RETR_EXTERNAL, CHAIN_APPROX_NONE) traces for it (8-connected).

File layout, per case:
  sizeX sizeY
  the pixels (0 or 1), x fastest
  n, then n lines "x y": the contour in OpenCV's order
Usage: make_contour_fixture.py [output path]
"""
import os
import sys

import cv2
import numpy as np


def cases():
    out = []
    a = np.zeros((7, 9), np.uint8)
    a[2:5, 1:7] = 1  # rectangle
    out.append(a)
    a = np.zeros((9, 9), np.uint8)
    a[1:8, 2:4] = 1
    a[6:8, 2:7] = 1  # L
    out.append(a)
    a = np.zeros((9, 9), np.uint8)
    a[4, 1:8] = 1
    a[1:8, 4] = 1  # plus, one pixel wide
    out.append(a)
    yy, xx = np.mgrid[0:13, 0:13]
    out.append(((xx - 6) ** 2 + (yy - 6) ** 2 <= 20).astype(np.uint8))  # disc
    a = np.zeros((8, 10), np.uint8)
    a[1:7, 1:9] = 1
    a[1:5, 4:6] = 0  # U with a notch from the top
    out.append(a)
    a = np.zeros((8, 8), np.uint8)
    for i in range(1, 7):
        a[i, i] = 1
        a[i, min(i + 1, 6)] = 1  # a thick diagonal
    out.append(a)
    rng = np.random.default_rng(7)
    a = (rng.random((10, 12)) < 0.75).astype(np.uint8)
    a[0, :] = a[-1, :] = 0
    a[:, 0] = a[:, -1] = 0
    n, lab = cv2.connectedComponents(a, connectivity=8)
    sizes = [(lab == k).sum() for k in range(1, n)]
    out.append((lab == 1 + int(np.argmax(sizes))).astype(np.uint8))  # a ragged blob
    return out


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "data", "contour_opencv.txt")
    lines = [str(len(cases()))]
    for a in cases():
        contours, _ = cv2.findContours(a.copy(), cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
        assert len(contours) == 1
        c = [tuple(int(v) for v in p[0]) for p in contours[0]]
        lines.append("%d %d" % (a.shape[1], a.shape[0]))
        lines.append(" ".join(str(v) for v in a.ravel()))
        lines.append(str(len(c)))
        lines.extend("%d %d" % p for p in c)
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
