"""Points as users hold them: one table of layouts of the same points (dtypes,
orders, strides, OpenCV's (n, 1, d), columns with points_as_columns=True,
sequences, objects with __array__) gives every estimator the same model bits
and masks; a hyperplane also reads as Open3D's and PCL's [a, b, c, d]."""

import numpy as np
import pytest

import robustfit
import scenes


class Wrapped:
    """An array-like that is not an ndarray (as a pandas or xarray object is)."""

    def __init__(self, array):
        self._array = array

    def __array__(self, dtype=None, copy=None):
        return np.asarray(self._array, dtype=dtype)


def negative_strides(a):
    """The values of a, as a view with negative strides on both axes."""
    return np.ascontiguousarray(a[::-1, ::-1])[::-1, ::-1]


def every_other_row(a):
    """The values of a, as a view that skips a row of NaN after each point."""
    padded = np.full((2 * a.shape[0], a.shape[1]), np.nan)
    padded[::2] = a
    return padded[::2]


def leading_columns(a):
    """The values of a, as the first columns of a wider array."""
    return np.hstack([a, np.full_like(a, np.nan)])[:, :a.shape[1]]


# name -> (the points in that layout, the keyword arguments that say how to read them).
# Every layout holds the values of `a` exactly: they are whole numbers that
# float32 and the integer types hold.
LAYOUTS = {
    "float64, C order": lambda a: (a.copy(), {}),
    "Fortran order": lambda a: (np.asfortranarray(a), {}),
    "float32": lambda a: (a.astype(np.float32), {}),
    "int32": lambda a: (a.astype(np.int32), {}),
    "int64": lambda a: (a.astype(np.int64), {}),
    "negative strides": lambda a: (negative_strides(a), {}),
    "every other row of a buffer": lambda a: (every_other_row(a), {}),
    "leading columns of a wider array": lambda a: (leading_columns(a), {}),
    "OpenCV (n, 1, d)": lambda a: (a[:, None, :], {}),
    "OpenCV (n, 1, d), float32": lambda a: (a.astype(np.float32).reshape(len(a), 1, -1), {}),
    "columns (d, n)": lambda a: (np.ascontiguousarray(a.T), {"points_as_columns": True}),
    "columns, a transposed view": lambda a: (a.T, {"points_as_columns": True}),
    "list of tuples": lambda a: ([tuple(row) for row in a], {}),
    "object with __array__": lambda a: (Wrapped(a), {}),
}


def plane_cloud(seed=7, n_in=150, n_out=100):
    """Points near the plane z = 0.3 x - 0.2 y + 400 and uniform outliers, in
    whole units (millimetres, say) of a 1000-unit cube."""
    rng = np.random.default_rng(seed)
    xy = rng.uniform(0, 1000, (n_in, 2))
    z = 0.3 * xy[:, 0] - 0.2 * xy[:, 1] + 400 + rng.normal(0, 2, n_in)
    return np.round(np.vstack([np.column_stack([xy, z]), rng.uniform(0, 1000, (n_out, 3))]))


def whole(points, scale):
    return np.round(points * scale)


x1, x2, _, _ = scenes.homography_matches(n=100, n_out=40)
H1, H2 = whole(x1, 1), whole(x2, 1)
f1, f2, _, _ = scenes.fundamental_matches(n=100, n_out=30)
F1, F2 = whole(f1, 1), whole(f2, 1)
LINES = whole(scenes.several_lines(per_line=60, n_out=60)[0], 1000)

# name -> (the points, a call on one layout of them, the arrays of the fit to compare).
ESTIMATORS = {
    "fit_hyperplane": (plane_cloud(), lambda p, **k: robustfit.fit_hyperplane(p, **k),
                       lambda f: [f.normal, f.offset, f.inlier_mask]),
    "fit_subspace": (whole(scenes.plane_points(n_in=100, n_out=60)[0], 1000),
                     lambda p, **k: robustfit.fit_subspace(p, 2, **k),
                     lambda f: [f.basis, f.normals, f.point, f.inlier_mask]),
    "estimate_homography": ((H1, H2),
                            lambda p, **k: robustfit.estimate_homography(*p, **k),
                            lambda f: [f.H, f.inlier_mask]),
    "estimate_fundamental": ((F1, F2),
                             lambda p, **k: robustfit.estimate_fundamental(*p, **k),
                             lambda f: [f.F, f.inlier_mask]),
    "fit_multiple, lines": (LINES,
                            lambda p, **k: robustfit.fit_multiple("hyperplane", p, **k),
                            lambda f: [f.labels] + [m.normal for m in f.models]),
    "fit_multiple, homographies": (np.hstack([H1, H2]),
                                   lambda p, **k: robustfit.fit_multiple("homography", p,
                                                                         max_models=2, **k),
                                   lambda f: [f.labels] + [m.H for m in f.models]),
}


def laid_out(points, layout):
    """`points` (an array, or a pair of them for two views) in `layout`."""
    if isinstance(points, tuple):
        (a, options), (b, _) = layout(points[0]), layout(points[1])
        return (a, b), options
    return layout(points)


def same_bits(got, want):
    return all(np.asarray(g).dtype == np.asarray(w).dtype and
               np.asarray(g).tobytes() == np.asarray(w).tobytes() for g, w in zip(got, want)) \
        and len(got) == len(want)


@pytest.mark.parametrize("estimator", list(ESTIMATORS))
def test_every_layout_of_the_same_points_gives_the_same_bits(estimator):
    points, call, arrays = ESTIMATORS[estimator]
    reference = call(points)
    want = arrays(reference)
    first = reference.info[0] if isinstance(reference.info, list) else reference.info
    assert first.model_found and first.n_inliers > 20
    for name, layout in LAYOUTS.items():
        given, options = laid_out(points, layout)
        fit = call(given, **options)
        assert same_bits(arrays(fit), want), name
        assert fit.info == reference.info, name


def test_the_plane_model_is_open3d_s_a_b_c_d():
    cloud = plane_cloud()
    fit = robustfit.fit_hyperplane(cloud)
    a, b, c, d = fit.plane_model
    assert fit.plane_model.shape == (4,)
    assert fit.plane_model.tobytes() == np.append(fit.normal, -fit.offset).tobytes()
    # a x + b y + c z + d = 0 on the plane: small residuals for the inliers,
    # and the plane z = 0.3 x - 0.2 y + 400 up to scale.
    inliers = cloud[fit.inlier_mask]
    assert np.max(np.abs(inliers @ [a, b, c] + d)) < 10
    np.testing.assert_allclose([a / -c, b / -c, d / -c], [0.3, -0.2, 400], rtol=0.02, atol=2)
    # A line is [a, b, c] with a x + b y + c = 0; the structures of
    # fit_multiple give it too; a fit that found no model gives NaN.
    lines = robustfit.fit_multiple("hyperplane", LINES, max_models=2)
    for line in lines.models:
        assert line.plane_model.tobytes() == np.append(line.normal, -line.offset).tobytes()
    failed = robustfit.fit_hyperplane(np.ones((30, 3)), return_failures=True)
    assert failed.plane_model.shape == (4,) and np.all(np.isnan(failed.plane_model))
    # Still a NamedTuple of four fields.
    assert len(fit) == 4 and "plane_model" not in fit._fields
