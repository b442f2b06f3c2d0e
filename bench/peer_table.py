"""The table of the peer scripts that compare one of our benchmark cases with its peer at the
sweep's two sizes: each of our cases in a process of its own (best real time of the repetitions
and the counter extra_MiB), the peer's best time and extra memory in this process, the ratio
ours / peer and the growth of each from the smaller size to the larger."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gbench_runs import peer_best_ms  # noqa: E402
from peak_memory import extra_peak_bytes  # noqa: E402

_MS_PER_UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
MIB = 1024.0 * 1024.0


def ours(program, case, repeat):
    """(best ms, extra MiB) of the one case of program whose name starts with case."""
    out = subprocess.run(
        [program, f"--benchmark_filter=^{case}", "--benchmark_format=json",
         f"--benchmark_repetitions={repeat}", "--benchmark_report_aggregates_only=false"],
        check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    if not runs:
        raise SystemExit(f"{program}: no case {case}")
    best = min(b["real_time"] * _MS_PER_UNIT[b.get("time_unit", "ns")] for b in runs)
    return best, runs[0].get("extra_MiB", float("nan"))


def peer(f, repeat):
    """(best ms, extra MiB) of f(), the extra memory of one call less the bytes of what it
    returns (an array or a tuple of arrays), as ours leaves out its output."""
    kept = []
    extra = extra_peak_bytes(lambda: kept.append(f()))
    result = kept[0] if isinstance(kept[0], tuple) else (kept[0],)
    extra -= sum(r.nbytes for r in result)
    kept.clear()
    return peer_best_ms(f, repeat), max(0.0, extra) / MIB


def _ms(v):
    return "%.2f" % v if v < 10 else "%.1f" % v if v < 1000 else "%.0f" % v


def print_rows(rows):
    """rows: (function, peer name, [(size text, ours (ms, MiB), peer (ms, MiB))] small then
    large, work ratio between the sizes). Prints one line per size, README table columns."""
    print("| function | size | ours | peer | ratio | growth (work) | extra memory ours / peer |")
    print("|---|---|---|---|---|---|---|")
    for function, name, sizes, work in rows:
        (_, (o0, _), (p0, _)) = sizes[0]
        for size, (o, om), (p, pm) in sizes:
            growth = "%.1f / %.1f (%g)" % (o / o0, p / p0, work) if size != sizes[0][0] else "-"
            print("| %s | %s | %s ms | %s %s ms | %.2f | %s | %.1f / %.1f MiB |"
                  % (function, size, _ms(o), name, _ms(p), o / p, growth, om, pm))
