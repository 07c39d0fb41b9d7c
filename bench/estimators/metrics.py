"""How an estimate is scored against the ground truth of its data set.

Inliers: the estimate's mask against the labels. Precision P = true
positives / points marked, recall R = true positives / true inliers,
F1 = 2 P R / (P + R); an empty mask has P = R = F1 = 0.

Model error, by kind (an estimate without a model scores inf):
  line2d, plane3d, subspace  the largest principal angle, in degrees,
      between the true and the estimated normal spaces (for a hyperplane,
      the angle between the normals, sign ignored);
  homography  the mean over the true inliers of the symmetric transfer
      error (|x2 - H x1| + |x1 - H^-1 x2|) / 2 in px, on the observed points
      (so the true H scores the noise level, about 1.6 px here);
  fundamental  the mean over the true inliers of the symmetric epipolar
      distance (d(x2, F x1) + d(x1, F' x2)) / 2 in px, d = distance from a
      point to a line, on the noise-free correspondences (so the true F
      scores 0 and the error measures the model alone, as the angles do).
"""
import numpy as np

ERROR_UNIT = {"line2d": "deg", "plane3d": "deg", "subspace": "deg",
              "homography": "px", "fundamental": "px"}


def inlier_scores(mask, labels):
    """(P, R, F1) of a boolean mask against boolean labels."""
    mask = np.asarray(mask, bool)
    hits = int(np.sum(mask & labels))
    if hits == 0:
        return 0.0, 0.0, 0.0
    precision = hits / int(mask.sum())
    recall = hits / int(labels.sum())
    return precision, recall, 2 * precision * recall / (precision + recall)


def largest_principal_angle_deg(a, b):
    """Largest principal angle between span(a) and span(b), same dimension:
    the arcsine of the norm of b's part outside span(a), which stays
    accurate for small angles, unlike the arccosine of the cosines."""
    qa, _ = np.linalg.qr(a)
    qb, _ = np.linalg.qr(b)
    outside = qb - qa @ (qa.T @ qb)
    return float(np.degrees(np.arcsin(min(1.0, np.linalg.norm(outside, 2)))))


def homogeneous(x):
    return np.c_[x, np.ones(len(x))]


def transfer(H, x):
    """Images of the pixel rows x under H (inf where they go to infinity)."""
    q = homogeneous(x) @ H.T
    with np.errstate(divide="ignore", invalid="ignore"):
        y = q[:, :2] / q[:, 2:3]
    return np.where(np.isfinite(y), y, np.inf)


def transfer_errors(H, x1, x2):
    """Forward transfer error |x2 - H x1| per point."""
    return np.linalg.norm(transfer(H, x1) - x2, axis=1)


def symmetric_transfer_errors(H, x1, x2):
    try:
        H_inverse = np.linalg.inv(H)
    except np.linalg.LinAlgError:
        return np.full(len(x1), np.inf)
    return (transfer_errors(H, x1, x2) + transfer_errors(H_inverse, x2, x1)) / 2


def point_line_distances(x, lines):
    """Distance of each pixel row of x from the matching row of lines."""
    with np.errstate(divide="ignore", invalid="ignore"):
        d = np.abs(np.sum(homogeneous(x) * lines, axis=1)) / np.hypot(lines[:, 0], lines[:, 1])
    return np.where(np.isfinite(d), d, np.inf)


def symmetric_epipolar_distances(F, x1, x2):
    lines_in_2 = homogeneous(x1) @ F.T          # F x1
    lines_in_1 = homogeneous(x2) @ F            # F' x2
    return (point_line_distances(x2, lines_in_2) + point_line_distances(x1, lines_in_1)) / 2


def model_error(ds, model):
    """Error of an estimated model against the data set's true one. The model
    is the normal basis (d x k) for point kinds, H or F (3 x 3) for pairs."""
    if model is None or not np.all(np.isfinite(model)):
        return float("inf")
    kind, inl = ds["kind"], ds["labels"]
    if kind == "homography":
        return float(np.mean(symmetric_transfer_errors(model, ds["x1"][inl], ds["x2"][inl])))
    if kind == "fundamental":
        return float(np.mean(symmetric_epipolar_distances(model, ds["clean_x1"], ds["clean_x2"])))
    return largest_principal_angle_deg(ds["normals"], model)


def score(ds, mask, model):
    """(P, R, F1, model error) of one estimate."""
    if mask is None:
        mask = np.zeros(len(ds["labels"]), bool)
    return inlier_scores(mask, ds["labels"]) + (model_error(ds, model),)
