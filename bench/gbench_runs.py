"""Best real times of a Google Benchmark program's cases, for the peer scripts that print ours
beside the peer's time."""
import json
import subprocess
import time

_MS_PER_UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def iterations(program, bench_filter, repeat):
    """Runs program on bench_filter with repeat repetitions. Yields (run name, real milliseconds,
    the run's JSON record) of every repetition."""
    out = subprocess.run(
        [program, f"--benchmark_filter={bench_filter}", "--benchmark_format=json",
         f"--benchmark_repetitions={repeat}", "--benchmark_report_aggregates_only=false"],
        check=True, capture_output=True, text=True).stdout
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "iteration":
            yield b["run_name"], b["real_time"] * _MS_PER_UNIT[b.get("time_unit", "ns")], b


def best_iterations(program, bench_filter, repeat):
    """Returns {run name: (best milliseconds, that repetition's JSON entry with its counters)},
    best the least real time over repeat repetitions."""
    best = {}
    for run_name, ms, b in iterations(program, bench_filter, repeat):
        if run_name not in best or ms < best[run_name][0]:
            best[run_name] = (ms, b)
    return best


def best_ms(program, bench_filter, repeat):
    """Runs program on bench_filter with repeat repetitions. Returns a list of
    (name, arguments, best milliseconds): name is the case name without its arguments, arguments
    the dict of its "key:value" parts (values as int), best the least real time over the
    repetitions."""
    runs = []
    for run_name, (ms, _) in best_iterations(program, bench_filter, repeat).items():
        name, *parts = run_name.split("/")
        args = {k: int(v) for k, v in (p.split(":") for p in parts if ":" in p)}
        runs.append((name, args, ms))
    return runs


_CACHE_BLOCK = []


def evict_caches():
    """Writes over 96 MB, three times the last-level cache, as bench/cold_caches.h does."""
    import numpy as np
    if not _CACHE_BLOCK:
        _CACHE_BLOCK.append(np.ones(96 << 20, np.uint8))
    _CACHE_BLOCK[0][::64] += 1


def peer_best_ms(f, repeat, cold=False):
    """The least time of repeat calls of f, in milliseconds; with cold, each call is preceded,
    outside the timing, by evict_caches()."""
    best = float("inf")
    for _ in range(repeat):
        if cold:
            evict_caches()
        start = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - start)
    return best * 1e3


def best_case(program, name, repeat, counter):
    """Runs the one case of program whose name starts with name, repeat times, in a process of
    its own. Returns (least real time in milliseconds, largest value of counter)."""
    out = subprocess.run([program, f"--benchmark_filter=^{name}", "--benchmark_format=json",
                          f"--benchmark_repetitions={repeat}"],
                         check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    return (min(b["real_time"] * _MS_PER_UNIT[b.get("time_unit", "ns")] for b in runs),
            max(b[counter] for b in runs))
