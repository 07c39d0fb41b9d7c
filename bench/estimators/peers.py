"""Peer estimators on the benchmark's data sets, scored against the truth.

Every peer is given the true inlier threshold, 3 sigma (they need one; the
project's estimators find the scale themselves), and the same budget of 500
hypotheses (max_trials / maxIters; OpenCV's methods also stop early once
they reach confidence 0.995, scikit-learn's at its default 0.99):

  scikit-learn  RANSACRegressor(LinearRegression) with the last coordinate
                as the response (line2d, plane3d); its threshold applies to
                the vertical residual. A second row uses sklearn's own
                threshold, the MAD of the response.
  scikit-image  ransac() with LineModelND (line2d), with a total-least-squares
                affine model (plane3d, subspace), with ProjectiveTransform
                (homography)
  OpenCV        findHomography: RANSAC, LMEDS, RHO, USAC_DEFAULT, USAC_MAGSAC;
                findFundamentalMat: FM_RANSAC, FM_LMEDS, USAC_DEFAULT,
                USAC_MAGSAC (LMEDS ignores the threshold)

and, where the benchmarks' venv has them (bench/peers_venv.sh; a package
that does not import is skipped, and says so), the PyPI peers of
bench/pypi_peers.py, role 'pypi': PoseLib, pycolmap, pymagsac (MAGSAC++)
and pydegensac for H and F, Open3D's segment_plane for plane3d. They get
the true threshold too, 3 sigma (pymagsac as its sigma_th), and otherwise their own defaults: their iteration limits
and stopping rules, not the budget of 500 (segment_plane has no default
and gets 500 iterations); seed = run number, except pymagsac, which takes
none.

and reference rows that are not peers:

  truth@3s   the true model; inliers = residual below 3 sigma
  oracle-LS  least squares on the true inliers: total least squares for
             hyperplanes and subspaces, normalised DLT for H, normalised
             8-point with rank 2 enforced for F; inliers = residual below
             3 sigma. The model-error target is relative to this row.
  oracle-mix (hyperplanes, subspaces, F) the maximum-likelihood fit of the
             residuals' mixture: Gaussian noise of the true sigma, outliers
             spread evenly in residual space within 10 sigma (the true
             inlier share), started at the true model; posterior-weighted
             least squares (Sampson-weighted 8-point for F) until it
             settles. It is given the truth's model and sigma but no
             labels, so it shows what an estimator that cannot tell the
             outliers inside the noise band from inliers can reach.
  (residual: distance to the hyperplane or subspace; forward transfer
   error |x2 - H x1|; symmetric epipolar distance for F)

Each timed method runs once to warm up, then R times round robin (repeat r
passes random_state = r; OpenCV is deterministic). Per data set a method's
time is the median wall time of one call, and P, R, F1 and error are the
medians over the R runs; 'fails' counts runs with F1 < 0.5. Everything runs
on one thread (OPENBLAS_NUM_THREADS, OMP_NUM_THREADS = 1 unless exported,
cv2.setNumThreads(1)). Writes one tab-separated row per data set and method.

Usage: python3 peers.py --data DIR --out FILE [--repeats R] [--only SUBSTR]
       python3 peers.py --versions
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import argparse
import math
import sys
import time
import warnings

try:
    import numpy as np
    import cv2
    import sklearn
    import skimage
    from sklearn.linear_model import LinearRegression, RANSACRegressor
    from skimage.measure import LineModelND, ransac as skimage_ransac
    from skimage.transform import ProjectiveTransform
except ImportError as missing:
    sys.exit("peers.py: %s; run it with Debian's /usr/bin/python3 and "
             "apt-get install python3-numpy python3-opencv python3-sklearn python3-skimage"
             % missing)

import dataset
from metrics import score, symmetric_epipolar_distances, transfer_errors

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pypi_peers  # noqa: E402

BUDGET = 500            # hypotheses per estimate
CONFIDENCE = 0.995      # OpenCV's stopping confidence
TSV_COLUMNS = ["set", "config", "seed", "kind", "method", "role", "time_s",
               "P", "R", "F1", "err", "fails", "runs"]


# ------------------------------------------------------------ least squares
def tls_affine(X, k):
    """Total least squares: the k normals (d x k) and offsets of the affine
    subspace of dimension d - k that fits the rows of X best."""
    centre = X.mean(axis=0)
    # a minimal sample has fewer rows than d: its null space needs the full V
    _, _, vt = np.linalg.svd(X - centre, full_matrices=len(X) < X.shape[1])
    normals = vt[X.shape[1] - k:].T
    return normals, normals.T @ centre


def hartley(x):
    """Similarity that moves the pixel rows x to centroid 0, mean distance sqrt 2."""
    centre = x.mean(axis=0)
    s = np.sqrt(2.0) / np.mean(np.linalg.norm(x - centre, axis=1))
    return np.array([[s, 0, -s * centre[0]], [0, s, -s * centre[1]], [0, 0, 1.0]])


def normalised(T, x):
    return np.c_[x, np.ones(len(x))] @ T.T


def normalised_dlt(x1, x2):
    """H (H33 = 1) that fits x2 ~ H x1 best in the algebraic sense, after
    Hartley normalisation of both point sets."""
    T1, T2 = hartley(x1), hartley(x2)
    p, q = normalised(T1, x1), normalised(T2, x2)
    zero = np.zeros_like(p)
    rows = np.vstack([np.c_[zero, -p, q[:, 1:2] * p],     # y2 (h3 p) - (h2 p) = 0
                      np.c_[p, zero, -q[:, 0:1] * p]])    # (h1 p) - x2 (h3 p) = 0
    Hn = np.linalg.svd(rows, full_matrices=False)[2][-1].reshape(3, 3)
    H = np.linalg.inv(T2) @ Hn @ T1
    return H / H[2, 2]


def eight_point(x1, x2):
    """Normalised 8-point F with rank 2 enforced, unit Frobenius norm."""
    return weighted_eight_point(x1, x2, np.ones(len(x1)))


# ---------------------------------------------------- reference rows (truth)
def residuals(ds, model):
    """Per-point residual of a model in its full form: (normals, offsets)
    for point kinds, H or F for pairs."""
    kind = ds["kind"]
    if kind == "homography":
        return transfer_errors(model, ds["x1"], ds["x2"])
    if kind == "fundamental":
        return symmetric_epipolar_distances(model, ds["x1"], ds["x2"])
    normals, offsets = model
    return np.linalg.norm(ds["points"] @ normals - offsets, axis=1)


def scored_form(ds, model):
    """The model as metrics.score takes it: normals for point kinds."""
    return model[0] if ds["kind"] in dataset.POINT_KINDS else model


def truth(ds, seed):
    kind = ds["kind"]
    if kind == "homography":
        model = ds["H"]
    elif kind == "fundamental":
        model = ds["F"]
    else:
        model = ds["normals"], ds["offsets"]
    return residuals(ds, model) < ds["threshold"], scored_form(ds, model)


def oracle_ls(ds, seed):
    inl, kind = ds["labels"], ds["kind"]
    if kind == "homography":
        model = normalised_dlt(ds["x1"][inl], ds["x2"][inl])
    elif kind == "fundamental":
        model = eight_point(ds["x1"][inl], ds["x2"][inl])
    else:
        model = tls_affine(ds["points"][inl], ds["normals"].shape[1])
    return residuals(ds, model) < ds["threshold"], scored_form(ds, model)


def mixture_weights(r, sigma, dof, share, window):
    """Posterior inlier probabilities of residuals r (norms of dof-vectors):
    inliers sigma times a chi(dof) length, outliers of density
    dof r^(dof-1) / window^dof; the r^(dof-1) factors cancel."""
    log_chi = (0.5 * dof - 1.0) * np.log(2.0) + math.lgamma(0.5 * dof)
    log_ratio = dof * np.log(window / sigma) - log_chi - np.log(dof) - 0.5 * (r / sigma) ** 2
    odds = (1.0 - share) / share
    with np.errstate(over="ignore"):             # far out: exp -> inf, w -> 0
        w = 1.0 / (1.0 + odds * np.exp(-log_ratio))
    return np.where(r < window, w, 0.0)


def weighted_tls(X, w, k):
    centre = (w[:, None] * X).sum(axis=0) / w.sum()
    _, _, vt = np.linalg.svd((X - centre) * np.sqrt(w)[:, None], full_matrices=False)
    normals = vt[X.shape[1] - k:].T
    return normals, normals.T @ centre


def sampson_distances(F, x1, x2):
    p, q = np.c_[x1, np.ones(len(x1))], np.c_[x2, np.ones(len(x2))]
    Fp, Ftq = p @ F.T, q @ F
    denominator = np.sqrt(Fp[:, 0] ** 2 + Fp[:, 1] ** 2 + Ftq[:, 0] ** 2 + Ftq[:, 1] ** 2)
    return np.abs(np.sum(q * Fp, axis=1)) / denominator, denominator


def weighted_eight_point(x1, x2, w):
    """8-point F (rank 2, unit norm) from rows weighted by w, Hartley-normalised."""
    T1, T2 = hartley(x1), hartley(x2)
    p, q = normalised(T1, x1), normalised(T2, x2)
    rows = np.einsum("ni,nj->nij", q, p).reshape(len(p), 9) * w[:, None]   # q' Fn p = 0
    Fn = np.linalg.svd(rows, full_matrices=False)[2][-1].reshape(3, 3)
    u, s, vt = np.linalg.svd(Fn)
    F = T2.T @ (u @ np.diag([s[0], s[1], 0.0]) @ vt) @ T1
    return F / np.linalg.norm(F)


MIXTURE_WINDOW = 10.0     # sigmas
MIXTURE_ITERATIONS = 50


def oracle_mixture(ds, seed):
    kind, sigma = ds["kind"], ds["sigma"]
    share = float(np.mean(ds["labels"]))   # of all points; the window's share is higher
    window = MIXTURE_WINDOW * sigma
    if kind == "fundamental":
        x1, x2, F = ds["x1"], ds["x2"], ds["F"]
        for _ in range(MIXTURE_ITERATIONS):
            r, denominator = sampson_distances(F, x1, x2)
            w = mixture_weights(r, sigma, 1, window_share(r, window, share), window)
            keep = w > 0
            # each row divided by its Sampson denominator: the algebraic
            # residual becomes the Sampson distance
            F_new = weighted_eight_point(x1[keep], x2[keep],
                                         np.sqrt(w[keep]) / denominator[keep])
            if np.sign(np.sum(F_new * F)) < 0:
                F_new = -F_new
            done = np.linalg.norm(F_new - F) < 1e-12
            F = F_new
            if done:
                break
        return residuals(ds, F) < ds["threshold"], F
    X, k = ds["points"], ds["normals"].shape[1]
    normals, offsets = ds["normals"], ds["offsets"]
    for _ in range(MIXTURE_ITERATIONS):
        r = np.linalg.norm(X @ normals - offsets, axis=1)
        w = mixture_weights(r, sigma, k, window_share(r, window, share), window)
        new_normals, new_offsets = weighted_tls(X, w, k)
        done = np.linalg.norm(new_normals @ new_normals.T - normals @ normals.T) < 1e-12
        normals, offsets = new_normals, new_offsets
        if done:
            break
    return residuals(ds, (normals, offsets)) < ds["threshold"], normals


def window_share(r, window, share):
    """The inliers' share of the points within the window (nearly all the
    inliers are in it)."""
    inside = int(np.sum(r < window))
    return min(0.999, share * len(r) / max(inside, 1))


# -------------------------------------------------------------------- peers
def sklearn_ransac(use_true_threshold):
    def run(ds, seed):
        X = ds["points"]
        estimator = RANSACRegressor(
            estimator=LinearRegression(), max_trials=BUDGET, random_state=seed,
            residual_threshold=ds["threshold"] if use_true_threshold else None)
        try:
            estimator.fit(X[:, :-1], X[:, -1])
        except ValueError:                       # no consensus set found
            return None, None
        normal = np.r_[estimator.estimator_.coef_.ravel(), -1.0].reshape(-1, 1)
        return estimator.inlier_mask_, normal
    return run


class AffineTLSModel:
    """scikit-image model class: an affine subspace fitted by total least
    squares, residual = distance; constraint_count is set per data set."""
    constraint_count = 1

    def estimate(self, X):
        self.normals, self.offsets = tls_affine(X, self.constraint_count)
        return True

    def residuals(self, X):
        return np.linalg.norm(X @ self.normals - self.offsets, axis=1)


def skimage_line(ds, seed):
    model, mask = skimage_ransac(ds["points"], LineModelND, min_samples=2,
                                 residual_threshold=ds["threshold"], max_trials=BUDGET,
                                 random_state=seed)
    if model is None:
        return None, None
    direction = np.asarray(model.params[1], float)
    return mask, np.array([[-direction[1]], [direction[0]]])


def skimage_affine(ds, seed):
    k = ds["normals"].shape[1]
    model_class = type("AffineTLS%d" % k, (AffineTLSModel,), {"constraint_count": k})
    model, mask = skimage_ransac(ds["points"], model_class,
                                 min_samples=ds["points"].shape[1] - k + 1,
                                 residual_threshold=ds["threshold"], max_trials=BUDGET,
                                 random_state=seed)
    return (None, None) if model is None else (mask, model.normals)


def skimage_projective(ds, seed):
    model, mask = skimage_ransac((ds["x1"], ds["x2"]), ProjectiveTransform, min_samples=4,
                                 residual_threshold=ds["threshold"], max_trials=BUDGET,
                                 random_state=seed)
    return (None, None) if model is None else (mask, model.params / model.params[2, 2])


def opencv_homography(flag):
    def run(ds, seed):
        H, mask = cv2.findHomography(ds["x1"], ds["x2"], flag,
                                     ransacReprojThreshold=ds["threshold"], maxIters=BUDGET,
                                     confidence=CONFIDENCE)
        return (None, None) if H is None or mask is None else (mask.ravel() > 0, H)
    return run


def opencv_fundamental(flag):
    def run(ds, seed):
        F, mask = cv2.findFundamentalMat(ds["x1"], ds["x2"], flag, ds["threshold"], CONFIDENCE,
                                         BUDGET)
        if F is None or mask is None or F.shape != (3, 3):
            return None, None
        return mask.ravel() > 0, F / np.linalg.norm(F)
    return run


def pypi_two_view(package):
    def run(ds, seed):
        return pypi_peers.two_view(package, ds["kind"], ds["x1"], ds["x2"], ds["threshold"],
                                   seed, IMAGE_SIZE)
    return run


def open3d_plane(ds, seed):
    return pypi_peers.plane(ds["points"], ds["threshold"], BUDGET, seed)


IMAGE_SIZE = (1000.0, 1000.0)     # generate.py's images, width x height in px
PYPI_TWO_VIEW = (("PoseLib", "poselib"), ("pycolmap", "pycolmap"), ("pymagsac++", "pymagsac"),
                 ("pydegensac", "pydegensac"))


def methods_for(kind):
    """(name, role, function) of every row for a kind; role is 'truth',
    'oracle', 'peer' or 'pypi' (a PyPI peer)."""
    rows = [("truth@3s", "truth", truth), ("oracle-LS", "oracle", oracle_ls)]
    if kind != "homography":
        rows.append(("oracle-mix", "oracle", oracle_mixture))
    if kind in dataset.HYPERPLANE_KINDS:
        rows += [("skl-RANSAC thr=3s", "peer", sklearn_ransac(True)),
                 ("skl-RANSAC thr=MAD", "peer", sklearn_ransac(False))]
    if kind == "line2d":
        rows.append(("ski-ransac LineModelND", "peer", skimage_line))
    if kind in ("plane3d", "subspace"):
        rows.append(("ski-ransac AffineTLS", "peer", skimage_affine))
    if kind == "homography":
        rows.append(("ski-ransac Projective", "peer", skimage_projective))
        rows += [("cv-" + flag, "peer", opencv_homography(getattr(cv2, flag)))
                 for flag in ("RANSAC", "LMEDS", "RHO", "USAC_DEFAULT", "USAC_MAGSAC")]
    if kind == "fundamental":
        rows += [("cv-" + flag, "peer", opencv_fundamental(getattr(cv2, flag)))
                 for flag in ("FM_RANSAC", "FM_LMEDS", "USAC_DEFAULT", "USAC_MAGSAC")]
    if kind in ("homography", "fundamental"):
        rows += [(label + " thr=3s", "pypi", pypi_two_view(package))
                 for label, package in PYPI_TWO_VIEW if pypi_peers.available([package])]
    if kind == "plane3d" and pypi_peers.available(["open3d"]):
        rows.append(("o3d-segment_plane thr=3s", "pypi", open3d_plane))
    return rows


# ------------------------------------------------------------------- runner
def measure(ds, repeats):
    """One result row per method on one data set."""
    methods = methods_for(ds["kind"])
    times = {name: [] for name, _, _ in methods}
    scores = {name: [] for name, _, _ in methods}
    for name, role, run in methods:              # warm-up; the truth row once
        result = run(ds, repeats)
        if role == "truth":
            scores[name].append(score(ds, *result))
    for r in range(repeats):
        for name, role, run in methods:
            if role == "truth":
                continue
            start = time.perf_counter()
            result = run(ds, r)
            times[name].append(time.perf_counter() - start)
            scores[name].append(score(ds, *result))
    return [result_row(ds, name, role, times[name], scores[name]) for name, role, _ in methods]


def result_row(ds, method, role, times, scores):
    s = np.array(scores, float)                  # runs x (P, R, F1, err)
    medians = np.median(s, axis=0)
    return {"set": ds["set"], "config": ds["config"], "seed": ds["seed"], "kind": ds["kind"],
            "method": method, "role": role,
            "time_s": float(np.median(times)) if times else float("nan"),
            "P": medians[0], "R": medians[1], "F1": medians[2], "err": medians[3],
            "fails": int(np.sum(s[:, 2] < 0.5)), "runs": len(s)}


def versions():
    return ("python %s, numpy %s, OpenCV %s (threads %d), scikit-learn %s, scikit-image %s; "
            "PyPI peers: %s; OPENBLAS_NUM_THREADS=%s"
            % (sys.version.split()[0], np.__version__, cv2.__version__, cv2.getNumThreads(),
               sklearn.__version__, skimage.__version__, pypi_peers.versions(),
               os.environ.get("OPENBLAS_NUM_THREADS")))


def write_tsv(path, rows):
    with open(path, "w") as fh:
        fh.write("\t".join(TSV_COLUMNS) + "\n")
        for row in rows:
            fh.write("\t".join(repr(row[c]) if isinstance(row[c], float) else str(row[c])
                               for c in TSV_COLUMNS) + "\n")


def read_tsv(path):
    with open(path) as fh:
        header = fh.readline().rstrip("\n").split("\t")
        if header != TSV_COLUMNS:
            raise ValueError("%s: not a file written by peers.py" % path)
        return [{key: dataset.parse_value(value)
                 for key, value in zip(header, line.rstrip("\n").split("\t"))} for line in fh]


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", help="data folder written by generate.py")
    ap.add_argument("--out", help="tab-separated result file to write")
    ap.add_argument("--repeats", type=int, default=5, help="timed runs per method")
    ap.add_argument("--only", default="", help="only data sets whose name contains this")
    ap.add_argument("--versions", action="store_true", help="print the versions and exit")
    a = ap.parse_args()
    cv2.setNumThreads(1)
    if a.versions:
        print(versions())
        return 0
    if not a.data or not a.out:
        ap.error("--data and --out are required")
    pypi_peers.available()
    pypi_peers.report_skipped(prefix="peers: ")
    rows = []
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for name in dataset.list_sets(a.data):
            if a.only in name:
                rows += measure(dataset.load_set(a.data, name), a.repeats)
    write_tsv(a.out, rows)
    print("peers: %d rows in %.1f s -> %s" % (len(rows), time.perf_counter() - start, a.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
