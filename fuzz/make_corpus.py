#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets in <dir>/{tiff,jpeg,sequence,config,vector3d,l3d}.

Our own writer (the fuzz_seeds program given as the first argument) makes every voxel type it
writes, and through libtiff LZW, Zstd, float and tiled stacks; tifffile adds big-endian, BigTIFF,
Deflate with predictor, float, tiled, ImageJ-style, shaped and OME stacks and palettes, files of
two images, and OME-XML with comments, CDATA sections and references, all grey; tiffcp adds LZW
copies and Group 4; Pillow adds grey, RGB and progressive JPEGs. Tools that are missing are
skipped with a note, so the script runs on a machine with python3, numpy and tifffile only. The sequence seeds are stacks of the 2D TIFF and JPEG seeds. The regression
inputs under fuzz/regressions are copied in as well.
"""
import os
import shutil
import subprocess
import sys

# The layout of a fuzz_sequence input: a byte whose bit i makes slice i a JPEG, six VOI bytes,
# then the slice files between separators.
SLICE_SEPARATOR = b"\n--slice--\n"


def sequence_input(slices, voi):
    """slices: (path, is_jpeg) pairs; voi: six bytes, offset then size per axis."""
    flags = sum(1 << i for i, (_, is_jpeg) in enumerate(slices) if is_jpeg)
    parts = []
    for path, _ in slices:
        with open(path, "rb") as f:
            parts.append(f.read())
    return bytes([flags]) + bytes(voi) + SLICE_SEPARATOR.join(parts)


def main():
    seeds, root = sys.argv[1], sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    for kind in ("tiff", "jpeg", "sequence", "config", "vector3d", "l3d"):
        os.makedirs(os.path.join(root, kind), exist_ok=True)
        regressions = os.path.join(here, "regressions", kind)
        if os.path.isdir(regressions):
            for name in os.listdir(regressions):
                shutil.copy(os.path.join(regressions, name), os.path.join(root, kind, name))
    subprocess.run([seeds, root], check=True)
    # The ORMO header's slices are not configuration files.
    for name in os.listdir(os.path.join(root, "config")):
        if name.endswith(".tif"):
            os.remove(os.path.join(root, "config", name))
    tiff = os.path.join(root, "tiff")

    # Descriptors of the fuzz target's fixed label image (12 x 9 x 2, labels 1 and 2).
    l3d = {
        "two_records.l3d": "image=labels.tif\ndisplacement=(0,0,0)\ncomponents=2\nmax_label=2\n"
                           "1 [(2,1,0);(4,3,1)] 12 0 1\n2 [(9,7,0);(1,1,2)] 2 0 2\n",
        "no_records.l3d": "image=labels.tif\ndisplacement=(-3,0,12)\ncomponents=0\nmax_label=40000\n",
        "crlf_spaces.l3d": "max_label=2\r\ncomponents=1\r\n image = labels.tif \r\n"
                           "displacement=  (1,2,3)\r\n2 [(9,7,0);(1,1,2)] 2 1 2\r\n",
        # Values 0 and 1 also read as flags; a box past the image and a key below max_label.
        "flag_values.l3d": "image=labels.tif\ndisplacement=(0,-1,0)\ncomponents=2\nmax_label=5\n"
                           "1 [(2,1,0);(4,3,1)] 12 0 1\n2 [(8,6,0);(9,9,9)] 2 1 0\n",
    }
    for name, text in l3d.items():
        with open(os.path.join(root, "l3d", name), "w", newline="") as f:
            f.write(text)

    try:
        import numpy as np
        import tifffile
    except ImportError:
        print("make_corpus: no numpy/tifffile, their TIFF seeds skipped")
    else:
        # Three grey pages each: without photometric= tifffile takes a 3 x 5 x 7 array as one
        # planar RGB page, which the reader refuses at the header.
        ramp = (np.arange(7 * 5 * 3) * 37 % 65521).astype(np.uint16).reshape(3, 5, 7)
        grey = dict(photometric="minisblack")

        def write(name, data, **options):
            try:
                tifffile.imwrite(os.path.join(tiff, name), data, **options)
            except Exception as e:  # an option this tifffile cannot write without imagecodecs
                print("make_corpus: tifffile cannot write %s (%s), skipped" % (name, e))
                if os.path.exists(os.path.join(tiff, name)):
                    os.remove(os.path.join(tiff, name))

        write("tifffile_big_endian.tif", ramp, byteorder=">", **grey)
        write("tifffile_bigtiff.tif", ramp, bigtiff=True, **grey)
        write("tifffile_deflate_predictor.tif", ramp, compression="zlib", predictor=True, **grey)
        write("tifffile_imagej.tif", ramp.astype(np.uint8), imagej=True, resolution=(2.0, 2.0),
              metadata={"spacing": 0.5, "axes": "ZYX"}, **grey)
        colours = (np.arange(256 * 3) * 257 % 65536).astype(np.uint16).reshape(3, 256)
        write("tifffile_palette.tif", (ramp % 256).astype(np.uint8), photometric="palette",
              colormap=colours)
        write("tifffile_float_rows.tif", ramp.astype(np.float32), rowsperstrip=2, **grey)
        write("tifffile_float_deflate.tif", ramp.astype(np.float32) / 7, compression="zlib",
              **grey)
        write("tifffile_tiled.tif", ramp.astype(np.uint8), tile=(16, 16), **grey)
        write("tifffile_tiled_deflate.tif", ramp, tile=(16, 16), compression="zlib", **grey)
        # The paths around them: a planar RGB page and an ImageJ hyperstack (both refused), an
        # ImageJ unit, a micrometre ResolutionUnit as tifffile writes it, white as zero, no TIFF.
        write("tifffile_planar_rgb.tif", ramp, photometric="rgb", planarconfig="separate")
        write("tifffile_imagej_channels.tif", ramp.astype(np.uint8), imagej=True,
              metadata={"axes": "CYX"})
        write("tifffile_imagej_unit.tif", ramp.astype(np.uint8), imagej=True,
              resolution=(2.0, 2.0), metadata={"axes": "ZYX", "spacing": 0.5, "unit": "um"},
              **grey)
        write("tifffile_micrometre_unit.tif", ramp, resolution=(2.0, 2.0),
              resolutionunit=5, **grey)
        write("tifffile_miniswhite.tif", ramp, photometric="miniswhite")
        # tifffile's shaped description and OME-XML (for a .ome.tif name): a stack with its
        # physical sizes in units, and four axes, refused.
        write("tifffile_ome_stack.ome.tif", ramp, metadata={
            "axes": "ZYX", "PhysicalSizeX": 200, "PhysicalSizeXUnit": "nm",
            "PhysicalSizeY": 0.25, "PhysicalSizeZ": 0.4}, **grey)
        write("tifffile_ome_channels.ome.tif", ramp[:2].reshape(2, 1, 5, 7),
              metadata={"axes": "CZYX"}, **grey)
        write("tifffile_shape_tzyx.tif", ramp[:2].reshape(2, 1, 5, 7), metadata={"axes": "TZYX"},
              **grey)
        # Files of two images, refused: OME-XML of two Image elements (the second of other
        # pages), tifffile's second series with a shape of its own, ImageJ's images=2 on 3 pages.
        try:
            with tifffile.TiffWriter(os.path.join(tiff, "tifffile_ome_two_images.ome.tif"),
                                     ome=True) as two:
                two.write(ramp[:2], metadata={"axes": "ZYX"}, **grey)
                two.write(ramp[:1, :4, :6].copy(), metadata={"axes": "ZYX"}, **grey)
        except Exception as e:
            print("make_corpus: tifffile cannot write two OME images (%s), skipped" % e)
        write("tifffile_two_series.tif", ramp[:2], **grey)
        write("tifffile_two_series.tif", ramp[2:], append=True, **grey)
        write("tifffile_imagej_pages_after.tif", ramp, metadata=None,
              description="ImageJ=1.54f\nimages=2\nslices=2\nunit=um\nspacing=0.4\n", **grey)
        # OME-XML as XML: what a comment, a CDATA section or a processing instruction holds is
        # no element, references are decoded, a document type and its internal subset are
        # skipped; and descriptions that do not parse, or whose first Image has no Pixels or
        # other Pixels than the pages', all refused.
        pixels = '<Pixels SizeC="1" SizeZ="3" PhysicalSizeX="0.2" PhysicalSizeY="0.25"/>'
        xml = {
            "comment": '<!-- <Image><Pixels SizeC="2"/></Image> --><Image>%s</Image>' % pixels,
            "cdata": '<Image><Description><![CDATA[<Pixels SizeC="2"/> & <]]></Description>'
                     '%s</Image>' % pixels,
            "references": '<Image Name="&lt;&amp;&gt;&quot;&apos;&#x263A;">'
                          '<Pixels SizeC="&#49;" SizeZ="&#x33;" PhysicalSizeZ=" 0.4 "/></Image>',
            "instruction": '<?note <Image><Pixels SizeC="2"/></Image>?><Image>%s</Image>' % pixels,
            "cut_off": '<Image><Pixels SizeC="1" SizeZ="3"><![CDATA[',
            "pixels_of_the_page": '<Image><Pixels SizeX="7" SizeY="5" Type="uint16" SizeZ="3"/>'
                                  '</Image>',
            "other_pixels": '<Image><Pixels SizeX="8" SizeY="5" Type="uint8" SizeZ="3"/></Image>',
            "no_pixels": '<Image><Description>x</Description></Image><Image>%s</Image>' % pixels,
            "undefined_entity": '<Image Name="a&nbsp;b">%s</Image>' % pixels,
        }
        for name, inside in xml.items():
            text = '<?xml version="1.0"?><!DOCTYPE OME SYSTEM "ome.dtd"><OME>' + inside
            if name != "cut_off":
                text += "</OME>"
            write("ome_xml_%s.tif" % name, ramp, metadata=None, description=text, **grey)
        write("ome_xml_internal_subset.tif", ramp, metadata=None, **grey,
              description='<?xml version="1.0"?><!DOCTYPE OME [<!ENTITY a "]>"> <!-- ]> --> %%b;]>'
                          '<OME><Image>%s</Image><Image>%s</Image></OME>' % (pixels, pixels))
        # Descriptions that claim more than the pages: tifffile's truncated series, a shape of
        # more pages, ImageJ counts that are none; and free text, which says nothing.
        write("tifffile_truncated.tif", ramp, truncate=True, **grey)
        write("tifffile_shape_of_more.tif", ramp, metadata=None,
              description='{"shape": [5, 5, 7]}', **grey)
        write("imagej_negative_count.tif", ramp, metadata=None,
              description="ImageJ=1.54f\nimages=-3\nchannels=3\n", **grey)
        write("free_text.tif", ramp, metadata=None, description="3 planes of a spinning disk",
              **grey)
        # A Deflate page in one strip declaring 2^30 rows a strip, padded to twice its rows.
        write("tifffile_deflate_padded.tif", np.concatenate([ramp[0], ramp[0]]),
              compression="zlib", **grey)
        padded = os.path.join(tiff, "tifffile_deflate_padded.tif")
        if os.path.exists(padded):
            with tifffile.TiffFile(padded, mode="r+b") as t:
                t.pages[0].tags["ImageLength"].overwrite(5)
                t.pages[0].tags["RowsPerStrip"].overwrite(1 << 30)
        with open(os.path.join(tiff, "not_a_tiff.tif"), "wb") as f:
            f.write(b"P5\n7 5\n255\n" + bytes(range(35)))
        # 2D slices in several strips, raw and Deflate, for the sequences below.
        write("tifffile_2d_strips.tif", ramp[0].T.copy(), rowsperstrip=3)
        write("tifffile_2d_deflate_strips.tif", ramp[1].T.copy(), compression="zlib",
              rowsperstrip=3)

    if shutil.which("tiffcp"):
        source = os.path.join(tiff, "gray8_3d_raw.tif")
        # tiffcp warns about our private z fields; the copies are what matter.
        quiet = dict(check=True, stderr=subprocess.DEVNULL)
        subprocess.run(["tiffcp", "-c", "lzw", source, os.path.join(tiff, "tiffcp_lzw.tif")],
                       **quiet)
        subprocess.run(["tiffcp", "-c", "g4", os.path.join(tiff, "binary_3d_raw.tif"),
                        os.path.join(tiff, "tiffcp_g4.tif")], **quiet)
        subprocess.run(["tiffcp", "-c", "g4", os.path.join(tiff, "binary_2d_raw.tif"),
                        os.path.join(tiff, "tiffcp_2d_g4.tif")], **quiet)
    else:
        print("make_corpus: no tiffcp, its LZW and Group 4 seeds skipped")

    try:
        from PIL import Image
    except ImportError:
        print("make_corpus: no Pillow, its JPEG seeds skipped")
    else:
        jpeg = os.path.join(root, "jpeg")
        grey = Image.linear_gradient("L").resize((23, 17))
        grey.save(os.path.join(jpeg, "pillow_grey.jpg"), optimize=True)
        rgb = Image.merge("RGB", (grey, grey.rotate(90), grey.transpose(0)))
        rgb.save(os.path.join(jpeg, "pillow_rgb.jpg"))
        rgb.save(os.path.join(jpeg, "pillow_progressive.jpg"), progressive=True)
        rgb.save(os.path.join(jpeg, "pillow_subsampled.jpg"), subsampling=2)

    sequences = {
        "gray8_one": [("gray8_2d_raw.tif", False)],
        "gray8_three": [("gray8_2d_raw.tif", False), ("gray8_2d_packed.tif", False),
                        ("gray8_2d_raw.tif", False)],
        "gray16_two": [("gray16_2d_packed.tif", False), ("gray16_2d_raw.tif", False)],
        "binary_two": [("binary_2d_raw.tif", False), ("binary_2d_packed.tif", False)],
        "binary_g4_two": [("tiffcp_2d_g4.tif", False), ("binary_2d_raw.tif", False)],
        "rgb8_two": [("rgb8_2d_packed.tif", False), ("rgb8_2d_raw.tif", False)],
        "rgb16_two": [("rgb16_2d_raw.tif", False), ("rgb16_2d_packed.tif", False)],
        "float_two": [("float_2d_raw.tif", False), ("float_2d_packed.tif", False)],
        "strips_three": [("tifffile_2d_strips.tif", False),
                         ("tifffile_2d_deflate_strips.tif", False),
                         ("tifffile_2d_deflate_strips.tif", False)],
        "jpeg_grey_two": [("grey.jpg", True), ("grey.jpg", True)],
        "jpeg_colour_four": [("colour_9x5.jpg", True)] * 4,
        "mixed_grey_four": [("gray8_2d_raw.tif", False), ("grey_9x5.jpg", True),
                            ("gray8_2d_packed.tif", False), ("grey_9x5.jpg", True)],
        "mixed_colour_two": [("colour_9x5.jpg", True), ("rgb8_2d_raw.tif", False)],
        "mixed_sizes": [("grey.jpg", True), ("gray8_2d_raw.tif", False)],
    }
    vois = [(1, 2, 0, 3, 1, 1), (0, 0, 1, 255, 255, 255), (4, 1, 2, 2, 3, 0)]
    for i, (name, slices) in enumerate(sorted(sequences.items())):
        paths = [(os.path.join(root, "jpeg" if is_jpeg else "tiff", f), is_jpeg)
                 for f, is_jpeg in slices]
        if all(os.path.exists(p) for p, _ in paths):
            with open(os.path.join(root, "sequence", name), "wb") as f:
                f.write(sequence_input(paths, vois[i % len(vois)]))

    vector = os.path.join(root, "vector3d")
    for i, text in enumerate(["(1,2,3)", "  (2,2,0.5)", "(1e-07,-3,4) ", "(0,0,18446744073709551615)",
                              "(nan,inf,-inf)"]):
        with open(os.path.join(vector, "v%d" % i), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
