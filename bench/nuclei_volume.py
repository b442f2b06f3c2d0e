"""Nuclei-like data for the peers, the same arrays bit for bit as bench/nuclei_volume.h builds
for the benchmarks: count separate balls covering about 14 % of the image, 16-bit intensities
(bright balls on a dim background with uniform noise) and labels 1..count in placement order.
Arrays are (z, y, x), or (y, x) when sz == 1."""
import math

import numpy as np

_M64 = (1 << 64) - 1


def _mix(x):
    """splitmix64 of a Python int."""
    x = (x + 0x9E3779B97F4A7C15) & _M64
    x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & _M64
    x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & _M64
    return x ^ (x >> 31)


def _uniform(key):
    return (_mix(key) >> 11) * (1.0 / 9007199254740992.0)


def _mix_array(x):
    with np.errstate(over="ignore"):
        x = x + np.uint64(0x9E3779B97F4A7C15)
        x = (x ^ (x >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        x = (x ^ (x >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    return x ^ (x >> np.uint64(31))


def nuclei(sx, sy, sz, count):
    """(intensity uint16, labels int64) of count nuclei."""
    flat = sz == 1
    n = float(sx * sy * sz)
    if flat:
        r = math.sqrt(0.14 * n / count / (math.pi * 1.0133))
    else:
        r = math.cbrt(0.14 * n / count * 3.0 / (4.0 * math.pi * 1.04))
    balls, draw = [], 1
    while len(balls) < count:
        bx = _uniform(draw) * sx
        by = _uniform(draw + 1) * sy
        draw += 2
        bz = 0.0
        if not flat:
            bz = _uniform(draw) * sz
            draw += 1
        br = r * (0.8 + 0.4 * _uniform(draw))
        draw += 1
        apart = True
        for x, y, z, rr in balls:
            dx, dy, dz, gap = bx - x, by - y, bz - z, br + rr + 2.0
            if dx * dx + dy * dy + dz * dz < gap * gap:
                apart = False
                break
        if apart:
            balls.append((bx, by, bz, br))
    idx = np.arange(sx * sy * sz, dtype=np.uint64)
    u = (_mix_array(~idx) >> np.uint64(11)).astype(np.float64) * (1.0 / 9007199254740992.0)
    intensity = (100 + 120 * u).astype(np.uint16).reshape(sz, sy, sx)
    labels = np.zeros((sz, sy, sx), dtype=np.int64)
    for k, (bx, by, bz, br) in enumerate(balls):
        lo = lambda c: max(0.0, math.ceil(c - br))
        hi = lambda c, s: min(s - 1.0, math.floor(c + br))
        z0, z1 = (0, 0) if flat else (int(lo(bz)), int(hi(bz, sz)))
        y0, y1, x0, x1 = int(lo(by)), int(hi(by, sy)), int(lo(bx)), int(hi(bx, sx))
        if z1 < z0 or y1 < y0 or x1 < x0:
            continue
        z, y, x = np.meshgrid(np.arange(z0, z1 + 1, dtype=np.float64),
                              np.arange(y0, y1 + 1, dtype=np.float64),
                              np.arange(x0, x1 + 1, dtype=np.float64), indexing="ij")
        dx, dy, dz = x - bx, y - by, z - bz
        inside = ~(dx * dx + dy * dy + dz * dz > br * br)
        box = (slice(z0, z1 + 1), slice(y0, y1 + 1), slice(x0, x1 + 1))
        labels[box][inside] = k + 1
        intensity[box][inside] += 900
    if flat:
        return intensity[0], labels[0]
    return intensity, labels


if __name__ == "__main__":
    import sys
    img, lab = nuclei(*map(int, sys.argv[1:5]))
    print(lab.max(), (lab > 0).mean(), int(img.astype(np.uint64).sum()), int(lab.sum()))
