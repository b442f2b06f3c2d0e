#!/usr/bin/env python3
"""Stacks as tifffile stores them with its shaped description and as OME-TIFF, and files of two
images (series) in each form and in ImageJ's, for the TIFF reader's tests.

  make_shaped_ome_fixtures.py DIR   writes the files below into DIR (tests/data)

Every grey page is 8 x 6 8-bit voxels (but for the second image of the *_two_sizes files, 7 x 5)
and every file holds 0, 1, 2, ... in file order (x fastest, then the colour samples; each image
of a file of two from 0), so a reader that takes the voxels of one channel or time point for a
slice shows it. tifffile writes XResolution and YResolution 1 with ResolutionUnit none into
every one of them; the OME files give the voxel size as PhysicalSizeX/Y/Z. OME-XML holds a
UUID: a file written again differs from the committed one in it.
"""
import os
import sys

import numpy as np
import tifffile


def ramp(shape):
    return np.arange(np.prod(shape), dtype=np.uint8).reshape(shape)


def make(d):
    # tifffile's shaped description, {"shape": [...]} with the axes where they are given.
    def shaped(name, shape, axes=None, photometric="minisblack"):
        tifffile.imwrite(f"{d}/{name}.tif", ramp(shape), photometric=photometric,
                         metadata={"axes": axes} if axes else {})

    shaped("tifffile_czyx", (2, 3, 6, 8), "CZYX")
    shaped("tifffile_tzyx", (3, 2, 6, 8), "TZYX")
    shaped("tifffile_4d_no_axes", (3, 2, 6, 8))
    shaped("tifffile_singleton_axes", (1, 3, 1, 6, 8), "TZCYX")
    shaped("tifffile_singleton_no_axes", (1, 1, 3, 6, 8))
    shaped("tifffile_samples_of_one", (3, 6, 8, 1))  # a grey array with a samples axis
    # The axes tifffile gives the pages of a plain stack, as a round trip writes them back.
    shaped("tifffile_generic_axis", (3, 6, 8), "IYX")
    shaped("tifffile_rgb_stack", (3, 6, 8, 3), photometric="rgb")
    shaped("tifffile_rgb_axes", (3, 6, 8, 3), "ZYXS", photometric="rgb")

    # OME-TIFF: tifffile writes OME-XML for a name ending in .ome.tif.
    def ome(name, shape, metadata, photometric="minisblack"):
        tifffile.imwrite(f"{d}/{name}.ome.tif", ramp(shape), photometric=photometric,
                         metadata=metadata)

    size = {"PhysicalSizeX": 0.2, "PhysicalSizeY": 0.25, "PhysicalSizeZ": 0.4}
    ome("ome_two_channels", (2, 3, 6, 8), {"axes": "CZYX", **size})
    ome("ome_three_frames", (3, 2, 6, 8), {"axes": "TZYX", **size})
    # 0.2 x 0.25 x 0.4 um: x and y in nm, z without a unit (um).
    ome("ome_nm_stack", (3, 6, 8),
        {"axes": "ZYX", "PhysicalSizeX": 200, "PhysicalSizeXUnit": "nm",
         "PhysicalSizeY": 250, "PhysicalSizeYUnit": "nm", "PhysicalSizeZ": 0.4})
    # The same in um spelled out, mm and no unit.
    ome("ome_um_stack", (3, 6, 8),
        {"axes": "ZYX", "PhysicalSizeX": 0.2, "PhysicalSizeXUnit": "\u00b5m",
         "PhysicalSizeY": 0.00025, "PhysicalSizeYUnit": "mm", "PhysicalSizeZ": 0.4})
    ome("ome_plain_stack", (3, 6, 8), {"axes": "ZYX"})
    # SizeC 3 with one Channel of SamplesPerPixel 3.
    ome("ome_rgb_stack", (3, 6, 8, 3), {"axes": "ZYXS", **size}, photometric="rgb")
    # The resolution fields in cm say 0.5 um per voxel; OME's x and y give way to them.
    tifffile.imwrite(f"{d}/ome_cm_fields.ome.tif", ramp((3, 6, 8)), photometric="minisblack",
                     resolution=(20000, 20000), resolutionunit="CENTIMETER",
                     metadata={"axes": "ZYX", **size})


    # Two images in one file: 5 pages of 8 x 6, then 4 of 8 x 6 or of 7 x 5. OME-XML of two
    # Image elements on the first page (tifffile's two writes into one .ome.tif), and tifffile's
    # shaped description on the first page of each series (imwrite with append=True).
    grey = {"photometric": "minisblack"}
    for second, kind in (((4, 6, 8), "series"), ((4, 5, 7), "sizes")):
        with tifffile.TiffWriter(f"{d}/ome_two_{kind}.ome.tif", ome=True) as ome_file:
            ome_file.write(ramp((5, 6, 8)), metadata={"axes": "ZYX", **size}, **grey)
            ome_file.write(ramp(second), metadata={"axes": "ZYX"}, **grey)
        tifffile.imwrite(f"{d}/tifffile_two_{kind}.tif", ramp((5, 6, 8)), **grey)
        tifffile.imwrite(f"{d}/tifffile_two_{kind}.tif", ramp(second), append=True, **grey)
    # ImageJ's description of a stack of 5 images, as tifffile's ImageJ mode writes it, on the
    # first of 9 pages: tifffile appends no pages to an ImageJ file.
    tifffile.imwrite(f"{d}/imagej_five_images.tif", ramp((5, 6, 8)), imagej=True,
                     resolution=(5, 5), metadata={"axes": "ZYX", "spacing": 0.4, "unit": "um"})
    five = tifffile.tiffcomment(f"{d}/imagej_five_images.tif")
    os.remove(f"{d}/imagej_five_images.tif")
    pages = np.concatenate([ramp((5, 6, 8)), ramp((4, 6, 8))])
    tifffile.imwrite(f"{d}/imagej_pages_after_images.tif", pages, metadata=None,
                     description=five, resolution=(5, 5), **grey)


if __name__ == "__main__":
    make(sys.argv[1])
