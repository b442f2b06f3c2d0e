"""An 8-bit image and scipy's least-squares bicubic spline over all its pixels.

Run:  /usr/bin/python3 tests/scripts/make_bspline_background_fixture.py > tests/data/bspline_background_scipy.txt
The spline has cx = 7 control points along x and cy = 5 along y (clamped uniform knots, degree
3); pixel (x, y) sits at the parameters x (cx - 3) / W and y (cy - 3) / H. Lines: "W H cx cy
degree", then H rows of W pixel values, then H rows of W surface values.
"""
import numpy as np
import scipy
from scipy.interpolate import LSQBivariateSpline

W, H, CX, CY, P = 40, 30, 7, 5, 3
rng = np.random.default_rng(7)
yy, xx = np.mgrid[0:H, 0:W]
img = 80 + 60 * np.sin(xx / 9.0) + 0.05 * (yy - 12) ** 2 + rng.integers(0, 25, size=(H, W))
img = np.clip(img, 0, 255).astype(np.uint8)
u = xx * (CX - P) / W
v = yy * (CY - P) / H
tx = np.arange(1, CX - P, dtype=float)
ty = np.arange(1, CY - P, dtype=float)
spl = LSQBivariateSpline(u.ravel(), v.ravel(), img.ravel().astype(float), tx, ty,
                         bbox=[0, CX - P, 0, CY - P], kx=P, ky=P)
surface = spl.ev(u.ravel(), v.ravel()).reshape(H, W)
print("# scipy %s LSQBivariateSpline; made by tests/scripts/make_bspline_background_fixture.py" % scipy.__version__)
print(W, H, CX, CY, P)
for row in img:
    print(" ".join(str(int(x)) for x in row))
for row in surface:
    print(" ".join("%.12g" % x for x in row))
