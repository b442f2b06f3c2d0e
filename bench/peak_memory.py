"""Extra memory of one call, as bench/peak_memory.h measures it for ours: the peak resident size
during the call above the resident size before it (Linux's resettable high-water mark)."""


def _status_bytes(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return 0


def extra_peak_bytes(f):
    """Calls f and returns the peak resident bytes it added."""
    with open("/proc/self/clear_refs", "w") as c:
        c.write("5")
    before = _status_bytes("VmRSS")
    f()
    return max(0, _status_bytes("VmHWM") - before)
