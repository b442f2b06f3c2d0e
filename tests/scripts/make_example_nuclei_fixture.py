#!/usr/bin/env python3
"""The nuclei of the example's synthetic stack as scipy/scikit-image find them, for
tests/data/example_nuclei_skimage.txt.

Run:  /usr/bin/python3 tests/scripts/make_example_nuclei_fixture.py build/release/bin/example_stack \
          > tests/data/example_nuclei_skimage.txt
(Debian: python3-scipy, python3-skimage, python3-tifffile, libtiff-tools). The program writes its synthetic
stack (0.2 x 0.2 x 0.4 um voxels) as the copy of an empty input name; this script reads that
copy, so both work on the same voxels, and runs the same pipeline: Gaussian of sigma 0.4 um,
Otsu threshold, Euclidean distance to the background in um, h-maxima (h = 0.5 um, full
connectivity) labelled as markers, watershed of the negated distance inside the foreground
(face connectivity, with watershed lines). Lines: "nuclei N", then N lines
"voxels volume_um3 cx cy cz mean" (centroid in um, x y z order) in label order.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import scipy.ndimage as ndi
import skimage.filters
import skimage.measure
import skimage.morphology
import skimage.segmentation
import tifffile

SPACING = (0.4, 0.2, 0.2)  # um, z y x
SIGMA_UM = 0.4
H_UM = 0.5


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/release/bin/example_stack"
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "copy.tif")
        subprocess.run([program, "", copy], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        # The copy is LZW-compressed; tifffile decodes that only with imagecodecs.
        plain = os.path.join(tmp, "plain.tif")
        subprocess.run(["tiffcp", "-c", "none", copy, plain], check=True, stderr=subprocess.DEVNULL)
        stack = tifffile.imread(plain)
    assert stack.dtype == np.uint16 and stack.ndim == 3, (stack.dtype, stack.shape)

    smooth = ndi.gaussian_filter(stack.astype(np.float64), [SIGMA_UM / s for s in SPACING])
    foreground = smooth >= skimage.filters.threshold_otsu(smooth)
    distance = ndi.distance_transform_edt(foreground, sampling=SPACING)
    markers = skimage.measure.label(skimage.morphology.h_maxima(distance, H_UM), connectivity=3)
    labels = skimage.segmentation.watershed(-distance, markers, mask=foreground, connectivity=1,
                                            watershed_line=True)
    props = skimage.measure.regionprops(labels, intensity_image=stack)
    voxel = float(np.prod(SPACING))
    print(f"nuclei {len(props)}")
    for p in props:
        cz, cy, cx = (c * s for c, s in zip(p.centroid, SPACING))
        print(f"{p.area} {p.area * voxel:.4f} {cx:.4f} {cy:.4f} {cz:.4f} {p.mean_intensity:.2f}")


if __name__ == "__main__":
    main()
