"""Rows of ours beside a peer for the peer scripts that time one call at two sizes: the best time
of each, the ratio (ours / peer), the growth from the smaller size to the larger (time ratio) and
the extra memory of one call (peak resident bytes beyond its result), printed as a Markdown table
in the columns function | size | ours | peer and its time | ratio | growth | extra memory."""
import json
import subprocess

from gbench_runs import peer_best_ms
from peak_memory import extra_peak_bytes

_MS_PER_UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def our_cases(program, bench_filter, repeat):
    """{run name: (best milliseconds, extra bytes)} of a Google Benchmark program's cases; the
    extra bytes are the case's "extra_bytes" counter (0 without one)."""
    out = subprocess.run(
        [program, f"--benchmark_filter={bench_filter}", "--benchmark_format=json",
         f"--benchmark_repetitions={repeat}", "--benchmark_report_aggregates_only=false"],
        check=True, capture_output=True, text=True).stdout
    cases = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        ms = b["real_time"] * _MS_PER_UNIT[b.get("time_unit", "ns")]
        best, _ = cases.get(b["run_name"], (float("inf"), 0))
        cases[b["run_name"]] = (min(best, ms), b.get("extra_bytes", 0))
    return cases


def peer_case(f, repeat):
    """(best milliseconds, extra bytes beyond the result) of repeat calls of f."""
    kept = []
    extra = extra_peak_bytes(lambda: kept.append(f()))
    result = kept[0]
    nbytes = getattr(result, "nbytes", 0)
    del kept
    return peer_best_ms(f, repeat), max(0, extra - nbytes)


def _mb(b):
    return f"{b / 1e6:.1f} MB" if b >= 1e5 else f"{b / 1e3:.0f} kB"


def print_rows(rows):
    """rows: (function, size label, ours (ms, extra bytes) or None, peer name, peer (ms, extra
    bytes)), the two sizes of a function one after the other, smaller first."""
    print("| function | size | ours | peer and its time | ratio | growth | extra memory |")
    print("|---|---|---|---|---|---|---|")
    first = {}
    for function, size, ours, peer_name, peer in rows:
        if ours is None:
            print(f"| {function} | {size} | - | {peer_name} {peer[0]:.2f} ms | - | - | "
                  f"- / {_mb(peer[1])} |")
            continue
        growth = ""
        if function in first:
            (o0, p0) = first[function]
            growth = f"ours {ours[0] / o0:.1f}x, peer {peer[0] / p0:.1f}x"
        else:
            first[function] = (ours[0], peer[0])
        print(f"| {function} | {size} | {ours[0]:.2f} ms | {peer_name} {peer[0]:.2f} ms | "
              f"{ours[0] / peer[0]:.2f} | {growth} | {_mb(ours[1])} / {_mb(peer[1])} |")
