"""Robust estimators from PyPI as peers of the benchmarks, behind one interface.

  PoseLib     poselib.estimate_homography / estimate_fundamental (LO-RANSAC,
              its own minimal solvers, a final bundle refinement)
  pycolmap    pycolmap.estimate_homography_matrix / estimate_fundamental_matrix
              (COLMAP's LO-RANSAC)
  pymagsac    pymagsac.findHomography / findFundamentalMatrix, MAGSAC++ (the
              authors' package), the threshold passed as sigma_th. The mask
              it returns cuts H's transfer error at sigma_th squared (px)
              and F's Sampson distance at sigma_th; it is taken as it is.
  pydegensac  pydegensac.findHomography / findFundamentalMatrix (DEGENSAC)
  Open3D      open3d.geometry.PointCloud.segment_plane (plane RANSAC)

None of them is a dependency of the project: bench/peers_venv.sh installs
them into the benchmarks' own venv, and a peer that does not import is
left out (available() says which, skipped() why).

Every function takes the threshold of the caller (None: the package's
default) and a seed where the package takes one (pymagsac has none), runs
on one thread, and returns what OpenCV's peers return in the benchmarks: a
boolean inlier mask of length n and the model, H scaled to H[2, 2] = 1, F
to unit Frobenius norm, a plane's unit normal as a 3 x 1 column; (all False,
None) when the package finds no model.

  python3 pypi_peers.py --versions     the versions of the peers that import
"""
import os

os.environ.setdefault("OMP_NUM_THREADS", "1")       # Open3D's RANSAC runs on OpenMP

import importlib
import importlib.metadata
import sys

import numpy as np

PACKAGES = ("poselib", "pycolmap", "pymagsac", "pydegensac", "open3d")

# The packages' defaults, as their bindings state them (for the tables).
DEFAULT_THRESHOLDS = {
    ("poselib", "homography"): 12.0,     # RansacOptions.max_reproj_error
    ("poselib", "fundamental"): 1.0,     # RansacOptions.max_epipolar_error
    ("pycolmap", "homography"): 4.0,     # RANSACOptions.max_error
    ("pycolmap", "fundamental"): 4.0,
    ("pymagsac", "homography"): 1.0,     # sigma_th
    ("pymagsac", "fundamental"): 1.0,
    ("pydegensac", "homography"): 1.0,   # px_th
    ("pydegensac", "fundamental"): 0.5,
}

_modules = {}
_skipped = {}


def _load(name):
    if name not in _modules and name not in _skipped:
        try:
            _modules[name] = importlib.import_module(name)
        except Exception as error:           # ImportError, or a wheel built for another NumPy
            _skipped[name] = "%s: %s" % (type(error).__name__, error)
    return _modules.get(name)


def available(names=PACKAGES):
    return [n for n in names if _load(n) is not None]


def skipped():
    """{package: why it did not import}, for the packages tried so far."""
    return dict(_skipped)


def report_skipped(out=sys.stderr, prefix=""):
    for name, why in skipped().items():
        print("%sskipped peer %s (not installed in %s): %s" % (prefix, name, sys.executable, why),
              file=out)


def version(name):
    """The installed distribution's version (pymagsac and pydegensac have
    no __version__); None when the package does not import."""
    if _load(name) is None:
        return None
    try:
        return importlib.metadata.version(name)
    except importlib.metadata.PackageNotFoundError:
        return getattr(_modules[name], "__version__", "?")


def versions():
    parts = ["%s %s" % (name, version(name)) for name in available()]
    return ", ".join(parts) if parts else "none"


def default_threshold(package, kind):
    return DEFAULT_THRESHOLDS[(package, kind)]


def _result(mask, model, n, kind):
    if model is None or mask is None:
        return np.zeros(n, bool), None
    mask = np.asarray(mask).ravel().astype(bool)
    model = np.asarray(model, float)
    if mask.shape != (n,) or not mask.any() or not np.all(np.isfinite(model)):
        return np.zeros(n, bool), None
    if kind == "homography":
        if model[2, 2] == 0:
            return np.zeros(n, bool), None
        return mask, model / model[2, 2]
    return mask, model / np.linalg.norm(model)


def two_view(package, kind, x1, x2, threshold=None, seed=0, image_size=(1000.0, 1000.0)):
    """(mask, model) of one call of `package` for `kind` ('homography' or
    'fundamental') on the n x 2 pixel rows x1, x2. image_size (width,
    height) is for pymagsac, whose samplers grid the images."""
    x1 = np.ascontiguousarray(x1, np.float64)
    x2 = np.ascontiguousarray(x2, np.float64)
    n = len(x1)
    H = kind == "homography"
    module = _load(package)
    if module is None:
        raise RuntimeError("peer %s is not installed" % package)
    if package == "poselib":
        options = {"seed": int(seed)}
        if threshold is not None:
            options["max_reproj_error" if H else "max_epipolar_error"] = float(threshold)
        fn = module.estimate_homography if H else module.estimate_fundamental
        model, info = fn(x1, x2, options, {})
        return _result(info.get("inliers"), model if info.get("num_inliers", 0) > 0 else None,
                       n, kind)
    if package == "pycolmap":
        options = module.RANSACOptions()
        options.random_seed = int(seed)
        options.num_threads = 1
        if threshold is not None:
            options.max_error = float(threshold)
        fn = module.estimate_homography_matrix if H else module.estimate_fundamental_matrix
        r = fn(x1, x2, options)
        if r is None:
            return np.zeros(n, bool), None
        return _result(r["inlier_mask"], r["H" if H else "F"], n, kind)
    if package == "pymagsac":
        w, h = (float(v) for v in image_size)
        fn = module.findHomography if H else module.findFundamentalMatrix
        kwargs = {} if threshold is None else {"sigma_th": float(threshold)}
        # the default sampler weighs the matches by these; all alike here
        model, mask = fn(np.ascontiguousarray(np.c_[x1, x2]), w, h, w, h, np.ones(n), **kwargs)
        return _result(mask, model, n, kind)
    if package == "pydegensac":
        fn = module.findHomography if H else module.findFundamentalMatrix
        kwargs = {"seed": int(seed)}
        if threshold is not None:
            kwargs["px_th"] = float(threshold)
        model, mask = fn(x1, x2, **kwargs)
        if not np.any(model):                # no model: zeros
            return np.zeros(n, bool), None
        return _result(mask, model, n, kind)
    raise ValueError("no two-view estimator in %s" % package)


def plane(points, threshold, iterations, seed=0, ransac_n=3):
    """(mask, unit normal 3 x 1) of Open3D's segment_plane on the n x 3 rows."""
    o3d = _load("open3d")
    if o3d is None:
        raise RuntimeError("peer open3d is not installed")
    o3d.utility.random.seed(int(seed))
    cloud = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(np.asarray(points, np.float64)))
    model, indices = cloud.segment_plane(distance_threshold=float(threshold), ransac_n=ransac_n,
                                         num_iterations=int(iterations))
    n = len(points)
    normal = np.asarray(model, float).ravel()[:3]
    if len(indices) == 0 or not np.linalg.norm(normal) > 0:
        return np.zeros(n, bool), None
    mask = np.zeros(n, bool)
    mask[np.asarray(indices, int)] = True
    return mask, (normal / np.linalg.norm(normal)).reshape(3, 1)


def main():
    if sys.argv[1:] != ["--versions"]:
        sys.exit("usage: python3 pypi_peers.py --versions")
    print("PyPI peers: %s" % versions())
    report_skipped(sys.stdout)


if __name__ == "__main__":
    main()
