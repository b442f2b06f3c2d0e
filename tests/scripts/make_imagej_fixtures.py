#!/usr/bin/env python3
"""Stacks as ImageJ/Fiji and tifffile store them, for the TIFF reader's tests.

  make_imagej_fixtures.py DIR   writes the files below into DIR (tests/data)

Every stack is 8 x 6 x 3 8-bit voxels holding 0, 1, 2, ... in file order (x fastest), so a
reader that takes the voxels of one channel or time point for a slice shows it. The voxel size
is stored as ImageJ stores it: XResolution/YResolution in pixels per unit, ResolutionUnit none
(inch or centimetre for those units), and the unit and the z step in the ImageDescription
("unit=", "spacing=", left out by ImageJ when the step is 1). The hand-written descriptions
follow ImageJ's own: non-ASCII characters escaped as \\uXXXX, numbers as Java prints them.
"""
import sys

import numpy as np
import tifffile

SHAPE = (3, 6, 8)


def ramp(shape=SHAPE):
    return np.arange(np.prod(shape), dtype=np.uint8).reshape(shape)


def imagej_description(*lines):
    return "\n".join(("ImageJ=1.54f",) + lines + ("loop=false", ""))


def make(d):
    # tifffile in its ImageJ mode, the way a script saves a stack for Fiji.
    tifffile.imwrite(f"{d}/imagej_um_stack.tif", ramp(), imagej=True, resolution=(5, 5),
                     metadata={"axes": "ZYX", "spacing": 0.4, "unit": "um"})
    tifffile.imwrite(f"{d}/imagej_micron_stack.tif", ramp(), imagej=True, resolution=(2, 2),
                     metadata={"axes": "ZYX", "spacing": 1.0, "unit": "micron"})

    # Descriptions as ImageJ itself writes them.
    def plain(name, description, resolution, unit="NONE"):
        tifffile.imwrite(f"{d}/{name}.tif", ramp(), photometric="minisblack", metadata=None,
                         description=description, resolution=resolution,
                         resolutionunit=unit)

    stack = ("images=3", "slices=3")
    plain("imagej_escaped_unit", imagej_description(*stack, "unit=\\u00B5m", "spacing=0.4"),
          (5, 5))
    plain("imagej_utf8_unit",
          imagej_description(*stack, "unit=\u00b5m", "spacing=0.4").encode("utf-8"), (5, 5))
    plain("imagej_unit_step", imagej_description(*stack, "unit=micron"), (2, 2))
    plain("imagej_cm_stack", imagej_description(*stack, "unit=cm", "spacing=4.0E-5"),
          (50000, 50000), "CENTIMETER")
    plain("imagej_one_channel",
          imagej_description("images=3", "channels=1", "slices=3", "frames=1", "unit=micron",
                             "spacing=1.0"), (2, 2))

    # Hyperstacks: channels or time points interleaved with the slices.
    tifffile.imwrite(f"{d}/imagej_two_channels.tif", ramp((3, 2, 6, 8)), imagej=True,
                     resolution=(5, 5), metadata={"axes": "ZCYX", "spacing": 0.4, "unit": "um"})
    tifffile.imwrite(f"{d}/imagej_three_frames.tif", ramp(), imagej=True, resolution=(5, 5),
                     metadata={"axes": "TYX", "unit": "um"})

    # ResolutionUnit millimetre (4) and micrometre (5), values tifffile writes on request and
    # libtiff does not know; with ImageJ's description the spacing stays in its own unit.
    tifffile.imwrite(f"{d}/imagej_mm_field_stack.tif", ramp(), imagej=True,
                     resolution=(5000, 5000), resolutionunit="MILLIMETER",
                     metadata={"axes": "ZYX", "spacing": 0.4, "unit": "um"})
    tifffile.imwrite(f"{d}/imagej_cm_field_stack.tif", ramp(), imagej=True,
                     resolution=(50000, 50000), resolutionunit="CENTIMETER",
                     metadata={"axes": "ZYX", "spacing": 0.4, "unit": "um"})
    for name, unit, resolution in (("mm", "MILLIMETER", (5000, 2500)),
                                   ("um", "MICROMETER", (5, 2.5))):
        tifffile.imwrite(f"{d}/tifffile_{name}_page.tif", ramp((1,) + SHAPE[1:]),
                         photometric="minisblack", resolution=resolution, resolutionunit=unit)

    # Plain tifffile: the x and y resolution only, so the voxel depth is unknown.
    tifffile.imwrite(f"{d}/tifffile_plain_stack.tif", ramp(), photometric="minisblack",
                     resolution=(50000, 50000), resolutionunit="CENTIMETER")


if __name__ == "__main__":
    make(sys.argv[1])
