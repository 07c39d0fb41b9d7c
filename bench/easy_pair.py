#!/usr/bin/env python3
"""An easy homography problem as a scene folder, beside OpenCV's time on it.

Writes the SIFT matches between scikit-image's astronaut and a copy warped
by a known homography (the `accurate` case of bench/hard_cases.py with no
matches added) in the format of bench/real (index.tsv and astronaut.txt:
x1 y1 x2 y2 distance label, label 1 within 3 px of the known homography,
else 0), so that bench/real/scene_driver times our estimator on it, and
prints the median time of cv2.findHomography with USAC_MAGSAC at 3 px over
the same matches and the F1 of its inliers.

usage: /usr/bin/python3 bench/easy_pair.py OUT_DIR [--repeats R]
"""

import argparse
import os
import time

import cv2
import numpy as np
import skimage.data

cv2.setNumThreads(1)

H_TRUE = np.array([[0.9, 0.08, 30.0], [-0.05, 0.95, 20.0], [1e-4, -5e-5, 1.0]])


def matches():
    image = cv2.cvtColor(skimage.data.astronaut(), cv2.COLOR_RGB2GRAY)
    side = image.shape[0]
    warped = cv2.warpPerspective(image, H_TRUE, (side, side))
    sift = cv2.SIFT_create()
    k1, d1 = sift.detectAndCompute(image, None)
    k2, d2 = sift.detectAndCompute(warped, None)
    pairs = cv2.BFMatcher().knnMatch(d1, d2, k=2)
    good = [m for m, n in pairs if m.distance < 0.75 * n.distance]
    x1 = np.array([k1[m.queryIdx].pt for m in good])
    x2 = np.array([k2[m.trainIdx].pt for m in good])
    distance = np.array([m.distance for m in good])
    return x1, x2, distance, side


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("out")
    p.add_argument("--repeats", type=int, default=21)
    a = p.parse_args()
    x1, x2, distance, side = matches()
    q = np.c_[x1, np.ones(len(x1))] @ H_TRUE.T
    error = np.linalg.norm(q[:, :2] / q[:, 2:] - x2, axis=1)
    label = (error < 3.0).astype(int)
    os.makedirs(a.out, exist_ok=True)
    with open(os.path.join(a.out, "index.tsv"), "w") as f:
        f.write("scene\tkind\tmatches\tstructures\toutlier_share\twidth\theight\n")
        f.write(f"astronaut\thomography\t{len(x1)}\t1\t{1 - label.mean():.3f}\t{side}\t{side}\n")
    with open(os.path.join(a.out, "astronaut.txt"), "w") as f:
        f.write("# x1 y1 x2 y2 distance label\n")
        for (u, v), (s, t), d, l in zip(x1, x2, distance, label):
            f.write(f"{u:.4f} {v:.4f} {s:.4f} {t:.4f} {d:.1f} {l}\n")
    times = []
    for _ in range(a.repeats):
        t0 = time.process_time()
        _, mask = cv2.findHomography(x1, x2, cv2.USAC_MAGSAC, 3.0)
        times.append(time.process_time() - t0)
    mask = mask.ravel().astype(bool)
    tp = np.sum(mask & (label == 1))
    f1 = 2.0 * tp / (mask.sum() + label.sum())
    print(f"{len(x1)} matches, {int(label.sum())} within 3 px of the known homography")
    print(f"USAC_MAGSAC 3 px: median {1e3 * np.median(times):.3f} ms, F1 {f1:.4f}")


if __name__ == "__main__":
    main()
