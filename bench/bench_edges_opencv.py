#!/usr/bin/python3
"""Times OpenCV's counterparts of bench_edges' 2D cases on the same 8-bit nuclei-like images
(nuclei_volume.py, divided by 5), one thread, then each of that program's cases in a process of
its own, and prints ours beside the peer (best of 5, extra memory of one call).

Sobel2D: cv2.Sobel along x and along y into float32, cv2.magnitude, a quarter of it rounded and
saturated to 8 bits (cv2.convertScaleAbs). Laplace2D: cv2.Laplacian with the 4-neighbour mask
(ksize 1) into 16 bits, its absolute value saturated to 8 bits. Zeros outside.

  bench/bench_edges_opencv.py build/release/bin/bench_edges
"""
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nuclei_volume import nuclei  # noqa: E402
from peer_table import ours, peer, print_rows  # noqa: E402

SIZES = ((512, 88), (2048, 1372))
REPEAT = 5


def sobel(img):
    gx = cv2.Sobel(img, cv2.CV_32F, 1, 0, ksize=3, borderType=cv2.BORDER_CONSTANT)
    gy = cv2.Sobel(img, cv2.CV_32F, 0, 1, ksize=3, borderType=cv2.BORDER_CONSTANT)
    return cv2.convertScaleAbs(cv2.magnitude(gx, gy), alpha=0.25)


def laplace(img):
    return cv2.convertScaleAbs(
        cv2.Laplacian(img, cv2.CV_16S, ksize=1, borderType=cv2.BORDER_CONSTANT))


def main():
    cv2.setNumThreads(1)
    program = sys.argv[1] if len(sys.argv) > 1 else None
    rows = []
    for function, peer_name, f in (("Sobel2D u8", "cv2.Sobel", sobel),
                                   ("Laplace2D u8", "cv2.Laplacian", laplace)):
        cells = []
        for side, count in SIZES:
            img = (nuclei(side, side, 1, count)[0] // 5).astype(np.uint8)
            case = f"BM_{function.split()[0]}Nuclei<unsigned char>/x:{side}/y:{side}"
            mine = ours(program, case, REPEAT) if program else (float("nan"), float("nan"))
            cells.append((f"{side}x{side}", mine, peer(lambda: f(img), REPEAT)))
        rows.append((function, peer_name, cells, 16))
    print_rows(rows)


if __name__ == "__main__":
    main()
