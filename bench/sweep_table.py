"""Rows of the sweep's table for a peer script: ours (best time and extra memory from a Google
Benchmark program's counters), the peer's, the ratio ours / peer, and the growth between the two
sizes (time ratio over voxel ratio)."""
import argparse

from gbench_runs import best_iterations, peer_best_ms
from peak_memory import extra_peak_bytes


def arguments(program):
    """--bench (the path of program) and --repeat."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", help="path of " + program)
    parser.add_argument("--repeat", type=int, default=3)
    return parser.parse_args()


def ours(program, bench_filter, repeat):
    """{run name: (best real ms, extra_bytes counter)}; empty without a program."""
    if not program:
        return {}
    return {name: (ms, b.get("extra_bytes", float("nan")))
            for name, (ms, b) in best_iterations(program, bench_filter, repeat).items()}


def size_name(sx, sy, sz):
    return "%dx%dx%d" % (sx, sy, sz) if sz > 1 else "%d^2" % sx


def row(function, size, voxels, mine, run_name, peer_name, peer, repeat, peer_keeps=0,
        cold=False):
    """One row: the peer call timed (best of repeat; with cold, each call after clearing the
    caches) and its extra memory less the bytes of the result it keeps, beside ours under
    run_name."""
    t, extra = mine.get(run_name, (float("nan"), float("nan")))
    peer_ms = peer_best_ms(peer, repeat, cold)
    peer_extra = max(0, extra_peak_bytes(peer) - peer_keeps)
    return (function, size, voxels, t, extra, peer_name, peer_ms, peer_extra)


def mb(n):
    return "%.2f MB" % (n / 1e6)


def print_rows(rows):
    """rows from row(), the two sizes of a function one after the other, smaller first."""
    print("| function | size | ours | peer | ratio | growth | extra memory (ours / peer) |")
    print("|---|---|---|---|---|---|---|")
    last = {}
    for fn, size, voxels, t, extra, peer, tp, extra_p in rows:
        growth = ""
        if fn in last:
            v0, t0, tp0 = last[fn]
            growth = "%.2f (peer %.2f)" % ((t / t0) / (voxels / v0), (tp / tp0) / (voxels / v0))
        last[fn] = (voxels, t, tp)
        print("| %s | %s | %.1f ms | %s %.1f ms | %.3f | %s | %s / %s |" % (
            fn, size, t, peer, tp, t / tp, growth, mb(extra), mb(extra_p)))
