"""How the real-scene benchmark scores an estimate against the hand labels.

Single structure: the estimate's inlier mask against the structure's matches.
Precision P = true positives / matches marked, recall R = true positives /
matches of the structure, F1 = 2 P R / (P + R); an empty mask or one that
misses the structure entirely scores P = R = F1 = 0.

Several structures: the misclassification error ME, the share of matches
whose found label is not their true label once the found structures are
matched one to one to the true ones. The matching maximises the number of
agreeing matches over the confusion matrix (the Hungarian method, scipy's
linear_sum_assignment). The gross outliers are class 0 on both sides and
take part in the matching like any structure; the matches of a found
structure left without a partner (more found than true) all count as wrong.
"""
import numpy as np


def inlier_scores(mask, truth):
    """(P, R, F1) of a boolean mask against a boolean truth."""
    mask = np.asarray(mask, bool)
    truth = np.asarray(truth, bool)
    hits = int(np.count_nonzero(mask & truth))
    if hits == 0:
        return 0.0, 0.0, 0.0
    p = hits / np.count_nonzero(mask)
    r = hits / np.count_nonzero(truth)
    return p, r, 2 * p * r / (p + r)


def confusion(found, truth):
    """Counts C[a, b] of matches labelled a by the estimate and b by hand."""
    found = np.asarray(found, int)
    truth = np.asarray(truth, int)
    if found.shape != truth.shape or found.ndim != 1:
        raise ValueError("found and true labels must be vectors of one length")
    if found.min(initial=0) < 0 or truth.min(initial=0) < 0:
        raise ValueError("labels must be 0 (outlier) or a structure number >= 1")
    C = np.zeros((found.max(initial=0) + 1, truth.max(initial=0) + 1), int)
    np.add.at(C, (found, truth), 1)
    return C


def misclassification_error(found, truth):
    """ME in [0, 1] of found labels against true labels (0 = outlier)."""
    from scipy.optimize import linear_sum_assignment
    C = confusion(found, truth)
    if C.sum() == 0:
        return 0.0
    rows, cols = linear_sum_assignment(C, maximize=True)
    return 1.0 - C[rows, cols].sum() / C.sum()
