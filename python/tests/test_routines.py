"""The four routines: results against what NumPy computes from the same
0-based subsets, the index translation at the boundary, the flags, and the
routines' own failures and warnings."""

import itertools
import warnings

import numpy as np
import pytest

import robustfit
import scenes


@pytest.fixture
def line():
    carriers, normal, offset = scenes.line_carriers()
    rng = np.random.default_rng(7)
    subsets = np.array([rng.choice(carriers.shape[1], 2, replace=False) for _ in range(40)])
    return carriers, normal, offset, subsets


def subset_hypothesis(carriers, subset, k, skip_centering=False):
    """theta (the k directions of least spread) and the start offset of a
    subset, in NumPy."""
    gathered = carriers[:, subset]
    centred = gathered if skip_centering else gathered - gathered.mean(axis=1, keepdims=True)
    u, _, _ = np.linalg.svd(centred)
    theta = u[:, -k:]
    return theta, (theta.T @ gathered).mean(axis=1)


def residuals(carriers, theta, alpha0):
    return np.sum((theta.T @ carriers - alpha0[:, None])**2, axis=0)


def same_span(a, b):
    """Whether the columns of a and b span the same space (to rounding)."""
    return np.allclose(np.linalg.svd(a.T @ b, compute_uv=False), 1.0, atol=1e-9)


def test_fractions_are_the_running_sums():
    fractions = robustfit.FRACTIONS
    assert fractions.shape == (40,)
    assert fractions[0] == 0.025 and fractions[9] == 0.24999999999999997
    assert fractions[-1] == 1.0000000000000004
    with pytest.raises(ValueError):
        fractions[0] = 1.0


def test_inlier_ratio_scores_each_subset_as_numpy_does(line):
    carriers, _, _, subsets = line
    n, h = carriers.shape[1], subsets.shape[1]
    offset = 0.3
    scores = robustfit.inlier_ratio(carriers, 1, subsets, score_offset=offset)
    assert scores.shape == (len(subsets), 40)
    for d in (0, 17, 39):
        theta, alpha0 = subset_hypothesis(carriers, subsets[d], 1)
        cumulative = np.cumsum(np.sort(residuals(carriers, theta, alpha0)))
        for l, fraction in enumerate(robustfit.FRACTIONS):
            c = min(int(np.floor(n * fraction)), n - 1)
            expected = 0.0 if c == 0 else (c - h) / (np.sqrt(cumulative[c]) + offset)
            assert scores[d, l] == pytest.approx(expected, rel=1e-9, abs=1e-12)


@pytest.mark.parametrize("skip_centering", [False, True])
def test_band_from_ratio_gives_the_subsets_smallest_residuals_in_order(line, skip_centering):
    carriers, _, _, subsets = line
    subset = subsets[5]
    band = robustfit.band_from_ratio(carriers, 1, 0.29, subset, skip_centering=skip_centering)
    theta, alpha0 = subset_hypothesis(carriers, subset, 1, skip_centering)
    assert same_span(band.theta, theta)
    r = residuals(carriers, theta, alpha0)
    # n = 100 and 0.29 give 28 points: 100 * 0.29 is 28.999... in doubles.
    assert band.inlier_indices.dtype.kind == "i" and len(band.inlier_indices) == 28
    # The 28 smallest residuals in increasing order. theta here is numpy's
    # SVD, not the core's, so two residuals equal to rounding may come in
    # either order: position by position, the residuals must agree.
    assert len(set(band.inlier_indices)) == 28
    np.testing.assert_allclose(r[band.inlier_indices], np.sort(r)[:28], rtol=1e-9, atol=1e-15)
    everything = robustfit.band_from_ratio(carriers, 1, robustfit.FRACTIONS[-1], subset)
    assert sorted(everything.inlier_indices) == list(range(carriers.shape[1]))


def test_robust_fit_returns_the_line_and_0_based_indices(line):
    carriers, normal, offset, subsets = line
    bandwidth = 0.03
    fit = robustfit.robust_fit(carriers, 1, subsets, bandwidths=bandwidth)
    theta, alpha, score, inliers, best = fit
    assert theta.shape == (2, 1) and alpha.shape == (1,) and isinstance(score, float)
    sign = np.sign(theta[:, 0] @ normal)
    assert theta[:, 0] @ normal * sign > 0.999
    assert alpha[0] * sign == pytest.approx(offset, abs=0.01)
    # The winning subset is one of the rows given, as 0-based indices.
    assert best.dtype.kind == "i"
    assert any(np.array_equal(best, row) for row in subsets)
    # The inliers are exactly the points inside the kernel's support.
    q = ((theta[:, 0] @ carriers - alpha[0]) / bandwidth)**2
    assert inliers.dtype.kind == "i"
    np.testing.assert_array_equal(inliers, np.flatnonzero(q < 1))


def test_robust_fit_reads_subsets_of_any_integer_dtype_and_order(line):
    carriers, _, _, subsets = line
    reference = robustfit.robust_fit(carriers, 1, subsets, bandwidths=0.03)
    for variant in (subsets.astype(np.int32), subsets.astype(np.uint16),
                    np.asfortranarray(subsets), subsets.tolist()):
        result = robustfit.robust_fit(carriers, 1, variant, bandwidths=[0.03])
        assert result.theta.tobytes() == reference.theta.tobytes()
        np.testing.assert_array_equal(result.inlier_indices, reference.inlier_indices)


def test_refine_and_verbose_reach_the_fit(line, capsys):
    carriers, _, _, subsets = line
    plain = robustfit.robust_fit(carriers, 1, subsets, bandwidths=0.03, refine=True)
    assert capsys.readouterr().out == ""
    loud = robustfit.robust_fit(carriers, 1, subsets, bandwidths=0.03, refine=True,
                                verbose=True)
    out = capsys.readouterr().out
    assert "Number of Grassmann iterations" in out and "scoreAfter" in out
    assert loud.score == plain.score
    unrefined = robustfit.robust_fit(carriers, 1, subsets, bandwidths=0.03)
    assert plain.score > unrefined.score
    tukey = robustfit.robust_fit(carriers, 1, subsets, bandwidths=0.03, kernel="Tukey")
    assert tukey.score != unrefined.score


def test_two_identical_carriers_per_point_give_the_single_carrier_results(line):
    carriers, normal, offset, subsets = line
    doubled = np.repeat(carriers, 2, axis=1)  # the carriers of point j: columns 2j, 2j + 1
    one = robustfit.robust_fit(carriers, 1, subsets, bandwidths=0.03)
    two = robustfit.robust_fit(doubled, 1, subsets, bandwidths=0.03, carriers_per_point=2)
    assert same_span(one.theta, two.theta)
    np.testing.assert_array_equal(one.inlier_indices, two.inlier_indices)
    kept = robustfit.separate_inliers(carriers, one.theta, one.alpha, bandwidths=0.03)
    kept_two = robustfit.separate_inliers(doubled, one.theta, one.alpha, bandwidths=0.03,
                                          carriers_per_point=2)
    np.testing.assert_array_equal(kept, kept_two)


def test_identity_covariances_weigh_as_no_covariances(line):
    carriers, _, _, subsets = line
    n = carriers.shape[1]
    identity = np.broadcast_to(np.eye(2), (n, 2, 2))
    plain = robustfit.robust_fit(carriers, 1, subsets, bandwidths=0.03)
    weighted = robustfit.robust_fit(carriers, 1, subsets, bandwidths=0.03,
                                    carrier_covariances=identity)
    np.testing.assert_allclose(weighted.theta, plain.theta, atol=1e-12)
    np.testing.assert_array_equal(weighted.inlier_indices, plain.inlier_indices)
    scores = robustfit.inlier_ratio(carriers, 1, subsets, score_offset=0.3)
    np.testing.assert_allclose(robustfit.inlier_ratio(carriers, 1, subsets, score_offset=0.3,
                                                      carrier_covariances=identity),
                               scores, rtol=1e-12)


def test_separate_inliers_keeps_the_line_and_drops_the_far_points(line):
    carriers, normal, offset, _ = line
    theta = normal.reshape(2, 1)
    inliers = robustfit.separate_inliers(carriers, theta, [offset], bandwidths=0.03)
    assert inliers.dtype.kind == "i"
    assert np.all(np.diff(inliers) > 0)
    residual = np.abs(normal @ carriers - offset)
    assert set(range(60)) <= set(inliers)  # the 60 points on the line
    assert not set(np.flatnonzero(residual > 0.3)) & set(inliers)
    # No points: nothing to separate.
    assert robustfit.separate_inliers(np.zeros((2, 0)), theta, [offset],
                                      bandwidths=0.03).shape == (0,)


def test_all_subsets_of_a_small_set_and_a_repeated_point():
    carriers, _, _ = scenes.line_carriers(n_in=8, n_out=4)
    pairs = np.array(list(itertools.combinations(range(12), 2)))
    assert robustfit.inlier_ratio(carriers, 1, pairs, score_offset=0.1).shape == (66, 40)
    repeated = np.vstack([pairs[:3], [[4, 4]], pairs[3:5], [[7, 7]]])
    with pytest.warns(robustfit.RepeatedPointWarning,
                      match=r"subsets row 3 names point 4 more than once; 2 of the 7 subsets"):
        robustfit.inlier_ratio(carriers, 1, repeated, score_offset=0.1)
    with pytest.warns(robustfit.RepeatedPointWarning, match="subset names point 2") as record:
        robustfit.band_from_ratio(carriers, 1, 0.5, [2, 2])
    assert record[0].filename == __file__  # the warning points at the call
    with warnings.catch_warnings():
        warnings.simplefilter("error", robustfit.RepeatedPointWarning)
        with pytest.raises(robustfit.RepeatedPointWarning):
            robustfit.robust_fit(carriers, 1, repeated, bandwidths=0.03)


def test_no_model_to_return_raises_estimation_error(line):
    carriers, _, _, subsets = line
    with pytest.raises(robustfit.EstimationError, match="holds no subsets") as caught:
        robustfit.robust_fit(carriers, 1, np.empty((0, 2), int), bandwidths=0.03)
    assert caught.value.reason == "noHypothesisAccepted"
    with pytest.raises(robustfit.EstimationError, match="every score was NaN"):
        robustfit.robust_fit(np.full_like(carriers, np.nan), 1, subsets, bandwidths=0.03)
    # Scoring no subsets is no failure.
    assert robustfit.inlier_ratio(carriers, 1, np.empty((0, 2), int),
                                  score_offset=0.3).shape == (0, 40)
