#!/usr/bin/python3
"""Times skimage.measure.regionprops on the labels of bench_shape and, with --bench, runs that
program and prints ours beside it: the nuclei-like labels of bench/nuclei_volume.py at 512^2 with
88 and 2048^2 with 1372 nuclei, and 128x128x32 with 25 and 256x256x64 with 201. For the shape
measures every region's area, centroid, moments_central, inertia_tensor_eigvals and, in 2D,
orientation and perimeter (Shape: Volume, Centroid, GetPrincipalAxes, SurfaceUm; regionprops has
no surface in 3D, so there the peer does less); for SurfaceUm the 2D perimeter alone. The call
of regionprops is timed with the properties. Times are the best of --repeat runs. The rows
"caches cleared" time both sides with 96 MB written over before every pass.

  bench/bench_shape_skimage.py --bench build/release/bin/bench_shape
"""
import os
import sys

from skimage.measure import regionprops

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nuclei_volume import nuclei  # noqa: E402
from sweep_table import arguments, ours, print_rows, row, size_name  # noqa: E402

SIZES = {2: [(512, 512, 1, 88), (2048, 2048, 1, 1372)],
         3: [(128, 128, 32, 25), (256, 256, 64, 201)]}


def measures(labels):
    for r in regionprops(labels):
        r.area, r.centroid, r.moments_central, r.inertia_tensor_eigvals
        if labels.ndim == 2:
            r.orientation, r.perimeter


def perimeters(labels):
    for r in regionprops(labels):
        r.perimeter


def main():
    args = arguments("bench_shape")
    mine = ours(args.bench, "image:1|Cold", args.repeat)
    rows = []
    cases = [("BM_ShapeMeasures", "/image:1", "Shape measures", measures, "regionprops", (2, 3)),
             ("BM_ShapeSurfaceUm", "/image:1", "SurfaceUm", perimeters, "regionprops perimeter",
              (2,)),
             ("BM_ShapeMeasuresCold", "/min_time:0.200", "Shape measures, caches cleared",
              measures, "regionprops", (2, 3)),
             ("BM_ShapeSurfaceUmCold", "/min_time:0.200", "SurfaceUm, caches cleared", perimeters,
              "regionprops perimeter", (2,))]
    for bench, suffix, function, peer, peer_name, dims in cases:
        for dim in dims:
            for size, (sx, sy, sz, count) in enumerate(SIZES[dim]):
                labels = nuclei(sx, sy, sz, count)[1]
                rows.append(row(
                    "%s %dD" % (function, dim), "%s, %d labels" % (size_name(sx, sy, sz), count),
                    sx * sy * sz, mine, "%s/dim:%d/size:%d%s" % (bench, dim, size, suffix),
                    peer_name, lambda: peer(labels), args.repeat, cold="Cold" in bench))
    print_rows(rows)


if __name__ == "__main__":
    main()
