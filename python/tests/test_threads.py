"""num_threads: the same bits for every thread count, and the count the core
really runs on (as given, capped by ROBUSTFIT_NUM_THREADS)."""

import os
import time

import numpy as np
import pytest

import robustfit
import scenes
from robustfit import _core

THREAD_LIMIT = "ROBUSTFIT_NUM_THREADS"


@pytest.fixture(autouse=True)
def no_thread_limit(monkeypatch):
    """A cap set where the tests run would keep the threads from starting."""
    monkeypatch.delenv(THREAD_LIMIT, raising=False)


def two_hundred_carriers():
    """200 points of a line among outliers, 60 pairs of them, one covariance
    per carrier (symmetric positive definite, each different)."""
    carriers, _, _ = scenes.line_carriers(n_in=120, n_out=80)
    rng = np.random.default_rng(11)
    subsets = np.array([rng.choice(carriers.shape[1], 2, replace=False) for _ in range(60)])
    a = 0.05 * rng.standard_normal((carriers.shape[1], 2, 2))
    covariances = np.eye(2) + a @ a.transpose(0, 2, 1)
    return carriers, subsets, covariances


CARRIERS, SUBSETS, COVARIANCES = two_hundred_carriers()
THETA = np.array([[0.8], [-0.6]])
POINTS = scenes.line_points(n_in=120, n_out=80)[0]
PLANE = scenes.plane_points(n_in=120, n_out=80)[0]
HOMOGRAPHY = scenes.homography_matches()[:2]
FUNDAMENTAL = scenes.fundamental_matches()[:2]


def assert_same_bits(result, reference):
    if isinstance(reference, tuple):
        assert type(result) is type(reference)
        for got, expected in zip(result, reference):
            assert_same_bits(got, expected)
        return
    got, expected = np.asarray(result), np.asarray(reference)
    assert got.dtype == expected.dtype and got.shape == expected.shape
    assert got.tobytes() == expected.tobytes()


def robust_fit_and_its_report(capsys, covariances, threads):
    result = robustfit.robust_fit(CARRIERS, 1, SUBSETS, bandwidths=0.03, refine=True,
                                  verbose=True, carrier_covariances=covariances,
                                  num_threads=threads)
    return result, capsys.readouterr().out


@pytest.mark.parametrize("covariances", [None, COVARIANCES], ids=["plain", "covariances"])
def test_the_routines_give_the_same_bits_for_every_thread_count(capsys, covariances):
    reference, report = robust_fit_and_its_report(capsys, covariances, 1)
    # Several refinements, whose report lines the threads must keep in order.
    assert report.count("scoreAfter") >= 2
    inliers = robustfit.separate_inliers(CARRIERS, reference.theta, reference.alpha,
                                         bandwidths=0.03, carrier_covariances=covariances,
                                         num_threads=1)
    assert 100 <= len(inliers) < 200
    scores = robustfit.inlier_ratio(CARRIERS, 1, SUBSETS, score_offset=0.3,
                                    carrier_covariances=covariances, num_threads=1)
    for threads in (2, 3, None):
        result, lines = robust_fit_and_its_report(capsys, covariances, threads)
        assert_same_bits(result, reference)
        assert lines == report
        assert_same_bits(robustfit.separate_inliers(CARRIERS, reference.theta, reference.alpha,
                                                    bandwidths=0.03,
                                                    carrier_covariances=covariances,
                                                    num_threads=threads), inliers)
        assert_same_bits(robustfit.inlier_ratio(CARRIERS, 1, SUBSETS, score_offset=0.3,
                                                carrier_covariances=covariances,
                                                num_threads=threads), scores)


def test_an_estimator_gives_the_same_bits_for_every_thread_count():
    reference = robustfit.fit_hyperplane(POINTS, refine=True, num_threads=1)
    assert reference.info.n_refinements >= 1
    for threads in (2, 3, 0):
        assert_same_bits(robustfit.fit_hyperplane(POINTS, refine=True, num_threads=threads),
                         reference)


# Every call that takes num_threads, on the data above (a few ms each).
THREADED_CALLS = {
    "robust_fit": lambda t: robustfit.robust_fit(CARRIERS, 1, SUBSETS, bandwidths=0.03,
                                                 num_threads=t),
    "separate_inliers": lambda t: robustfit.separate_inliers(CARRIERS, THETA, 0.1,
                                                             bandwidths=0.03, num_threads=t),
    "inlier_ratio": lambda t: robustfit.inlier_ratio(CARRIERS, 1, SUBSETS, score_offset=0.3,
                                                     num_threads=t),
    "fit_hyperplane": lambda t: robustfit.fit_hyperplane(POINTS, num_threads=t),
    "fit_subspace": lambda t: robustfit.fit_subspace(PLANE, 2, num_threads=t),
    "estimate_homography": lambda t: robustfit.estimate_homography(*HOMOGRAPHY, num_threads=t),
    "estimate_fundamental": lambda t: robustfit.estimate_fundamental(*FUNDAMENTAL,
                                                                     num_threads=t),
    "fit_multiple": lambda t: robustfit.fit_multiple("hyperplane", POINTS, max_models=1,
                                                     num_threads=t),
}


def threads_started(call):
    """The threads this process gained in `call`, started from none kept
    (the core keeps its helper threads after a call until they are
    released)."""
    tasks = "/proc/self/task"
    _core.release_threads()
    # A joined thread can still be listed for a moment while the kernel
    # lets it go: count once the list has stayed the same for a while.
    before, same, deadline = len(os.listdir(tasks)), 0, time.monotonic() + 2.0
    while same < 20 and time.monotonic() < deadline:
        time.sleep(0.0005)
        now = len(os.listdir(tasks))
        same = same + 1 if now == before else 0
        before = now
    call()
    return len(os.listdir(tasks)) - before


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs Linux's /proc")
@pytest.mark.parametrize("limit, requested, started", [
    (None, 1, 0),
    (None, 3, 2),
    ("1", 3, 0),  # the cap wins over the count given
    ("8", 3, 2),  # and a cap above it leaves it as it is
])
@pytest.mark.parametrize("name", THREADED_CALLS)
def test_the_count_given_is_started_under_the_cap(monkeypatch, name, limit, requested, started):
    call = THREADED_CALLS[name]
    call(1)  # whatever a first call sets up (LAPACK's own threads, say) is set up now
    if limit is not None:
        monkeypatch.setenv(THREAD_LIMIT, limit)
    assert threads_started(lambda: call(requested)) == started
