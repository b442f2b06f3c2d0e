"""Extra memory of one call, as bench/peak_memory.h measures it for ours: the peak resident size
during the call above the resident size before it (Linux's resettable high-water mark)."""
import ctypes


def _status_bytes(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return 0


def extra_peak_bytes(f):
    """Calls f and returns the peak resident bytes it added."""
    # Free memory malloc still holds from earlier arrays goes back first, as for ours.
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    with open("/proc/self/clear_refs", "w") as c:
        c.write("5")
    before = _status_bytes("VmRSS")
    f()
    return max(0, _status_bytes("VmHWM") - before)
