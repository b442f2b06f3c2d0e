#!/usr/bin/python3
"""Times skimage.filters.threshold_otsu (and threshold_triangle beside the unimodal rule) on the
voxels of bench_threshold_finders and, with --bench, runs that program and prints both as rows of
the performance account.

The 16-bit nuclei-like data of bench/nuclei_volume.py, 256x256x64 with 201 nuclei and 512x512x128
with 1608: the threshold of the whole volume (find), the volume marked at or above the Otsu
threshold (Threshold), and the Otsu thresholds of the 4 x 4 x 2 blocks of LocalThreshold, one
call per block (the peer does not interpolate between them). Times are the best of --repeat
runs; the extra memory is the peak one call adds beyond its result.

  bench/bench_threshold_finders_skimage.py --bench build/release/bin/bench_threshold_finders
"""
import argparse
import os
import sys

from skimage.filters import threshold_otsu, threshold_triangle

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_growth_table  # noqa: E402
from nuclei_volume import nuclei  # noqa: E402

SIZES = ((256, 256, 64, 201), (512, 512, 128, 1608))
BLOCKS = (4, 4, 2)


def block_thresholds(volume):
    """threshold_otsu of each block, the blocks cut as LocalThreshold cuts them."""
    edges = [[n * i // b for i in range(b + 1)] for n, b in zip(volume.shape[::-1], BLOCKS)]
    out = []
    for z0, z1 in zip(edges[2], edges[2][1:]):
        for y0, y1 in zip(edges[1], edges[1][1:]):
            for x0, x1 in zip(edges[0], edges[0][1:]):
                out.append(threshold_otsu(volume[z0:z1, y0:y1, x0:x1]))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", help="path of bench_threshold_finders")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    peer_growth_table.fresh_pages()
    mine = peer_growth_table.ours(args.bench, "BM_Threshold", args.repeat) if args.bench else {}
    table = peer_growth_table.Table()
    for sx, sy, sz, count in SIZES:
        volume, _ = nuclei(sx, sy, sz, count)
        size = "%dx%dx%d u16" % (sx, sy, sz)
        cases = (
            ("`OtsuThresholdFinder::find`", "BM_ThresholdFinderNuclei", "rule:0",
             "`threshold_otsu`", lambda: threshold_otsu(volume)),
            ("`UnimodalThresholdFinder::find`", "BM_ThresholdFinderNuclei", "rule:1",
             "`threshold_triangle`", lambda: threshold_triangle(volume)),
            ("`MaxPlusKDeltaFinder::find`", "BM_ThresholdFinderNuclei", "rule:2", None, None),
            ("`Threshold` with Otsu", "BM_ThresholdOtsuNuclei", "local:0",
             "`volume >= threshold_otsu`", lambda: volume >= threshold_otsu(volume)),
            ("`LocalThreshold` 4x4x2 Otsu", "BM_ThresholdOtsuNuclei", "local:1",
             "`threshold_otsu` per block", lambda: block_thresholds(volume)),
        )
        for what, bench, last, peer_name, f in cases:
            name = "%s/x:%d/y:%d/z:%d/nuclei:%d/%s" % (bench, sx, sy, sz, count, last)
            peer = peer_growth_table.peer(f, args.repeat) if f else None
            table.add(what, size, volume.size, mine.get(name, (float("nan"),) * 2), peer_name,
                      peer, what)
    table.print()


if __name__ == "__main__":
    main()
