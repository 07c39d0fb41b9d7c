"""Seeded synthetic data sets for the tests: structures among outliers, with
the truth they were made from."""

import numpy as np


def line_points(seed=1, n_in=200, n_out=300, sigma=0.005):
    """Points near the line normal @ x = offset in the unit square, then
    uniform outliers; returns (points, normal, offset, truth mask)."""
    rng = np.random.default_rng(seed)
    normal = np.array([0.6, 0.8])
    offset = 0.55
    direction = np.array([-normal[1], normal[0]])
    s = rng.uniform(-0.35, 0.35, n_in)
    foot = offset * normal
    inliers = foot + s[:, None] * direction + sigma * rng.standard_normal(n_in)[:, None] * normal
    points = np.vstack([inliers, rng.uniform(0, 1, (n_out, 2))])
    truth = np.arange(n_in + n_out) < n_in
    return points, normal, offset, truth


def plane_points(seed=2, n_in=150, n_out=150, sigma=0.01):
    """Points near a 2-D affine subspace of R^4 (normals N, through p0) and
    outliers; returns (points, normals (4 x 2), p0, truth mask)."""
    rng = np.random.default_rng(seed)
    q, _ = np.linalg.qr(rng.standard_normal((4, 4)))
    basis, normals = q[:, :2], q[:, 2:]
    p0 = np.array([0.5, -0.2, 0.3, 0.1])
    coords = rng.uniform(-1, 1, (n_in, 2))
    inliers = p0 + coords @ basis.T + sigma * rng.standard_normal((n_in, 2)) @ normals.T
    points = np.vstack([inliers, rng.uniform(-1.5, 1.5, (n_out, 4))])
    truth = np.arange(n_in + n_out) < n_in
    return points, normals, p0, truth


def to_pixels(homogeneous):
    return homogeneous[:, :2] / homogeneous[:, 2:3]


def homography_matches(seed=3, n=160, n_out=60, sigma=1.0):
    """Matches x1 -> x2 under a homography H (x2 ~ H [x1 1]), n_out of them
    replaced by random pixels; returns (x1, x2, H, truth mask)."""
    rng = np.random.default_rng(seed)
    H = np.array([[0.9, 0.08, 40.0], [-0.06, 1.05, 15.0], [2e-4, -1e-4, 1.0]])
    x1 = rng.uniform(0, 640, (n, 2))
    x2 = to_pixels(np.column_stack([x1, np.ones(n)]) @ H.T)
    x1 = x1 + sigma * rng.standard_normal((n, 2))
    x2 = x2 + sigma * rng.standard_normal((n, 2))
    x2[:n_out] = rng.uniform(0, 640, (n_out, 2))
    truth = np.arange(n) >= n_out
    return x1, x2, H, truth


def _rotation(axis, angle):
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + np.sin(angle) * k + (1 - np.cos(angle)) * k @ k


def fundamental_matches(seed=4, n=200, n_out=60, sigma=0.5):
    """Two views of points in general position, n_out matches replaced by
    random pixels; returns (x1, x2, F, truth mask) with [x2 1] F [x1 1]' = 0."""
    rng = np.random.default_rng(seed)
    K = np.array([[500.0, 0, 320], [0, 500, 240], [0, 0, 1]])
    R = _rotation([0.1, 1.0, 0.05], 0.25)
    t = np.array([-1.0, 0.1, 0.2])
    X = np.column_stack([rng.uniform(-2, 2, n), rng.uniform(-1.5, 1.5, n), rng.uniform(4, 9, n)])
    x1 = to_pixels(X @ K.T)
    x2 = to_pixels((X @ R.T + t) @ K.T)
    tx = np.array([[0, -t[2], t[1]], [t[2], 0, -t[0]], [-t[1], t[0], 0]])
    Kinv = np.linalg.inv(K)
    F = Kinv.T @ tx @ R @ Kinv
    x1 = x1 + sigma * rng.standard_normal((n, 2))
    x2 = x2 + sigma * rng.standard_normal((n, 2))
    x2[:n_out] = rng.uniform(0, 640, (n_out, 2))
    truth = np.arange(n) >= n_out
    return x1, x2, F / np.linalg.norm(F), truth


def several_lines(seed=5, per_line=120, n_out=150, sigma=0.004):
    """Three line segments in the unit square and uniform outliers; returns
    (points, normals (3 x 2), offsets (3,), true labels with -1 outliers)."""
    rng = np.random.default_rng(seed)
    angles = np.array([0.3, 1.4, 2.4])
    normals = np.column_stack([np.cos(angles), np.sin(angles)])
    centre = np.array([0.5, 0.5])
    offsets = normals @ centre + np.array([0.2, -0.15, 0.05])
    parts, labels = [], []
    for j, (normal, offset) in enumerate(zip(normals, offsets)):
        direction = np.array([-normal[1], normal[0]])
        foot = centre + (offset - normal @ centre) * normal
        s = rng.uniform(-0.3, 0.3, per_line)
        parts.append(foot + s[:, None] * direction
                     + sigma * rng.standard_normal(per_line)[:, None] * normal)
        labels.append(np.full(per_line, j))
    parts.append(rng.uniform(0, 1, (n_out, 2)))
    labels.append(np.full(n_out, -1))
    return np.vstack(parts), normals, offsets, np.concatenate(labels)


def line_carriers(seed=6, n_in=60, n_out=40, sigma=0.01):
    """Carriers (2 x n, one point per column) of a line normal' x = offset
    with outliers; returns (carriers, normal, offset)."""
    rng = np.random.default_rng(seed)
    normal = np.array([0.8, -0.6])
    offset = 0.1
    direction = np.array([-normal[1], normal[0]])
    s = rng.uniform(-1, 1, n_in)
    inliers = offset * normal + s[:, None] * direction \
        + sigma * rng.standard_normal(n_in)[:, None] * normal
    points = np.vstack([inliers, rng.uniform(-1, 1, (n_out, 2))])
    return points.T.copy(), normal, offset
