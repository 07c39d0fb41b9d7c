#!/usr/bin/env python3
"""Several planes in a synthetic room scan: fit_multiple("hyperplane", P).

The room is a 6 m x 4 m x 3 m box scanned from one point inside it. Its six
planes (floor, ceiling and four walls) hold 40, 15, 12, 10, 8 and 5 % of the
points, uniform over each face; 10 % are clutter: with --clutter furniture
(the default), uniform in the volume of eight boxes of 0.2-1 m a side
standing on the floor; with --clutter volume, uniform in the room's volume.
Each point on a plane is moved along the plane's normal by Gaussian noise of
standard deviation 2 mm + 0.3 % of its range from the scanner.
Prints, per size and seed, the planes found, the misclassification error
(bench/real/scoring.py; clutter is class 0), each plane's scale and the
time of the call.

Where Open3D imports (the venv of bench/peers_venv.sh), a second row per
size and seed gives Open3D's segment_plane applied one plane after another:
fit, label its inliers, remove them; again while a plane holds at least 1 %
of the points, at most 10 planes. It needs a threshold, and has no default:
--o3d-threshold, 3 cm by default (3 sigma of the noise at 3 m range), with
3-point samples and --o3d-iterations, 1000 by default; plane j of a scan
is seeded with seed + j.

usage: PYTHONPATH=build/python /usr/bin/python3 bench/room_scan.py
           [--sizes 10000 100000] [--seeds 0 1 2] [--clutter furniture|volume]
           [--o3d-threshold 0.03] [--o3d-iterations 1000]
"""

import argparse
import os
import sys
import time

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "real"))
sys.path.insert(0, here)
import scoring  # noqa: E402
import pypi_peers  # noqa: E402

ROOM = np.array([6.0, 4.0, 3.0])
SCANNER = np.array([2.2, 1.7, 1.4])
SHARES = [0.40, 0.15, 0.12, 0.10, 0.08, 0.05]  # the rest is clutter
# Face j: the axis it is normal to and its coordinate on that axis.
FACES = [(2, 0.0), (2, 3.0), (0, 0.0), (0, 6.0), (1, 0.0), (1, 4.0)]


def clutter_points(rng, m, where):
    if where == "volume":
        return rng.uniform(0.0, 1.0, (m, 3)) * ROOM
    boxes = 8
    size = rng.uniform(0.2, 1.0, (boxes, 3))
    corner = rng.uniform(0.0, 1.0, (boxes, 3)) * (ROOM - size)
    corner[:, 2] = 0.0
    box = rng.integers(0, boxes, m)
    return corner[box] + rng.uniform(0.0, 1.0, (m, 3)) * size[box]


def room_scan(n, seed, where="furniture"):
    """(P, labels): n x 3 points in metres, labels 1..6 for the planes, 0 for clutter."""
    rng = np.random.default_rng(seed)
    counts = [int(round(s * n)) for s in SHARES]
    clutter = n - sum(counts)
    points, labels = [], []
    for j, ((axis, value), m) in enumerate(zip(FACES, counts), start=1):
        p = rng.uniform(0.0, 1.0, (m, 3)) * ROOM
        p[:, axis] = value
        sigma = 0.002 + 0.003 * np.linalg.norm(p - SCANNER, axis=1)
        p[:, axis] += rng.normal(0.0, 1.0, m) * sigma
        points.append(p)
        labels.append(np.full(m, j))
    points.append(clutter_points(rng, clutter, where))
    labels.append(np.zeros(clutter, int))
    order = rng.permutation(n)
    return np.vstack(points)[order], np.concatenate(labels)[order]


O3D_MIN_SHARE, O3D_MAX_PLANES = 0.01, 10


def sequential_planes(P, threshold, iterations, seed):
    """Labels 0..J from Open3D's segment_plane, one plane after another."""
    labels = np.zeros(len(P), int)
    rest = np.arange(len(P))
    for j in range(1, O3D_MAX_PLANES + 1):
        if len(rest) < max(3, O3D_MIN_SHARE * len(P)):
            break
        mask, _ = pypi_peers.plane(P[rest], threshold, iterations, seed + j)
        if mask.sum() < O3D_MIN_SHARE * len(P):
            break
        labels[rest[mask]] = j
        rest = rest[~mask]
    return labels


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sizes", type=int, nargs="+", default=[10000, 100000])
    ap.add_argument("--seeds", type=int, nargs="+", default=[0, 1, 2])
    ap.add_argument("--clutter", choices=["furniture", "volume"], default="furniture")
    ap.add_argument("--o3d-threshold", type=float, default=0.03,
                    help="segment_plane's distance threshold in metres")
    ap.add_argument("--o3d-iterations", type=int, default=1000)
    a = ap.parse_args()
    import robustfit
    o3d = bool(pypi_peers.available(["open3d"]))
    pypi_peers.report_skipped(prefix="room_scan.py: ")
    if o3d:
        print("o3d: Open3D %s segment_plane one plane after another, threshold %g m, "
              "%d iterations" % (pypi_peers.version("open3d"), a.o3d_threshold,
                                 a.o3d_iterations))
    print("points  seed  planes  ME %   time s  scales (mm)")
    for n in a.sizes:
        for seed in a.seeds:
            P, truth = room_scan(n, seed, a.clutter)
            start = time.perf_counter()
            fit = robustfit.fit_multiple("hyperplane", P, seed=seed)
            elapsed = time.perf_counter() - start
            found = np.asarray(fit.labels) + 1
            me = scoring.misclassification_error(found, truth)
            scales = " ".join(f"{1000 * i.scale:.1f}" for i in fit.info)
            print(f"{n:6d}  {seed:4d}  {len(fit.models):6d}  {100 * me:5.2f}  {elapsed:6.2f}  {scales}")
            if o3d:
                start = time.perf_counter()
                labels = sequential_planes(P, a.o3d_threshold, a.o3d_iterations, seed)
                elapsed = time.perf_counter() - start
                me = scoring.misclassification_error(labels, truth)
                print(f"{'o3d':>6s}  {seed:4d}  {labels.max():6d}  {100 * me:5.2f}  {elapsed:6.2f}  -")


if __name__ == "__main__":
    main()
