#!/usr/bin/env python3
"""Files whose ImageDescription claims other than their pages hold, and files whose description
is no tool's, for the TIFF reader's tests.

  make_claim_fixtures.py DIR   writes the files below into DIR (tests/data)

Every page is 8 x 6 8-bit voxels holding 0, 1, 2, ... in file order (x fastest; each image of a
file of two from 0). The OME-XML is tifffile's own, as its OME writer makes it, changed in one
place with tiffcomment; it holds a UUID, so a file written again differs from the committed
one in it.
"""
import sys

import numpy as np
import tifffile

GREY = {"photometric": "minisblack"}


def ramp(shape):
    return np.arange(np.prod(shape), dtype=np.uint8).reshape(shape)


def ome_xml(d, name, *images):
    """tifffile's OME-XML of one image per shape, written to DIR/NAME.ome.tif."""
    path = f"{d}/{name}.ome.tif"
    with tifffile.TiffWriter(path, ome=True) as ome:
        for shape in images:
            ome.write(ramp(shape), metadata={"axes": "ZYX"}, **GREY)
    return path, tifffile.tiffcomment(path)


def changed(path, xml, old, new):
    """Replaces old (which must occur) by new in the first page's OME-XML of path."""
    assert old in xml, old
    tifffile.tiffcomment(path, comment=xml.replace(old, new, 1))


def make(d):
    # tifffile's truncate=True: the 10 slices behind one page, whose shape says [10, 6, 8].
    tifffile.imwrite(f"{d}/tifffile_truncated.tif", ramp((10, 6, 8)), truncate=True, **GREY)
    # A shape of 9 slices on 6 pages: the file's end lost, or a series cut short.
    tifffile.imwrite(f"{d}/tifffile_shape_of_nine.tif", ramp((6, 6, 8)), metadata=None,
                     description='{"shape": [9, 6, 8]}', **GREY)

    # OME-XML of 3 pages whose Pixels are not the pages': SizeX, SizeY, Type.
    for name, old, new in (("ome_other_size_x", 'SizeX="8"', 'SizeX="10"'),
                           ("ome_other_size_y", 'SizeY="6"', 'SizeY="5"'),
                           ("ome_other_type", 'Type="uint8"', 'Type="uint16"')):
        path, xml = ome_xml(d, name, (3, 6, 8))
        changed(path, xml, old, new)

    # Two images of 5 and 4 pages behind OME-XML that only hides them from a reader that ignores
    # what does not parse, and a first Image that holds no Pixels.
    path, xml = ome_xml(d, "ome_two_images_doctype", (5, 6, 8), (4, 6, 8))
    declaration = xml[:xml.index("?>") + 2]
    changed(path, xml, declaration,
            declaration + '\n<!DOCTYPE OME [\n  <!ENTITY lab "Lab 3">\n'
            '  <!-- a subset of "]>" and quotes -->\n  <!ATTLIST Image Note CDATA "a ]> b">\n]>')
    path, xml = ome_xml(d, "ome_two_images_unclosed", (5, 6, 8), (4, 6, 8))
    changed(path, xml, "</Image>", "")
    path, xml = ome_xml(d, "ome_two_images_entity", (5, 6, 8), (4, 6, 8))
    changed(path, xml, 'Name="', 'Name="&nbsp;')
    path, xml = ome_xml(d, "ome_image_without_pixels", (5, 6, 8), (4, 6, 8))
    first = xml[xml.index("<Pixels"):xml.index("</Pixels>") + len("</Pixels>")]
    changed(path, xml, first, "<Description>the planes follow</Description>")

    # Descriptions that are no tool's: free text, and XML of another root that names Image and
    # Pixels elements of its own.
    tifffile.imwrite(f"{d}/described_free_text.tif", ramp((3, 6, 8)), metadata=None,
                     description="Spinning disk, 60x, 3 planes of 2 channels", **GREY)
    tifffile.imwrite(f"{d}/described_other_xml.tif", ramp((3, 6, 8)), metadata=None,
                     description='<?xml version="1.0"?><Acquisition><Image><Pixels SizeC="2" '
                                 'SizeZ="3"/></Image></Acquisition>', **GREY)


if __name__ == "__main__":
    make(sys.argv[1])
