"""The scoring of the real-scene benchmark (bench/real/scoring.py): inlier
F1 and the misclassification error under the best one-to-one matching."""

import itertools
import os
import sys

import numpy as np
import pytest

pytest.importorskip("scipy")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "real"))
from scoring import inlier_scores, misclassification_error  # noqa: E402


def brute_force_error(found, truth):
    """ME by trying every one-to-one map of found labels to true labels."""
    a, b = int(found.max()) + 1, int(truth.max()) + 1
    best = 0
    for image in itertools.permutations(range(max(a, b)), a):
        agree = sum(np.count_nonzero((found == f) & (truth == t)) for f, t in enumerate(image) if t < b)
        best = max(best, agree)
    return 1 - best / len(truth)


def test_inlier_scores():
    truth = np.array([1, 1, 1, 1, 0, 0], bool)
    p, r, f1 = inlier_scores(np.array([1, 1, 0, 0, 1, 0], bool), truth)
    assert (p, r) == pytest.approx((2 / 3, 1 / 2))
    assert f1 == pytest.approx(2 * p * r / (p + r))
    assert inlier_scores(np.zeros(6, bool), truth) == (0, 0, 0)
    assert inlier_scores(~truth, truth) == (0, 0, 0)


@pytest.mark.parametrize("found, truth, expected", [
    # structures found under other numbers: no error
    ([2, 2, 1, 1, 0], [1, 1, 2, 2, 0], 0),
    # the outlier class takes part in the matching like a structure
    ([1, 1, 0, 0, 0], [0, 0, 1, 1, 1], 0),
    # a structure split in two: the smaller part has no partner
    ([1, 1, 2, 0, 0, 0], [1, 1, 1, 0, 0, 0], 1 / 6),
    # nothing found: every structure's matches are wrong
    ([0, 0, 0, 0, 0], [1, 1, 2, 0, 0], 3 / 5),
    # two structures merged into one
    ([1, 1, 1, 1, 0], [1, 1, 2, 2, 0], 2 / 5),
])
def test_misclassification_error_by_hand(found, truth, expected):
    assert misclassification_error(np.array(found), np.array(truth)) == pytest.approx(expected)


def test_misclassification_error_is_the_best_matching():
    rng = np.random.default_rng(7)
    for _ in range(40):
        truth = rng.integers(0, rng.integers(1, 5), 12)
        found = rng.integers(0, rng.integers(1, 5), 12)
        assert misclassification_error(found, truth) == pytest.approx(brute_force_error(found, truth))


def test_misclassification_error_refuses_bad_labels():
    with pytest.raises(ValueError):
        misclassification_error(np.array([0, 1]), np.array([0, 1, 1]))
    with pytest.raises(ValueError):
        misclassification_error(np.array([0, -1]), np.array([0, 1]))
