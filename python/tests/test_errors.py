"""Bad arguments: TypeError for the wrong kind of value, ValueError for a wrong
shape or value, each with a message naming the argument, what was expected
and what was given; the core is never reached."""

import re

import numpy as np
import pytest

import robustfit

rng = np.random.default_rng(0)
POINTS = rng.uniform(0, 1, (30, 2))
X1 = rng.uniform(0, 640, (10, 2))
CARRIERS = rng.uniform(-1, 1, (2, 20))
PAIRS = np.array([[0, 1], [2, 3], [4, 5]])
THETA = np.array([[0.6], [0.8]])


class Cloud:
    """A point cloud object as Open3D's PointCloud is to NumPy: no __array__,
    its coordinates in .points."""

    def __init__(self, points):
        self.points = points


class RefusingCloud(Cloud):
    """A point cloud object that NumPy makes no array of."""

    def __array__(self, dtype=None, copy=None):
        raise TypeError("no conversion")


def with_nan(array, where):
    copy = np.array(array, dtype=float)
    copy[where] = np.nan
    return copy


# (call, exception type, the message, escaped for re.search unless it is a pattern:
# one that starts with "positional" or "unexpected", or is anchored with ^ ... $)
ESTIMATOR_CASES = [
    (lambda: robustfit.fit_hyperplane(POINTS[:, 0]), ValueError,
     "points must be n x d with d >= 2 (one point per row); got shape (30,)."),
    (lambda: robustfit.fit_hyperplane(POINTS[:, :1]), ValueError,
     "points must be n x d with d >= 2 (one point per row); got shape (30, 1)."),
    (lambda: robustfit.fit_hyperplane(POINTS + 0j), TypeError,
     "points must be a real numeric array; got complex values (dtype complex128; take .real "
     "if the imaginary parts are 0)."),
    (lambda: robustfit.fit_hyperplane(POINTS > 0.5), TypeError,
     "points must be a real numeric array; got booleans (dtype bool)."),
    (lambda: robustfit.fit_hyperplane([[1, 2], [3]]), TypeError, "points must be a real numeric"),
    (lambda: robustfit.fit_hyperplane(with_nan(POINTS, (7, 1))), ValueError,
     "points must be finite; its entry (7, 1) is nan."),
    # An infinity of each sign, whose sum is nan, is found where it is.
    (lambda: robustfit.fit_hyperplane(np.r_[POINTS[:7], [[np.inf, -np.inf]], POINTS[8:]]),
     ValueError, "points must be finite; its entry (7, 0) is inf."),
    (lambda: robustfit.fit_hyperplane(POINTS[:2, :].repeat(2, axis=1)[:3]), ValueError,
     "points must hold at least d = 4 points for d = 4, one per row; got 2."),
    (lambda: robustfit.fit_hyperplane(POINTS.T), ValueError,
     "points must hold at least d = 30 points for d = 30, one per row; got 2. The input looks "
     "transposed: give points as rows, an n x d array (points.T), or pass "
     "points_as_columns=True to take its columns as the points."),
    (lambda: robustfit.fit_hyperplane(np.ones((2, 1))), ValueError,  # no transposed hint
     r"^points must be n x d with d >= 2 \(one point per row\); got shape \(2, 1\)\.$"),
    (lambda: robustfit.estimate_homography(X1.T, X1), ValueError,
     "x1 must be n x 2 (one point per row); got shape (2, 10). The input looks transposed: "
     "give x1 as rows, an n x 2 array (x1.T), or pass points_as_columns=True to take its "
     "columns as the points."),
    # Layouts: OpenCV's (n, 1, d), points as columns, objects NumPy cannot read.
    (lambda: robustfit.estimate_homography(X1[:, None, :], np.hstack([X1, X1])[:, None, :]),
     ValueError, "x2 must be n x 2 (one point per row); got shape (10, 1, 4)."),
    (lambda: robustfit.fit_hyperplane(with_nan(POINTS, (7, 1))[:, None, :]), ValueError,
     "points must be finite; its entry (7, 0, 1) is nan."),
    (lambda: robustfit.fit_hyperplane(with_nan(POINTS, (7, 1)).T, points_as_columns=True),
     ValueError, "points must be finite; its entry (1, 7) is nan."),
    (lambda: robustfit.fit_hyperplane(POINTS, points_as_columns=True), ValueError,
     "points must hold at least d = 30 points for d = 30, one per column; got 2. The input "
     "looks transposed: with points_as_columns=True, give one point per column (points.T), or "
     "drop points_as_columns to take the rows as points."),
    (lambda: robustfit.estimate_homography(X1, X1, points_as_columns=True), ValueError,
     "x1 must be 2 x n (one point per column, points_as_columns=True); got shape (10, 2). The "
     "input looks transposed"),
    (lambda: robustfit.estimate_fundamental(X1.T, X1[:9].T, points_as_columns=True), ValueError,
     "x1 and x2 must have as many columns (one match per column); got 10 and 9."),
    (lambda: robustfit.fit_hyperplane(POINTS[:, None, :], points_as_columns=True), ValueError,
     "points must be a 2-D array d x n, one point per column (points_as_columns=True); "
     "got shape (30, 1, 2)."),
    (lambda: robustfit.fit_multiple("homography", np.hstack([X1, X1]), points_as_columns=True),
     ValueError, "data must be 4 x n (one point per column, points_as_columns=True); "
     "got shape (10, 4)."),
    (lambda: robustfit.fit_subspace(POINTS, 1, points_as_columns="no"), TypeError,
     "points_as_columns must be True or False; got 'no' (str)."),
    (lambda: robustfit.fit_hyperplane(Cloud(POINTS)), TypeError,
     "points must be a real numeric array; got dtype object (Cloud); for a point cloud, pass "
     "its coordinates: np.asarray(cloud.points)."),
    (lambda: robustfit.fit_hyperplane(RefusingCloud(POINTS)), TypeError,
     "points must be a real numeric array; got a value NumPy makes no array of (no "
     "conversion); for a point cloud, pass its coordinates: np.asarray(cloud.points)"),
    (lambda: robustfit.fit_subspace(POINTS, 2), ValueError,
     "dim must be a whole number in 1 ... 1 (d - 1); got 2."),
    (lambda: robustfit.fit_subspace(POINTS, 1.0), TypeError,
     "dim must be a whole number (an int); got 1.0 (float)."),
    (lambda: robustfit.fit_subspace(POINTS[:1], 1), ValueError,
     "points must hold at least dim + 1 = 2 points; got 1."),
    (lambda: robustfit.estimate_homography(X1, X1[:9]), ValueError,
     "x1 and x2 must have as many rows (one match per row); got 10 and 9."),
    (lambda: robustfit.estimate_homography(X1, np.hstack([X1, X1])), ValueError,
     "x2 must be n x 2 (one point per row); got shape (10, 4)."),
    (lambda: robustfit.estimate_homography(X1[:3], X1[:3]), ValueError,
     "x1 and x2 must hold at least 4 matches; got 3."),
    (lambda: robustfit.estimate_fundamental(X1[:7], X1[:7]), ValueError,
     "x1 and x2 must hold at least 8 matches; got 7."),
    (lambda: robustfit.estimate_fundamental(X1, with_nan(X1, (2, 0))), ValueError,
     "x2 must be finite; its entry (2, 0) is nan."),
    # Options.
    (lambda: robustfit.fit_hyperplane(POINTS, confidence=99), ValueError,
     "confidence must lie strictly between 0 and 1 (a probability, not a percentage); got 99.0."),
    (lambda: robustfit.fit_hyperplane(POINTS, confidence=0.0), ValueError,
     "confidence must lie strictly between 0 and 1; got 0.0."),
    (lambda: robustfit.fit_hyperplane(POINTS, confidence="high"), TypeError,
     "confidence must be a real number; got 'high' (str)."),
    (lambda: robustfit.fit_hyperplane(POINTS, noise_sigma=0), ValueError,
     "noise_sigma must be None (found from the data) or a finite number > 0; got 0.0."),
    (lambda: robustfit.fit_hyperplane(POINTS, bandwidth=float("inf")), ValueError,
     "bandwidth must be None (3 x the noise scale) or a finite number > 0; got inf."),
    (lambda: robustfit.fit_hyperplane(POINTS, kernel="box"), ValueError,
     "kernel must be 'epanechnikov', 'gaussian' or 'tukey' (any letter case); got 'box'."),
    (lambda: robustfit.fit_hyperplane(POINTS, kernel=1), TypeError,
     "kernel must be 'epanechnikov', 'gaussian' or 'tukey' (text); got 1 (int)."),
    (lambda: robustfit.fit_hyperplane(POINTS, max_trials=0), ValueError,
     "max_trials must be a whole number >= 1; got 0."),
    (lambda: robustfit.fit_hyperplane(POINTS, max_trials=2**31), ValueError,
     "max_trials must be a whole number in 1 ... 2147483647; got 2147483648."),
    (lambda: robustfit.fit_hyperplane(POINTS, max_trials=10.5), TypeError,
     "max_trials must be a whole number (an int); got 10.5 (float)."),
    (lambda: robustfit.fit_hyperplane(POINTS, seed=-1), ValueError,
     "seed must be a whole number in 0 ... 2**64 - 1; got -1."),
    (lambda: robustfit.fit_hyperplane(POINTS, seed=2**64), ValueError,
     "seed must be a whole number in 0 ... 2**64 - 1; got 18446744073709551616."),
    (lambda: robustfit.fit_hyperplane(POINTS, refine="yes"), TypeError,
     "refine must be True or False; got 'yes' (str)."),
    (lambda: robustfit.fit_hyperplane(POINTS, verbose=2), TypeError,
     "verbose must be True or False; got 2 (int)."),
    (lambda: robustfit.fit_hyperplane(POINTS, max_distance=-1), ValueError,
     "max_distance must be None (the threshold found from the data) or a finite number > 0; "
     "got -1.0."),
    (lambda: robustfit.fit_hyperplane(POINTS, max_distance=0), ValueError,
     "max_distance must be None (the threshold found from the data) or a finite number > 0; "
     "got 0.0."),
    (lambda: robustfit.fit_subspace(POINTS, 1, max_distance=float("nan")), ValueError,
     "max_distance must be None (the threshold found from the data) or a finite number > 0; "
     "got nan."),
    (lambda: robustfit.estimate_homography(X1, X1, max_distance="2"), TypeError,
     "max_distance must be a real number; got '2' (str)."),
    (lambda: robustfit.fit_hyperplane(POINTS, match_scores=np.ones(29)), ValueError,
     "match_scores must be None or hold one score per point, a 1-D array of 30; got shape (29,)."),
    (lambda: robustfit.fit_hyperplane(POINTS, match_scores=np.ones((30, 1))), ValueError,
     "match_scores must be None or hold one score per point, a 1-D array of 30; "
     "got shape (30, 1)."),
    (lambda: robustfit.fit_hyperplane(POINTS, match_scores=with_nan(np.ones(30), 4)), ValueError,
     "match_scores must be finite; its entry 4 is nan."),
    (lambda: robustfit.fit_subspace(POINTS, 1, match_scores=np.ones(30) + 1j), TypeError,
     "match_scores must be a real numeric array; got complex values (dtype complex128; take "
     ".real if the imaginary parts are 0)."),
    (lambda: robustfit.estimate_homography(X1, X1, match_scores=np.ones(11)), ValueError,
     "match_scores must be None or hold one score per match, a 1-D array of 10; got shape (11,)."),
    (lambda: robustfit.estimate_fundamental(X1, X1, match_scores=[0.5] * 9), ValueError,
     "match_scores must be None or hold one score per match, a 1-D array of 10; got shape (9,)."),
    (lambda: robustfit.fit_multiple("hyperplane", POINTS, match_scores=np.ones(31)), ValueError,
     "match_scores must be None or hold one score per row of data, a 1-D array of 30; "
     "got shape (31,)."),
    (lambda: robustfit.fit_hyperplane(POINTS, return_failures="yes"), TypeError,
     "return_failures must be True or False; got 'yes' (str)."),
    (lambda: robustfit.fit_multiple("hyperplane", POINTS, return_failures=True), TypeError,
     r"unexpected keyword argument"),
    (lambda: robustfit.fit_hyperplane(POINTS, 0.99), TypeError, r"positional argument"),
    # Several structures.
    (lambda: robustfit.fit_multiple("circle", POINTS), ValueError,
     "kind must be one of 'hyperplane', 'subspace', 'homography', 'fundamental' (any letter "
     "case); got 'circle'."),
    (lambda: robustfit.fit_multiple("subspace", POINTS), ValueError,
     "kind 'subspace' needs dim, the subspace dimension (1 ... 1)."),
    (lambda: robustfit.fit_multiple("hyperplane", POINTS, dim=1), ValueError,
     "dim applies to kind 'subspace' only; got dim=1 for kind 'hyperplane'."),
    (lambda: robustfit.fit_multiple("homography", POINTS), ValueError,
     "data must be n x 4 (one point per row); got shape (30, 2)."),
    (lambda: robustfit.fit_multiple("hyperplane", POINTS, min_inliers=0), ValueError,
     "min_inliers must be a whole number >= 1 (or None: max(2 h, 10)); got 0."),
    (lambda: robustfit.fit_multiple("hyperplane", POINTS, max_models=-1), ValueError,
     "max_models must be a whole number >= 0; got -1."),
]

ROUTINE_CASES = [
    (lambda: robustfit.robust_fit(CARRIERS[0], 1, PAIRS, bandwidths=0.1), ValueError,
     "carriers must be a 2-D array m x (n*f) with m >= 1, one carrier per column; "
     "got shape (20,)."),
    (lambda: robustfit.robust_fit(CARRIERS[:, :19], 1, PAIRS, bandwidths=0.1,
                                  carriers_per_point=2), ValueError,
     "carriers must have n*f columns, a multiple of carriers_per_point = 2; got 19."),
    (lambda: robustfit.robust_fit(CARRIERS[:, :1], 1, PAIRS, bandwidths=0.1,
                                  carriers_per_point=2), ValueError,
     "carriers must hold at least one point: carriers_per_point = 2 columns or more; got 1."),
    (lambda: robustfit.robust_fit(CARRIERS, 1, PAIRS, bandwidths=0.1, carriers_per_point=0),
     ValueError, "carriers_per_point must be a whole number >= 1; got 0."),
    (lambda: robustfit.robust_fit(CARRIERS, 3, PAIRS, bandwidths=[0.1] * 3), ValueError,
     "constraint_count must be a whole number in 1 ... 2 (the carrier length m); got 3."),
    (lambda: robustfit.robust_fit(CARRIERS, 1, PAIRS.astype(float), bandwidths=0.1), TypeError,
     "subsets must be an integer array of 0-based point indices; got dtype float64."),
    (lambda: robustfit.robust_fit(CARRIERS, 1, PAIRS[0], bandwidths=0.1), ValueError,
     "subsets must be a 2-D array D x h (h >= 1), one subset of point indices per row; "
     "got shape (2,)."),
    (lambda: robustfit.robust_fit(CARRIERS, 1, [[0, 1], [5, 20]], bandwidths=0.1), ValueError,
     "subsets entry (1, 1) must be a point index in 0 ... 19; got 20."),
    (lambda: robustfit.inlier_ratio(CARRIERS, 1, [[0, -1]], score_offset=0.1), ValueError,
     "subsets entry (0, 1) must be a point index in 0 ... 19; got -1."),
    (lambda: robustfit.robust_fit(CARRIERS, 1, PAIRS, bandwidths=[0.1, 0.2]), ValueError,
     "bandwidths must hold constraint_count = 1 value (a scalar or a 1-D array); "
     "got shape (2,)."),
    (lambda: robustfit.robust_fit(CARRIERS, 2, PAIRS, bandwidths=[0.1, 0.0]), ValueError,
     "bandwidths element 1 must be finite and nonzero; got 0.0."),
    (lambda: robustfit.robust_fit(CARRIERS, 1, PAIRS, bandwidths=0.1, kernel="Box"), ValueError,
     "kernel must be 'epanechnikov', 'gaussian' or 'tukey' (any letter case); got 'Box'."),
    (lambda: robustfit.robust_fit(CARRIERS, 1, PAIRS), TypeError, "bandwidths"),
    (lambda: robustfit.robust_fit(CARRIERS, 1, PAIRS, bandwidths=0.1,
                                  carrier_covariances=np.zeros((20, 2))), ValueError,
     "carrier_covariances must have shape (n*f, m, m) = (20, 2, 2), one covariance per "
     "carrier; got (20, 2)."),
    (lambda: robustfit.robust_fit(CARRIERS, 1, PAIRS, bandwidths=0.1, skip_centering=None),
     TypeError, "skip_centering must be True or False; got None (NoneType)."),
    (lambda: robustfit.separate_inliers(CARRIERS, THETA.T, [0.1], bandwidths=0.1), ValueError,
     "theta must be a non-empty m x k basis with k <= m; got shape (1, 2)."),
    (lambda: robustfit.separate_inliers(CARRIERS[:1], THETA, [0.1], bandwidths=0.1), ValueError,
     "carriers must have as many rows as theta (2); got 1."),
    (lambda: robustfit.separate_inliers(CARRIERS, THETA, [0.1, 0.2], bandwidths=0.1),
     ValueError, "alpha must hold k = 1 value (the columns of theta); got shape (2,)."),
    (lambda: robustfit.separate_inliers(CARRIERS, THETA, 0.1, bandwidths=np.nan), ValueError,
     "bandwidths element 0 must be finite and nonzero; got nan."),
    (lambda: robustfit.inlier_ratio(CARRIERS, 1, PAIRS, score_offset=np.inf), ValueError,
     "score_offset must be a finite number; got inf."),
    (lambda: robustfit.band_from_ratio(CARRIERS, 1, 1.06, [0, 1]), ValueError,
     "inlier_fraction must lie in [0, 1], or above 1 only as far as floor(n*phi) <= n (at most "
     "1.0499999999999998 for n = 20 points); got 1.06."),
    (lambda: robustfit.band_from_ratio(CARRIERS, 1, -0.5, [0, 1]), ValueError,
     "inlier_fraction must lie in [0, 1]"),
    (lambda: robustfit.band_from_ratio(CARRIERS, 1, 0.5, PAIRS), ValueError,
     "subset must be a 1-D array of h >= 1 point indices; got shape (3, 2)."),
    (lambda: robustfit.band_from_ratio(CARRIERS, 1, 0.5, [3, 20]), ValueError,
     "subset entry 1 must be a point index in 0 ... 19; got 20."),
]

# num_threads, checked by every function that takes it.
THREADED_CALLS = [
    lambda threads: robustfit.fit_hyperplane(POINTS, num_threads=threads),
    lambda threads: robustfit.fit_subspace(POINTS, 1, num_threads=threads),
    lambda threads: robustfit.estimate_homography(X1, X1, num_threads=threads),
    lambda threads: robustfit.estimate_fundamental(X1, X1, num_threads=threads),
    lambda threads: robustfit.fit_multiple("hyperplane", POINTS, num_threads=threads),
    lambda threads: robustfit.robust_fit(CARRIERS, 1, PAIRS, bandwidths=0.1, num_threads=threads),
    lambda threads: robustfit.separate_inliers(CARRIERS, THETA, 0.1, bandwidths=0.1,
                                               num_threads=threads),
    lambda threads: robustfit.inlier_ratio(CARRIERS, 1, PAIRS, score_offset=0.1,
                                           num_threads=threads),
]
BAD_THREAD_COUNTS = [
    (0.5, TypeError, "num_threads must be a whole number (an int); got 0.5 (float)."),
    (-1, ValueError, "num_threads must be a whole number >= 0; got -1."),
    (True, TypeError, "num_threads must be a whole number (an int); got True."),
    ("2", TypeError, "num_threads must be a whole number (an int); got '2' (str)."),
    (2**31, ValueError, "num_threads must be a whole number in 0 ... 2147483647; "
     "got 2147483648."),
]
THREAD_CASES = [(lambda call=call, value=value: call(value), error, message)
                for call in THREADED_CALLS for value, error, message in BAD_THREAD_COUNTS]
CASES = ESTIMATOR_CASES + ROUTINE_CASES + THREAD_CASES


@pytest.mark.parametrize("call, error, message", CASES,
                         ids=[f"case{i}" for i in range(len(CASES))])
def test_bad_arguments_raise_with_a_message_naming_them(call, error, message):
    is_pattern = message.startswith(("positional", "unexpected", "^"))
    pattern = message if is_pattern else re.escape(message)
    with pytest.raises(error, match=pattern) as caught:
        call()
    assert type(caught.value) is error


def test_finite_points_whose_sum_overflows_are_finite():
    # 1e308 summed twice is inf: the finiteness check must look at the
    # entries, not at their sum, before it refuses them.
    huge = np.r_[POINTS * 1e308, [[1e308, 1e308]] * 3]
    try:
        robustfit.fit_hyperplane(huge)
    except robustfit.EstimationError:
        pass


def test_the_largest_fraction_in_the_message_is_accepted():
    largest = 1.0499999999999998
    assert len(robustfit.band_from_ratio(CARRIERS, 1, largest, [0, 1]).inlier_indices) == 20
    with pytest.raises(ValueError):
        robustfit.band_from_ratio(CARRIERS, 1, np.nextafter(largest, 2.0), [0, 1])
