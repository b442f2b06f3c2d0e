#!/usr/bin/env python3
"""TIFF files of another writer (tifffile) for the codec's tests, and the other way round.

  tiff_interop.py make DIR   writes the fixtures NAME.tif into DIR, each with NAME.raw: the voxels
                             a correct reader delivers, C order (x fastest), native byte order,
                             colour samples interleaved.
  tiff_interop.py dump TIF RAW
                             reads TIF with tifffile, writes its voxels to RAW as above and prints
                             "pages N", "dtype D", "shape a b c" and one line "tag P T V" per tag
                             of page P (0 and the last), rationals as their quotient.
"""
import sys
import warnings

import numpy as np
import tifffile


def ramp(shape, dtype, scale=1):
    """Voxel values that reveal any mix-up of x, y, z or samples."""
    idx = np.indices(shape)
    weights = [97, 31, 7, 3, 1][-len(shape):]
    v = sum(w * i for w, i in zip(weights, idx)) * scale
    if np.issubdtype(np.dtype(dtype), np.integer):
        v = v % (np.iinfo(dtype).max + 1)
    return v.astype(dtype)


def save(directory, name, expected, **kwargs):
    data = kwargs.pop("data", expected)
    tifffile.imwrite(f"{directory}/{name}.tif", data, **kwargs)
    np.ascontiguousarray(expected).astype(expected.dtype.newbyteorder("=")).tofile(
        f"{directory}/{name}.raw")


def make(d):
    g16 = ramp((3, 20, 17), np.uint16, 211)
    save(d, "big_endian_gray16", g16, byteorder=">", photometric="minisblack")
    rgb16 = ramp((9, 11, 3), np.uint16, 977)
    save(d, "big_endian_rgb16", rgb16, byteorder=">", photometric="rgb")
    stack = ramp((4, 33, 29), np.uint16, 37)
    save(d, "deflate_predictor_gray16", stack, photometric="minisblack",
         compression="zlib", predictor=True, rowsperstrip=8)
    rgb = ramp((2, 19, 23, 3), np.uint8)
    save(d, "deflate_predictor_rgb8", rgb, photometric="rgb", compression="zlib",
         predictor=True, rowsperstrip=5)
    flt = (ramp((2, 7, 9), np.float32) - 40.5) / 3
    save(d, "deflate_float32", flt, photometric="minisblack", compression="zlib")
    ij = ramp((6, 16, 20), np.uint8)
    save(d, "imagej_stack", ij, imagej=True, resolution=(2.0, 2.0),
         metadata={"axes": "ZYX", "spacing": 0.5, "unit": "um"})
    index = ramp((10, 12), np.uint8)
    cmap = np.stack([np.arange(256) * 257, 65535 - np.arange(256) * 3,
                     (np.arange(256) * 101) % 65536]).astype(np.uint16)
    save(d, "palette8", cmap.T[index], data=index, photometric="palette", colormap=cmap)
    stored = ramp((5, 13), np.uint8)
    save(d, "miniswhite8", 255 - stored, data=stored, photometric="miniswhite")
    # tifffile writes bool arrays min-is-white, so a correct reader gives their negation.
    bits = ramp((6, 11), np.uint8) % 3 == 0
    save(d, "bool_miniswhite", ~bits, data=bits)
    rgba = ramp((8, 8, 4), np.uint8)
    save(d, "rgba8", rgba, photometric="rgb")
    two = ramp((8, 8, 2), np.uint8)
    save(d, "two_samples8", two, photometric="minisblack", planarconfig="contig")
    tiles = ramp((32, 32), np.uint8)
    save(d, "tiled8", tiles, tile=(16, 16))
    save(d, "int16", ramp((4, 4), np.int16), photometric="minisblack")
    save(d, "uint32", ramp((4, 4), np.uint32), photometric="minisblack")
    save(d, "float16", ramp((4, 4), np.float16), photometric="minisblack")
    save(d, "float64", ramp((4, 4), np.float64), photometric="minisblack")
    save(d, "int32", ramp((4, 4), np.int32), photometric="minisblack")  # skimage's labels
    # Three slices without photometric: tifffile stores them as planar RGB.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        save(d, "three_slices_planar", ramp((3, 8, 8), np.uint8))


def dump(tif, raw):
    with tifffile.TiffFile(tif) as t:
        data = t.asarray()
        print("pages", len(t.pages))
        print("dtype", data.dtype.name)
        print("shape", *data.shape)
        for index in sorted({0, len(t.pages) - 1}):
            for tag in t.pages[index].tags.values():
                value = tag.value
                if isinstance(value, tuple) and len(value) == 2 and tag.dtype in (5, 10):
                    value = value[0] / value[1]
                elif isinstance(value, tuple):
                    value = ",".join(str(int(v)) for v in value)
                elif not isinstance(value, (int, float)):
                    continue
                print("tag", index, tag.code, float(value) if isinstance(value, float) else value)
    np.ascontiguousarray(data).astype(data.dtype.newbyteorder("=")).tofile(raw)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "dump":
        dump(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + sys.argv[1])
