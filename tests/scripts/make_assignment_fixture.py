#!/usr/bin/python3
"""Writes tests/data/assignment_scipy.txt: for square weight matrices drawn from a small linear
congruential generator (reproduced by the test, so only seeds are stored), the largest total
weight of a one-to-one assignment found by scipy.optimize.linear_sum_assignment(maximize=True).

Generator: x <- (1103515245 x + 12345) mod 2^31, starting from the seed; weight = x / 2^31 * 100
for the cells in row-major order; integer matrices use x mod 50 instead.

Each line: n seed integer(0/1) total
Usage: make_assignment_fixture.py [output path]
"""
import os
import sys

import numpy as np
from scipy.optimize import linear_sum_assignment

CASES = [(8, 1, 0), (8, 2, 1), (20, 3, 0), (20, 4, 1), (50, 5, 0), (50, 6, 1), (100, 7, 0),
         (120, 8, 1), (200, 9, 0), (200, 10, 1)]


def weights(n, seed, integer):
    x = seed
    w = np.empty(n * n)
    for k in range(n * n):
        x = (1103515245 * x + 12345) % 2**31
        w[k] = float(x % 50) if integer else x / 2**31 * 100.0
    return w.reshape(n, n)


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "data", "assignment_scipy.txt")
    lines = []
    for n, seed, integer in CASES:
        w = weights(n, seed, integer)
        rows, cols = linear_sum_assignment(w, maximize=True)
        lines.append("%d %d %d %.17g" % (n, seed, integer, w[rows, cols].sum()))
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
