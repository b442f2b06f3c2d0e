"""Rows of the performance account: ours (the best real time of a Google Benchmark case and its
extra_MB counter) beside a peer's best time and extra memory, with the ratio ours / peer and the
growth between two sizes (time ratio over voxel ratio), as Markdown table rows."""
import ctypes


def fresh_pages():
    """Blocks of 64 KiB and more straight from the system and back, as bench/fresh_pages.h sets
    for ours, so that the peer's peak is not hidden in memory freed earlier."""
    ctypes.CDLL("libc.so.6").mallopt(-3, 64 * 1024)  # M_MMAP_THRESHOLD


def ours(program, bench_filter, repeat):
    """{case name: (best milliseconds, extra_MB)} of the program's cases matching bench_filter."""
    from gbench_runs import iterations
    best = {}
    for run_name, ms, b in iterations(program, bench_filter, repeat):
        old = best.get(run_name, (float("inf"), 0.0))
        best[run_name] = (min(old[0], ms), max(old[1], b.get("extra_MB", float("nan"))))
    return best


class Table:
    """Collects rows; the growth of a row is taken against the previous row of its group."""

    def __init__(self):
        self.rows = []
        self.last = {}

    def add(self, function, size, voxels, mine, peer_name, peer, group):
        """mine and peer: (milliseconds, extra MB); peer may be None."""
        growth = ""
        if group in self.last:
            n0, m0, p0 = self.last[group]
            scale = voxels / n0
            growth = "%.2f" % (mine[0] / m0[0] / scale)
            if peer and p0:
                growth += " (peer %.2f)" % (peer[0] / p0[0] / scale)
        self.last[group] = (voxels, mine, peer)
        if peer:
            peer_text = "%s %.1f ms" % (peer_name, peer[0])
            ratio = "%.2f" % (mine[0] / peer[0])
            memory = "%.1f MB (peer %.1f MB)" % (mine[1], peer[1])
        else:
            peer_text, ratio, memory = "–", "–", "%.1f MB" % mine[1]
        self.rows.append("| %s | %s | %.1f ms | %s | %s | %s | %s |" % (
            function, size, mine[0], peer_text, ratio, growth, memory))

    def print(self):
        print("| function | size | ours | peer and its time | ratio | growth | extra memory |")
        print("|---|---|---|---|---|---|---|")
        for r in self.rows:
            print(r)


def peer(f, repeat):
    """(best milliseconds of repeat calls of f, peak MB one call adds beyond the array it
    returns)."""
    from gbench_runs import peer_best_ms
    from peak_memory import extra_peak_bytes
    kept = []
    extra = extra_peak_bytes(lambda: kept.append(f()))
    nbytes = getattr(kept[0], "nbytes", 0)
    kept.clear()
    return peer_best_ms(f, repeat), (extra - nbytes) / 1e6
