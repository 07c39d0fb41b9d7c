"""The estimators on seeded synthetic scenes: the model is recovered, the
results have the documented shapes and types, every option reaches the core,
a given threshold is the one used, scores that rank the inliers first find
the model with fewer subsets, and data that hold no model raise or, when
asked, come back as a fit that says so."""

import threading

import numpy as np
import pytest

import robustfit
import scenes


def angle_degrees(a, b):
    cosine = abs(a @ b) / (np.linalg.norm(a) * np.linalg.norm(b))
    return np.degrees(np.arccos(min(1.0, cosine)))


def precision_recall(mask, truth):
    hits = np.count_nonzero(mask & truth)
    return hits / max(1, np.count_nonzero(mask)), hits / np.count_nonzero(truth)


def check_info(info, mask):
    assert isinstance(info, robustfit.FitInfo)
    for name in ("n_trials", "n_refinements", "n_polish_iterations", "n_inliers"):
        assert type(getattr(info, name)) is int
    assert type(info.test) is str and type(info.test_value) is float
    assert info.model_found is True and info.failure == ""
    assert info.n_inliers == np.count_nonzero(mask)
    assert 0 < info.scale < info.threshold


def check_mask(mask, n):
    assert isinstance(mask, np.ndarray) and mask.dtype == np.bool_ and mask.shape == (n,)


def test_fit_hyperplane_recovers_a_line_among_outliers():
    points, normal, offset, truth = scenes.line_points()
    fit = robustfit.fit_hyperplane(points)
    assert fit.normal.shape == (2,)
    assert np.linalg.norm(fit.normal) == pytest.approx(1.0)
    assert np.argmax(np.abs(fit.normal)) == 1 and fit.normal[1] > 0  # largest entry positive
    assert angle_degrees(fit.normal, normal) < 0.5
    assert fit.offset == pytest.approx(offset, abs=2e-3)
    check_mask(fit.inlier_mask, len(points))
    check_info(fit.info, fit.inlier_mask)
    precision, recall = precision_recall(fit.inlier_mask, truth)
    assert recall > 0.97 and precision > 0.9
    # A NamedTuple: it unpacks as well.
    normal_out, offset_out, mask_out, info_out = fit
    assert offset_out == fit.offset and info_out is fit.info


def test_fit_subspace_recovers_a_plane_in_four_dimensions():
    points, normals, p0, truth = scenes.plane_points()
    fit = robustfit.fit_subspace(points, 2)
    assert fit.basis.shape == (4, 2) and fit.normals.shape == (4, 2) and fit.point.shape == (4,)
    frame = np.hstack([fit.basis, fit.normals])
    np.testing.assert_allclose(frame.T @ frame, np.eye(4), atol=1e-12)
    # Largest principal angle between the fitted and the true normal spaces.
    cosines = np.linalg.svd(fit.normals.T @ normals, compute_uv=False)
    assert np.degrees(np.arccos(min(1.0, cosines.min()))) < 1.5
    assert np.linalg.norm(normals.T @ (fit.point - p0)) < 5e-3
    check_mask(fit.inlier_mask, len(points))
    check_info(fit.info, fit.inlier_mask)
    precision, recall = precision_recall(fit.inlier_mask, truth)
    assert recall > 0.95 and precision > 0.95


def test_estimate_homography_recovers_the_mapping():
    x1, x2, H, truth = scenes.homography_matches()
    fit = robustfit.estimate_homography(x1, x2)
    assert fit.H.shape == (3, 3) and fit.H[2, 2] == 1.0
    grid = np.array([[u, v] for u in (0, 320, 640) for v in (0, 240, 480)], float)
    expected = scenes.to_pixels(np.column_stack([grid, np.ones(9)]) @ H.T)
    mapped = scenes.to_pixels(np.column_stack([grid, np.ones(9)]) @ fit.H.T)
    assert np.linalg.norm(mapped - expected, axis=1).max() < 2.0
    check_mask(fit.inlier_mask, len(x1))
    check_info(fit.info, fit.inlier_mask)
    precision, recall = precision_recall(fit.inlier_mask, truth)
    assert recall > 0.95 and precision > 0.95


def test_estimate_fundamental_recovers_the_epipolar_geometry():
    x1, x2, F, truth = scenes.fundamental_matches()
    fit = robustfit.estimate_fundamental(x1, x2)
    assert fit.F.shape == (3, 3)
    assert np.linalg.norm(fit.F) == pytest.approx(1.0)
    assert np.linalg.matrix_rank(fit.F, tol=1e-9) == 2
    # Sampson distances of the true matches, in pixels.
    a = np.column_stack([x1, np.ones(len(x1))])[truth]
    b = np.column_stack([x2, np.ones(len(x2))])[truth]
    fa, fb = a @ fit.F.T, b @ fit.F
    sampson = np.abs(np.sum(b * fa, axis=1)) / np.sqrt(fa[:, 0]**2 + fa[:, 1]**2
                                                        + fb[:, 0]**2 + fb[:, 1]**2)
    assert np.median(sampson) < 1.0
    check_mask(fit.inlier_mask, len(x1))
    check_info(fit.info, fit.inlier_mask)
    precision, recall = precision_recall(fit.inlier_mask, truth)
    assert recall > 0.9 and precision > 0.95


def test_fit_multiple_finds_each_line_and_labels_from_zero():
    points, normals, offsets, true_labels = scenes.several_lines()
    result = robustfit.fit_multiple("Hyperplane", points)
    labels = result.labels
    assert labels.shape == (len(points),) and labels.dtype.kind == "i"
    assert len(result.models) == len(result.info) >= 3
    assert set(np.unique(labels)) <= set(range(-1, len(result.models)))
    for j, model in enumerate(result.models):
        assert isinstance(model, robustfit.HyperplaneFit)
        np.testing.assert_array_equal(model.inlier_mask, labels == j)
        assert model.info is result.info[j]
        assert model.info.n_inliers == np.count_nonzero(labels == j)
    # Each true line is among the first three found, and most of its points
    # carry that structure's label (the others lie where lines cross and
    # belong to the line found first).
    for normal, offset, j in zip(normals, offsets, range(3)):
        found = [k for k, m in enumerate(result.models[:3])
                 if angle_degrees(m.normal, normal) < 1.0
                 and abs(abs(m.offset) - abs(offset)) < 0.01]
        assert len(found) == 1
        assert np.mean(labels[true_labels == j] == found[0]) > 0.85
    assert np.count_nonzero(labels == -1) > 0


def test_fit_multiple_subspace_and_two_view_kinds_return_their_fit_classes():
    points, _, _, _ = scenes.plane_points()
    lines = robustfit.fit_multiple("subspace", points, dim=2, max_models=1)
    assert len(lines.models) == 1 and isinstance(lines.models[0], robustfit.SubspaceFit)
    assert lines.models[0].basis.shape == (4, 2)
    x1, x2, _, _ = scenes.homography_matches()
    views = robustfit.fit_multiple("homography", np.hstack([x1, x2]), max_models=1)
    assert isinstance(views.models[0], robustfit.HomographyFit)
    assert views.models[0].H.shape == (3, 3)
    assert robustfit.fit_multiple("hyperplane", points, max_models=0).models == []


def bits(fit):
    """Every value of a hyperplane fit, the numbers exactly."""
    return (fit.normal.tobytes(), float(fit.offset).hex(), fit.inlier_mask.tobytes(),
            tuple(v if isinstance(v, str) else float(v).hex() for v in fit.info))


def test_the_same_call_gives_the_same_bits_whatever_the_array_layout():
    points, _, _, _ = scenes.line_points()
    reference = bits(robustfit.fit_hyperplane(points))
    strided = np.repeat(points, 2, axis=1)[:, ::2]
    for layout in (np.asfortranarray(points), points.tolist(), strided, points[::-1][::-1]):
        assert bits(robustfit.fit_hyperplane(layout)) == reference


def test_inputs_are_left_unchanged():
    points, _, _, _ = scenes.line_points()
    fortran = np.asfortranarray(points)
    before = fortran.copy()
    robustfit.fit_hyperplane(fortran)
    np.testing.assert_array_equal(fortran, before)


# Each option, and the field of info where it shows.
OPTION_EFFECTS = [
    (dict(max_trials=7), lambda info, base: info.n_trials == 7),
    (dict(noise_sigma=0.004), lambda info, base: info.scale == 0.004),
    (dict(bandwidth=0.02), lambda info, base: info.bandwidth == 0.02),
    (dict(refine=True), lambda info, base: info.n_refinements >= 1 and base.n_refinements == 0),
    (dict(polish=False), lambda info, base: info.n_polish_iterations == 0
     and base.n_polish_iterations > 0),
    (dict(kernel="GAUSSIAN"), lambda info, base: info.score != base.score),
    (dict(seed=2**64 - 1), lambda info, base: info != base),
    (dict(max_distance=0.012), lambda info, base: info.threshold == 0.012),
    (dict(return_failures=True), lambda info, base: info == base),
]


@pytest.mark.parametrize("options, shows", OPTION_EFFECTS,
                         ids=[next(iter(o)) for o, _ in OPTION_EFFECTS])
def test_each_option_reaches_the_core(options, shows):
    points, _, _, _ = scenes.line_points()
    base = robustfit.fit_hyperplane(points).info
    assert shows(robustfit.fit_hyperplane(points, **options).info, base)


def test_confidence_is_a_probability_that_decides_the_subsets_drawn():
    x1, x2, _, _ = scenes.homography_matches(n=200, n_out=110)
    sure = robustfit.estimate_homography(x1, x2, confidence=0.999).info.n_trials
    unsure = robustfit.estimate_homography(x1, x2, confidence=0.5).info.n_trials
    assert unsure < sure


def test_verbose_prints_progress_to_sys_stdout(capsys):
    points, _, _, _ = scenes.line_points()
    robustfit.fit_hyperplane(points)
    assert capsys.readouterr().out == ""
    robustfit.fit_hyperplane(points, verbose=True)
    out = capsys.readouterr().out
    assert "noise scale" in out and out.endswith("\n") and len(out.splitlines()) >= 3


def test_max_distance_is_the_threshold_the_inliers_are_cut_at():
    points, normal, _, truth = scenes.line_points()
    previous = 0
    for sigmas in (2, 3, 5, 8):
        distance = sigmas * 0.005
        fit = robustfit.fit_hyperplane(points, max_distance=distance)
        assert fit.info.threshold == distance
        assert fit.info.scale == pytest.approx(distance / 3, rel=1e-12)
        residual = np.abs(points @ fit.normal - fit.offset)
        clear = np.abs(residual - distance) > 1e-9 * distance
        np.testing.assert_array_equal(fit.inlier_mask[clear], residual[clear] < distance)
        assert angle_degrees(fit.normal, normal) < 1.0
        assert fit.info.n_inliers >= previous
        previous = fit.info.n_inliers
    x1, x2, _, _ = scenes.homography_matches()
    fit = robustfit.estimate_homography(x1, x2, max_distance=2.5, noise_sigma=0.8)
    assert fit.info.threshold == 2.5 and fit.info.scale == pytest.approx(0.8, rel=1e-12)


def homography_found(fit, H, x1, truth):
    if not fit.info.model_found:
        return False
    ones = np.ones((np.count_nonzero(truth), 1))
    true = scenes.to_pixels(np.hstack([x1[truth], ones]) @ H.T)
    mapped = scenes.to_pixels(np.hstack([x1[truth], ones]) @ fit.H.T)
    return (np.linalg.norm(mapped - true, axis=1).max() < 3
            and np.count_nonzero(fit.inlier_mask & truth) >= 0.9 * np.count_nonzero(truth))


@pytest.mark.parametrize("seed", [31, 32])
def test_match_scores_that_rank_the_inliers_first_need_fewer_subsets(seed):
    # 75 % wrong matches whose descriptor distances are mostly larger than
    # the right ones': the fewest subsets of a ladder that find the
    # homography, with -distance as scores and without.
    x1, x2, H, truth = scenes.homography_matches(seed=seed, n=300, n_out=225)
    rng = np.random.default_rng(seed)
    distance = np.where(truth, rng.uniform(0, 0.6, 300), rng.uniform(0.1, 1.0, 300))
    fewest = {}
    for cap in (3, 10, 30, 100, 300, 1000):
        for scores in (-distance, None):
            key = scores is None
            if key not in fewest:
                fit = robustfit.estimate_homography(x1, x2, max_trials=cap, match_scores=scores,
                                                    return_failures=True)
                if homography_found(fit, H, x1, truth):
                    fewest[key] = cap
    assert False in fewest, "not found with scores"
    assert fewest[False] < fewest.get(True, 10**9), fewest
    # The same scores as a list give the same bits, and so does every thread count.
    a = robustfit.estimate_homography(x1, x2, match_scores=-distance, num_threads=1)
    b = robustfit.estimate_homography(x1, x2, match_scores=list(-distance), num_threads=4)
    assert a.H.tobytes() == b.H.tobytes() and a.info == b.info


# Data that hold no model, or too few points, with the model's NaN shapes.
FAILURES = [
    (lambda **o: robustfit.fit_hyperplane(np.ones((40, 2)), **o), robustfit.EstimationError,
     {"normal": (2,), "offset": ()}, 40),
    (lambda **o: robustfit.fit_hyperplane(np.ones((2, 3)), **o), ValueError,
     {"normal": (3,), "offset": ()}, 2),
    (lambda **o: robustfit.fit_subspace(np.zeros((40, 3)), 1, **o), robustfit.EstimationError,
     {"basis": (3, 1), "normals": (3, 2), "point": (3,)}, 40),
    (lambda **o: robustfit.fit_subspace(np.zeros((2, 3)), 2, **o), ValueError,
     {"basis": (3, 2), "normals": (3, 1), "point": (3,)}, 2),
    (lambda **o: robustfit.estimate_homography(np.ones((20, 2)), np.ones((20, 2)), **o),
     robustfit.EstimationError, {"H": (3, 3)}, 20),
    (lambda **o: robustfit.estimate_homography(np.ones((3, 2)), np.ones((3, 2)), **o),
     ValueError, {"H": (3, 3)}, 3),
    (lambda **o: robustfit.estimate_fundamental(np.ones((20, 2)), 2 * np.ones((20, 2)), **o),
     robustfit.EstimationError, {"F": (3, 3)}, 20),
    (lambda **o: robustfit.estimate_fundamental(np.ones((7, 2)), np.ones((7, 2)), **o),
     ValueError, {"F": (3, 3)}, 7),
]


@pytest.mark.parametrize("call, error, shapes, n", FAILURES,
                         ids=[f"case{i}" for i in range(len(FAILURES))])
def test_failures_raise_unless_returned(call, error, shapes, n):
    with pytest.raises(error) as caught:
        call()
    assert type(caught.value) is error
    if error is robustfit.EstimationError:
        assert isinstance(caught.value, RuntimeError)
        assert caught.value.reason == "noModel"
        assert "degenerate" in str(caught.value)
    fit = call(return_failures=True)
    for name, shape in shapes.items():
        value = np.asarray(getattr(fit, name))
        assert value.shape == shape and np.all(np.isnan(value)), name
    check_mask(fit.inlier_mask, n)
    assert not fit.inlier_mask.any()
    assert fit.info.model_found is False and fit.info.n_inliers == 0
    # The reason is the error's message, without its closing full stop.
    assert fit.info.failure and str(caught.value) == fit.info.failure + "."


# Clutter, points with no structure: no model stands out from chance.
_clutter = np.random.default_rng(11)
SQUARE, CUBE = _clutter.uniform(0, 1, (150, 2)), _clutter.uniform(0, 1, (150, 3))
PIXELS = _clutter.uniform(0, 640, (2, 150, 2))
CLUTTER = {
    "line": lambda **o: robustfit.fit_hyperplane(SQUARE, **o),
    "plane": lambda **o: robustfit.fit_hyperplane(CUBE, **o),
    "subspace": lambda **o: robustfit.fit_subspace(CUBE, 1, **o),
    "homography": lambda **o: robustfit.estimate_homography(*PIXELS, **o),
    "fundamental": lambda **o: robustfit.estimate_fundamental(*PIXELS, **o),
}


@pytest.mark.parametrize("kind", list(CLUTTER))
def test_clutter_holds_no_model_raised_or_returned(kind):
    with pytest.raises(robustfit.EstimationError) as caught:
        CLUTTER[kind]()
    assert isinstance(caught.value, RuntimeError) and caught.value.reason == "noModel"
    assert "chance" in str(caught.value)
    # Asked for, the failure comes back: the fit says why, with no inliers.
    fit = CLUTTER[kind](return_failures=True)
    assert fit.info.model_found is False and fit.info.failure + "." == str(caught.value)
    assert not fit.inlier_mask.any() and fit.info.n_inliers == 0
    assert np.isnan(np.asarray(fit[0])).all()


def test_fit_multiple_finds_no_structure_in_clutter():
    rng = np.random.default_rng(12)
    for kind, data in (("hyperplane", rng.uniform(0, 1, (150, 2))),
                       ("homography", rng.uniform(0, 640, (150, 4)))):
        found = robustfit.fit_multiple(kind, data)
        assert found.models == [] and found.info == [], kind
        np.testing.assert_array_equal(found.labels, np.full(150, -1), err_msg=kind)


def test_fits_on_several_threads_match_the_fits_one_after_another():
    inputs = [scenes.line_points(seed=s)[0] for s in range(4)]
    alone = [bits(robustfit.fit_hyperplane(p)) for p in inputs]
    together = [None] * len(inputs)

    def run(i):
        together[i] = bits(robustfit.fit_hyperplane(inputs[i]))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(inputs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert together == alone
