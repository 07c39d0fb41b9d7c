"""Deterministic generator of the estimator benchmark's data sets.

Every configuration of dataset.CONFIGS is drawn --seeds times, each draw from
its own numpy Generator, seeded with (master seed, kind, outlier percentage,
seed), and written to <out>/<config>_s<seed>/ in the layout that dataset.py
describes.

Models (sigma = inlier noise std; outliers uniform, independent of the model):
  line2d    line through the unit square, direction within 40 deg of the x
            axis; sigma 0.01; outliers uniform in [0,1]^2
  plane3d   plane through the unit cube, normal 5-40 deg from the z axis;
            sigma 0.01; outliers uniform in [0,1]^3
  subspace  2-D affine subspace of R^5 with a random orientation; sigma 0.01;
            outliers uniform in [0,1]^5
  The noise-free inliers are c + B u, u uniform in [-0.9, 0.9]^r, kept when
  inside the unit box, with c = 0.5 + U(-0.1, 0.1) per coordinate; isotropic
  Gaussian noise is added to every coordinate.
  homography  x1 uniform in a 1000 x 1000 px image, x2 = H x1 with H moving
            the image corners inward by up to 200 px each; sigma 1 px on all
            four coordinates; outliers: x1 and x2 independent uniform
  fundamental  points in a box in front of two cameras (focal length 800-1200
            px, principal point within 20 px of the image centre, 1000 x 1000
            px images), the box at depths 4-10 scene units, the second
            camera displaced by 0.4-0.8 units, mostly sideways, and rotated
            by 2-6 deg; only points seen inside both images are kept; sigma 1 px on
            all four coordinates; outliers: x1 and x2 independent uniform

Usage: python3 generate.py --out DIR [--seeds S] [--master-seed M]
"""
import argparse
import os
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("numpy is missing: run this with Debian's /usr/bin/python3 "
             "(apt-get install python3-numpy)")

from dataset import CONFIGS, set_name, write_matrix

MASTER_SEED = 20240611
IMAGE_SIZE = 1000.0
KIND_NUMBER = {"line2d": 1, "plane3d": 2, "homography": 3, "subspace": 4, "fundamental": 5}


# ------------------------------------------------------------------ helpers
def complement(basis):
    """Orthonormal basis of the orthogonal complement of span(basis)."""
    u, _, _ = np.linalg.svd(basis, full_matrices=True)
    return u[:, basis.shape[1]:]


def largest_entry_positive(a):
    """a or -a, whichever has its largest-magnitude entry positive (the
    model it stands for is the same)."""
    a = np.asarray(a, float)
    return a * np.sign(a.flat[np.argmax(np.abs(a))])


def mix(rng, inliers, outliers):
    """Stack inliers and outliers in random order; returns rows, labels."""
    rows = np.vstack([inliers, outliers])
    labels = np.r_[np.ones(len(inliers), int), np.zeros(len(outliers), int)]
    order = rng.permutation(len(rows))
    return rows[order], labels[order]


def split_counts(n, outlier_fraction):
    outliers = int(round(outlier_fraction * n))
    return n - outliers, outliers


def to_pixels(points_h):
    return points_h[:, :2] / points_h[:, 2:3]


# -------------------------------------------------------- affine subspaces
def random_basis(rng, kind):
    """Orthonormal basis (columns) of the model's direction space."""
    if kind == "line2d":
        angle = np.deg2rad(rng.uniform(-40.0, 40.0))
        return np.array([[np.cos(angle)], [np.sin(angle)]])
    if kind == "plane3d":
        tilt = np.deg2rad(rng.uniform(5.0, 40.0))
        azimuth = rng.uniform(0.0, 2.0 * np.pi)
        normal = np.array([np.sin(tilt) * np.cos(azimuth), np.sin(tilt) * np.sin(azimuth),
                           np.cos(tilt)])
        return complement(normal.reshape(3, 1))
    if kind == "subspace":
        q, _ = np.linalg.qr(rng.standard_normal((5, 2)))
        return q
    raise ValueError(kind)


def points_in_unit_box(rng, count, centre, basis, spread=0.9, batch=4096):
    """count points centre + basis u, u uniform in [-spread, spread]^r, that
    fall inside the unit box."""
    kept, total = [], 0
    while total < count:
        u = rng.uniform(-spread, spread, size=(batch, basis.shape[1]))
        x = centre + u @ basis.T
        x = x[np.all((x >= 0.0) & (x <= 1.0), axis=1)]
        kept.append(x)
        total += len(x)
    return np.vstack(kept)[:count]


def affine_set(rng, kind, n, outlier_fraction, sigma=0.01):
    basis = random_basis(rng, kind)
    d = basis.shape[0]
    centre = 0.5 + rng.uniform(-0.1, 0.1, size=d)
    normals = np.column_stack([largest_entry_positive(v) for v in complement(basis).T])
    n_in, n_out = split_counts(n, outlier_fraction)
    clean = points_in_unit_box(rng, n_in, centre, basis)
    inliers = clean + sigma * rng.standard_normal(clean.shape)
    outliers = rng.uniform(0.0, 1.0, size=(n_out, d))
    points, labels = mix(rng, inliers, outliers)
    files = {"points": points, "labels": labels, "sigma": sigma}
    if kind == "subspace":
        files.update(basis=basis, normals=normals, point=centre)
    else:
        files.update(normal=normals, offset=normals.T @ centre)
    return files


# ---------------------------------------------------------------- homography
def homography_from_corners(src, dst):
    """H with H(3,3) = 1 that maps the four src points onto the four dst
    points (an 8 x 8 linear system)."""
    a, b = [], []
    for (x, y), (u, v) in zip(src, dst):
        a.append([x, y, 1, 0, 0, 0, -u * x, -u * y]); b.append(u)
        a.append([0, 0, 0, x, y, 1, -v * x, -v * y]); b.append(v)
    h = np.linalg.solve(np.array(a, float), np.array(b, float))
    return np.append(h, 1.0).reshape(3, 3)


def homography_set(rng, n, outlier_fraction, sigma=1.0, size=IMAGE_SIZE):
    corners = np.array([[0, 0], [size, 0], [size, size], [0, size]], float)
    inward = np.array([[1, 1], [-1, 1], [-1, -1], [1, -1]], float)
    H = homography_from_corners(corners, corners + inward * rng.uniform(0, 0.2 * size, (4, 2)))
    n_in, n_out = split_counts(n, outlier_fraction)
    x1 = rng.uniform(0, size, size=(n_in, 2))
    x2 = to_pixels(np.c_[x1, np.ones(n_in)] @ H.T)
    inliers = np.c_[x1, x2] + sigma * rng.standard_normal((n_in, 4))
    outliers = rng.uniform(0, size, size=(n_out, 4))
    pairs, labels = mix(rng, inliers, outliers)
    return {"x1": pairs[:, 0:2], "x2": pairs[:, 2:4], "labels": labels, "sigma": sigma, "H": H}


# --------------------------------------------------------------- fundamental
def intrinsics(rng, size):
    focal = rng.uniform(800.0, 1200.0)
    cx, cy = size / 2 + rng.uniform(-20.0, 20.0, size=2)
    return np.array([[focal, 0, cx], [0, focal, cy], [0, 0, 1.0]])


def rotation(axis, angle):
    """Rodrigues' formula: rotation by angle (rad) about a unit axis."""
    k = cross_matrix(axis)
    return np.eye(3) + np.sin(angle) * k + (1 - np.cos(angle)) * k @ k


def cross_matrix(v):
    return np.array([[0, -v[2], v[1]], [v[2], 0, -v[0]], [-v[1], v[0], 0]])


def unit(v):
    return v / np.linalg.norm(v)


def seen_by_both(rng, count, P1, P2, size, batch=4096):
    """count scene points from the box [-3, 3]^2 x [4, 10] whose images
    under both cameras fall inside the image; returns their images."""
    kept1, kept2, total = [], [], 0
    lo, hi = np.array([-3.0, -3.0, 4.0]), np.array([3.0, 3.0, 10.0])
    inside = lambda x: np.all((x >= 0) & (x <= size), axis=1)
    while total < count:
        X = np.c_[rng.uniform(lo, hi, size=(batch, 3)), np.ones(batch)]
        x1, x2 = to_pixels(X @ P1.T), to_pixels(X @ P2.T)
        ok = inside(x1) & inside(x2)
        kept1.append(x1[ok]); kept2.append(x2[ok])
        total += int(ok.sum())
    return np.vstack(kept1)[:count], np.vstack(kept2)[:count]


def fundamental_set(rng, n, outlier_fraction, sigma=1.0, size=IMAGE_SIZE):
    K1, K2 = intrinsics(rng, size), intrinsics(rng, size)
    R = rotation(unit(rng.standard_normal(3)), np.deg2rad(rng.uniform(2.0, 6.0)))
    sideways = rng.uniform(0, 2 * np.pi)
    centre2 = rng.uniform(0.4, 0.8) * unit(
        np.array([np.cos(sideways), np.sin(sideways), rng.uniform(-0.3, 0.3)]))
    t = -R @ centre2                                  # camera 2: x2 ~ K2 (R X + t)
    P1 = K1 @ np.c_[np.eye(3), np.zeros(3)]
    P2 = K2 @ np.c_[R, t]
    F = np.linalg.inv(K2).T @ cross_matrix(t) @ R @ np.linalg.inv(K1)
    F = largest_entry_positive(F / np.linalg.norm(F))
    n_in, n_out = split_counts(n, outlier_fraction)
    x1, x2 = seen_by_both(rng, n_in, P1, P2, size)
    clean = np.c_[x1, x2]
    noisy = clean + sigma * rng.standard_normal(clean.shape)
    outliers = rng.uniform(0, size, size=(n_out, 4))
    # mix inliers (carrying their clean copy) and outliers in one permutation
    rows, labels = mix(rng, np.c_[noisy, clean], np.c_[outliers, np.full((n_out, 4), np.nan)])
    return {"x1": rows[:, 0:2], "x2": rows[:, 2:4], "labels": labels, "sigma": sigma, "F": F,
            "clean": rows[labels == 1, 4:8]}


# ----------------------------------------------------------------------- main
def draw(kind, n, outlier_fraction, seed, master_seed):
    rng = np.random.default_rng([master_seed, KIND_NUMBER[kind],
                                 int(round(100 * outlier_fraction)), seed])
    if kind == "homography":
        return homography_set(rng, n, outlier_fraction)
    if kind == "fundamental":
        return fundamental_set(rng, n, outlier_fraction)
    return affine_set(rng, kind, n, outlier_fraction)


def write_set(folder, meta, files):
    os.makedirs(folder, exist_ok=True)
    for key, value in files.items():
        write_matrix(os.path.join(folder, key + ".txt"), value, integer=(key == "labels"))
    with open(os.path.join(folder, "meta.txt"), "w") as fh:
        for key, value in meta:
            fh.write("%s %s\n" % (key, value))


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True, help="data folder to write")
    ap.add_argument("--seeds", type=int, default=3, help="draws per configuration")
    ap.add_argument("--master-seed", type=int, default=MASTER_SEED)
    a = ap.parse_args()
    names = []
    for config, kind, n, outlier_fraction in CONFIGS:
        for seed in range(1, a.seeds + 1):
            files = draw(kind, n, outlier_fraction, seed, a.master_seed)
            name = set_name(config, seed)
            meta = [("set", name), ("config", config), ("kind", kind), ("seed", seed),
                    ("pointCount", n), ("inlierCount", int(files["labels"].sum())),
                    ("outlierFraction", outlier_fraction)]
            if kind == "subspace":
                meta.append(("subspaceDim", files["basis"].shape[1]))
            write_set(os.path.join(a.out, name), meta, files)
            names.append(name)
    with open(os.path.join(a.out, "index.txt"), "w") as fh:
        fh.write("\n".join(names) + "\n")
    print("generate: %d data sets (%d seeds per configuration) in %s"
          % (len(names), a.seeds, a.out))


if __name__ == "__main__":
    sys.exit(main())
