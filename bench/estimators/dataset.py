"""The benchmark's data sets: their catalogue, folder layout and text files.

A data set is one draw of one configuration ("line2d_o70", seed 2) and lives
in <data>/<config>_s<seed>/. Its files are plain whitespace text matrices,
written with '%.17g' so that doubles round-trip exactly; numpy reads them
with np.loadtxt(f, ndmin=2), Octave with load(f, '-ascii').

    meta.txt        key value lines: set, config, kind, seed, pointCount,
                    inlierCount, outlierFraction; subspaceDim for a subspace
    sigma.txt       1 x 1   standard deviation of the inlier noise
    labels.txt      n x 1   1 = ground-truth inlier, 0 = outlier
    points.txt      n x d   hyperplanes and the subspace: one point per row
    x1.txt, x2.txt  n x 2   homography and fundamental: pixel coordinates
    normal.txt      d x 1   hyperplane: unit normal ...
    offset.txt      1 x 1   ... and offset, normal' * x = offset on it
    basis.txt       d x r   subspace: orthonormal basis ...
    normals.txt     d x k   ... orthonormal normals (k = d - r) ...
    point.txt       d x 1   ... and a point on it
    H.txt           3 x 3   homography: x2 ~ H [x1; 1], H(3,3) = 1
    F.txt           3 x 3   fundamental: [x2 1] F [x1; 1] = 0, rank 2, unit
                            Frobenius norm, largest-magnitude entry positive
    clean.txt       q x 4   fundamental: noise-free x1, x2 of the q inliers,
                            in point order

<data>/index.txt lists the data-set folders, one per line.
"""
import os

import numpy as np

# config name, kind, number of points, outlier fraction
CONFIGS = [
    ("line2d_o50", "line2d", 1000, 0.5),
    ("line2d_o70", "line2d", 1000, 0.7),
    ("line2d_o90", "line2d", 1000, 0.9),
    ("plane3d_o50", "plane3d", 2000, 0.5),
    ("plane3d_o70", "plane3d", 2000, 0.7),
    ("plane3d_o90", "plane3d", 2000, 0.9),
    ("homography_o50", "homography", 1000, 0.5),
    ("homography_o70", "homography", 1000, 0.7),
    ("fundamental_o50", "fundamental", 1000, 0.5),
    ("fundamental_o70", "fundamental", 1000, 0.7),
    ("subspace_o60", "subspace", 1000, 0.6),
]

HYPERPLANE_KINDS = ("line2d", "plane3d")
POINT_KINDS = HYPERPLANE_KINDS + ("subspace",)
PAIR_KINDS = ("homography", "fundamental")

# Every method that needs an inlier threshold gets THRESHOLD_SIGMAS x sigma.
THRESHOLD_SIGMAS = 3.0


def set_name(config, seed):
    return "%s_s%d" % (config, seed)


def write_matrix(path, a, integer=False):
    a = np.asarray(a)
    if a.ndim < 2:
        a = a.reshape(-1, 1)
    if integer:
        np.savetxt(path, a.astype(np.int64), fmt="%d")
    else:
        np.savetxt(path, a.astype(np.float64), fmt="%.17g")


def read_matrix(path):
    if os.path.getsize(path) == 0:
        return np.zeros((0, 0))
    return np.loadtxt(path, ndmin=2)


def read_meta(path):
    meta = {}
    with open(path) as fh:
        for line in fh:
            key, value = line.split(None, 1)
            meta[key] = parse_value(value.strip())
    return meta


def parse_value(text):
    for convert in (int, float):
        try:
            return convert(text)
        except ValueError:
            pass
    return text


def list_sets(data_dir):
    with open(os.path.join(data_dir, "index.txt")) as fh:
        return [line.strip() for line in fh if line.strip()]


def load_set(data_dir, name):
    """One data set as a dict: its meta keys, 'dir', 'sigma', 'threshold',
    'labels' (bool), the observations and the true model."""
    folder = os.path.join(data_dir, name)
    read = lambda f: read_matrix(os.path.join(folder, f))
    ds = read_meta(os.path.join(folder, "meta.txt"))
    ds["dir"] = folder
    ds["sigma"] = float(read("sigma.txt")[0, 0])
    ds["threshold"] = THRESHOLD_SIGMAS * ds["sigma"]
    ds["labels"] = read("labels.txt").ravel().astype(bool)
    kind = ds["kind"]
    if kind in POINT_KINDS:
        ds["points"] = read("points.txt")
    else:
        ds["x1"], ds["x2"] = read("x1.txt"), read("x2.txt")
    if kind in HYPERPLANE_KINDS:
        ds["normals"] = read("normal.txt")
        ds["offsets"] = read("offset.txt").ravel()
    elif kind == "subspace":
        ds["normals"] = read("normals.txt")
        ds["offsets"] = ds["normals"].T @ read("point.txt").ravel()
    elif kind == "homography":
        ds["H"] = read("H.txt")
    elif kind == "fundamental":
        ds["F"] = read("F.txt")
        clean = read("clean.txt")
        ds["clean_x1"], ds["clean_x2"] = clean[:, 0:2], clean[:, 2:4]
    return ds
