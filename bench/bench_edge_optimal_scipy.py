#!/usr/bin/python3
"""Times the scipy counterparts of bench_edge_optimal on the same 8-bit nuclei-like arrays
(nuclei_volume.py, divided by 5), then each of that program's cases in a process of its own, and
prints ours beside the peer (best of 3, single-threaded, extra memory of one call).

Marr-Hildreth (sigmas 1 and 2): ndimage.gaussian_laplace at both sigmas, float32, zeros outside.
Shen-Castan 2D (p = 0.5, window 5 x 5): the same steps in scipy and numpy: the ISEF of 21 taps by
ndimage.correlate1d along x and y, the sign of smoothed minus input, the zero crossings where the
smoothed image rises toward a neighbour of the other sign, the mean smoothed value of each sign
group in the window by ndimage.uniform_filter, and the scaling of the differences onto 0..255.

  bench/bench_edge_optimal_scipy.py build/release/bin/bench_edge_optimal
"""
import os
import sys

import numpy as np
from scipy import ndimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nuclei_volume import nuclei  # noqa: E402
from peer_table import ours, peer, print_rows  # noqa: E402

SIZES_2D = ((512, 512, 1, 88), (2048, 2048, 1, 1372))
SIZES_3D = ((128, 128, 32, 25), (256, 256, 64, 201))
REPEAT = 3


def nuclei8(sx, sy, sz, count):
    return (nuclei(sx, sy, sz, count)[0] // 5).astype(np.uint8)


def marr_hildreth(img):
    return (ndimage.gaussian_laplace(img, 1.0, output=np.float32, mode="constant"),
            ndimage.gaussian_laplace(img, 2.0, output=np.float32, mode="constant"))


def shen_castan(img, p=0.5, w=2):
    r = int(5 / p)
    k = (p / 2) * np.exp(-p * np.abs(np.arange(-r, r + 1)))
    f = img.astype(np.float32)
    s = ndimage.correlate1d(f, k, axis=1, mode="constant", output=np.float32)
    s = ndimage.correlate1d(s, k, axis=0, mode="constant", output=np.float32)
    on = s > f
    off = np.pad(~on, 1, constant_values=True)
    sp = np.pad(s, 1)
    dx = sp[1:-1, 2:] - sp[1:-1, :-2]
    dy = sp[2:, 1:-1] - sp[:-2, 1:-1]
    cand = on & ((off[1:-1, 2:] & (dx > 0)) | (off[2:, 1:-1] & (dy > 0))
                 | (off[1:-1, :-2] & (dx < 0)) | (off[:-2, 1:-1] & (dy < 0)))
    size = 2 * w + 1
    son = ndimage.uniform_filter(np.where(on, s, 0), size, mode="constant")
    non = ndimage.uniform_filter(on.astype(np.float32), size, mode="constant")
    soff = ndimage.uniform_filter(np.where(on, 0, s), size, mode="constant")
    with np.errstate(divide="ignore", invalid="ignore"):
        g = (soff / (1 - non) - son / non)[cand]
    out = np.zeros(img.shape, np.uint8)
    if g.size and g.max() > g.min():
        out[cand] = (255 * (g - g.min()) / (g.max() - g.min())).astype(np.uint8)
    return out


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else None
    rows = []
    for function, case, peer_name, f, sizes, work in (
            ("MarrHildreth2D", "BM_MarrHildreth2D", "gaussian_laplace x2", marr_hildreth,
             SIZES_2D, 16),
            ("MarrHildreth3D", "BM_MarrHildreth3D", "gaussian_laplace x2", marr_hildreth,
             SIZES_3D, 8),
            ("ShenCastan2D", "BM_ShenCastan2D", "correlate1d + uniform_filter", shen_castan,
             SIZES_2D, 16)):
        cells = []
        for sx, sy, sz, count in sizes:
            img = nuclei8(sx, sy, sz, count)
            mine = ours(program, f"{case}/x:{sx}/y:{sy}/z:{sz}", REPEAT) if program else (
                float("nan"), float("nan"))
            theirs = peer(lambda: f(img), REPEAT)
            size = f"{sx}x{sy}" + (f"x{sz}" if sz > 1 else "")
            cells.append((size, mine, theirs))
        rows.append((function, peer_name, cells, work))
    print_rows(rows)


if __name__ == "__main__":
    main()
