#!/usr/bin/python3
"""Writes tests/data/mutual_info_sklearn.txt: a reference and a moving volume of small integers,
a region of the reference, a few shifts, and for each shift sklearn's mutual_info_score (nats) of
the reference box with the moving box at region offset - shift, both flattened.

File layout (x fastest in the voxel lines):
  sizeX sizeY sizeZ levels
  reference voxels
  moving voxels
  offsetX offsetY offsetZ sizeX sizeY sizeZ
  count
  count lines: shiftX shiftY shiftZ mutual_information

Usage: make_mutual_info_fixture.py [output path]
"""
import os
import sys

import numpy as np
from sklearn.metrics import mutual_info_score

SX, SY, SZ, LEVELS = 9, 8, 6, 12
OFFSET = (2, 1, 1)
SIZE = (5, 5, 3)
SHIFTS = [(0, 0, 0), (-1, 0, 0), (1, 0, 0), (-1, 1, 0), (2, -1, 1), (0, 1, -1)]


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "data", "mutual_info_sklearn.txt")
    rng = np.random.default_rng(20261226)
    ref = rng.integers(0, LEVELS, size=(SZ, SY, SX))  # z, y, x
    # The moving volume: the reference displaced by +1 along x, a level mapping and some noise.
    moving = np.roll(ref, 1, axis=2)
    moving = (moving * 5 + 3) % LEVELS
    noise = rng.random(moving.shape) < 0.2
    moving[noise] = rng.integers(0, LEVELS, size=int(noise.sum()))
    ox, oy, oz = OFFSET
    nx, ny, nz = SIZE
    ref_box = ref[oz:oz + nz, oy:oy + ny, ox:ox + nx].ravel()
    lines = ["%d %d %d %d" % (SX, SY, SZ, LEVELS),
             " ".join(str(v) for v in ref.ravel()),
             " ".join(str(v) for v in moving.ravel()),
             "%d %d %d %d %d %d" % (OFFSET + SIZE),
             str(len(SHIFTS))]
    for sx, sy, sz in SHIFTS:
        mx, my, mz = ox - sx, oy - sy, oz - sz
        mov_box = moving[mz:mz + nz, my:my + ny, mx:mx + nx].ravel()
        lines.append("%d %d %d %.17g" % (sx, sy, sz, mutual_info_score(ref_box, mov_box)))
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
