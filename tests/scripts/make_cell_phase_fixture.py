"""A real microscope image for the reference comparisons: scikit-image's "cell" (a quantitative
phase image of a cell floating in saline, CC0, with a banded background), every 4th pixel.

Run:  /usr/bin/python3 tests/scripts/make_cell_phase_fixture.py > tests/data/cell_phase_skimage.txt
Lines: a comment, "W H", then H rows of W 8-bit values.
"""
import skimage
from skimage import data

img = data.cell()[::4, ::4]
print("# skimage %s data.cell()[::4, ::4]; made by tests/scripts/make_cell_phase_fixture.py"
      % skimage.__version__)
print(img.shape[1], img.shape[0])
for row in img:
    print(" ".join(str(int(v)) for v in row))
