"""Points near ellipses and OpenCV's direct least-squares fit of them.

Run:  /usr/bin/python3 tests/scripts/make_ellipse_fit_fixture.py > tests/data/ellipse_fit_opencv.txt
Each case: a line "case cx cy width height angle_degrees n" with OpenCV's fitEllipseDirect
result (full axis lengths), then n lines "x y".
"""
import math

import cv2
import numpy as np

rng = np.random.default_rng(20261226)
print("# OpenCV %s fitEllipseDirect; made by tests/scripts/make_ellipse_fit_fixture.py" % cv2.__version__)
cases = [(40, 30, 12, 5, 0.3, 0.0, 40), (100.5, 80.25, 30, 18, 2.0, 0.3, 60),
         (20, 20, 8, 7.5, -0.7, 0.2, 25), (64, 48, 25, 9, 1.2, 0.5, 80),
         (10, 60, 6, 3, 0.0, 0.1, 12)]
for cx, cy, a, b, phi, noise, n in cases:
    t = np.sort(rng.uniform(0, 2 * math.pi, n))
    x = cx + a * np.cos(t) * math.cos(phi) - b * np.sin(t) * math.sin(phi) + rng.normal(0, noise, n)
    y = cy + a * np.cos(t) * math.sin(phi) + b * np.sin(t) * math.cos(phi) + rng.normal(0, noise, n)
    pts = np.stack([x, y], axis=1).astype(np.float32)
    (ex, ey), (w, h), ang = cv2.fitEllipseDirect(pts)
    print("case %.9g %.9g %.9g %.9g %.9g %d" % (ex, ey, w, h, ang, n))
    for px, py in pts:
        print("%.9g %.9g" % (px, py))
