#!/usr/bin/python3
"""Times scipy.optimize.linear_sum_assignment (maximising) on the matrices of BM_KuhnMunkres in
bench_similarity_metric (n = 50, 200, 800; real weights in [0, 100) and integers 0 to 49 from the
same linear congruential sequence) and, with --bench, runs that program and prints both side by
side. Times are the best of --repeat runs, in milliseconds.

  bench/bench_kuhn_munkres_scipy.py --bench build/release/bin/bench_similarity_metric
"""
import argparse
import os
import sys

import numpy as np
from scipy.optimize import linear_sum_assignment

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gbench_runs import best_ms, peer_best_ms  # noqa: E402

SIZES = (50, 200, 800)


def weights(n, integer):
    x = np.empty(n * n, np.uint64)
    v = n
    for k in range(n * n):
        v = (1103515245 * v + 12345) % (1 << 31)
        x[k] = v
    w = (x % 50).astype(np.float64) if integer else x.astype(np.float64) / float(1 << 31) * 100.0
    return w.reshape(n, n)


def time_scipy(repeat):
    times = {}
    for n in SIZES:
        for integer in (0, 1):
            w = weights(n, integer)
            times[(n, integer)] = peer_best_ms(lambda: linear_sum_assignment(w, maximize=True),
                                               repeat)
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", help="path of bench_similarity_metric")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    peer = time_scipy(args.repeat)
    ours = {}
    if args.bench:
        for name, a, ms in best_ms(args.bench, "BM_KuhnMunkres", args.repeat):
            ours[(a["n"], a["integer"])] = ms
    print("%5s %8s %10s %12s %8s" % ("n", "weights", "scipy ms", "KuhnMunkres", "ratio"))
    for (n, integer), ms in peer.items():
        km = ours.get((n, integer), float("nan"))
        print("%5d %8s %10.3f %12.3f %8.2f" % (n, "integer" if integer else "real", ms, km,
                                                ms / km))


if __name__ == "__main__":
    main()
