"""The four routines of the core, as the Octave/MATLAB plug-ins offer them.

Point indices are 0-based here; the core's 1-based point numbers are
translated at the boundary, so subset ``[3, 7]`` here is subset ``[4; 8]``
of ``robustFit_mex``. The other conventions:

- ``carriers`` is m x (n*f), one carrier vector per column (the f carriers of
  point j are the consecutive columns j*f ... j*f + f - 1), as the core takes
  them: carriers are not points, so they stay columns.
- Elemental subsets are the rows of a D x h integer array, one subset per
  row, as ``itertools.combinations`` or ``rng.choice`` produce them.
- ``carrier_covariances`` is None or an (n*f, m, m) array, the covariance of
  carrier c at ``[c]``; given, residuals are weighted by the projected
  covariances (the plug-ins' ``useCovariances``).
- Sizes the plug-ins take as arguments (carrierDim, subsetSize) come from
  the arrays' shapes.
"""

from typing import NamedTuple

import numpy as np

from . import _checks, _core

_THREADS_DOC = """
        None or 0 (the default None) chooses from the size of the call: a
        small one stays on the calling thread, a large one takes up to every
        hardware thread the process may run on (its CPU affinity mask on
        Linux). A whole number >= 1 is used as given, even beyond the
        hardware threads, but never more than the call has items to share
        out. Either way the environment variable ROBUSTFIT_NUM_THREADS, when
        it holds a positive whole number, caps the count (it is read at every
        call)."""


def _document_threads(function):
    """Puts the thread-count rules where the docstring says {threads}."""
    function.__doc__ = function.__doc__.replace("{threads}", _THREADS_DOC.strip())
    return function

# The 40 candidate inlier fractions of inlier_ratio's columns: 0.025 and
# then running sums of 0.025, as the core forms them.
FRACTIONS = _core.FRACTIONS
FRACTIONS.flags.writeable = False


class RobustFitResult(NamedTuple):
    """The best model over all elemental subsets.

    Attributes
    ----------
    theta : ndarray, (m, k)
        Basis of the best model, orthonormal columns.
    alpha : ndarray, (k,)
        Its offset: the kernel mode of its projections.
    score : float
        Its score: the mean kernel value of all points about the mode.
    inlier_indices : ndarray of int, (count,)
        0-based indices of the points inside the kernel's support, increasing.
    best_subset : ndarray of int, (h,)
        The winning subset's 0-based point indices.
    """

    theta: np.ndarray
    alpha: np.ndarray
    score: float
    inlier_indices: np.ndarray
    best_subset: np.ndarray


class BandResult(NamedTuple):
    """The inliers of one subset at a given inlier fraction.

    Attributes
    ----------
    inlier_indices : ndarray of int, (floor(n * inlier_fraction),)
        0-based indices of the points with the smallest residuals, in order of
        increasing residual.
    theta : ndarray, (m, k)
        The subset's basis.
    """

    inlier_indices: np.ndarray
    theta: np.ndarray


def _carrier_data(carriers, carriers_per_point, carrier_covariances, points_needed=1):
    x, f, n = _checks.carriers(carriers, carriers_per_point, points_needed)
    covariances = _checks.covariances(carrier_covariances, x.shape[0], n * f)
    return x, f, n, covariances


@_document_threads
def robust_fit(carriers, constraint_count, subsets, *, bandwidths, kernel="epanechnikov",
               carrier_covariances=None, carriers_per_point=1, skip_centering=False,
               refine=False, verbose=False, num_threads=None) -> RobustFitResult:
    """The best model over all elemental subsets (the plug-in ``robustFit_mex``).

    For every subset the routine builds the hypothesis (the k directions in
    which the subset's carriers spread least), represents each point by its
    carrier farthest from the start offset, runs mean shift to the mode of
    the kernel density of the projections and scores the hypothesis there;
    the first hypothesis with the highest score wins.

    Parameters
    ----------
    carriers : array_like, (m, n*f)
        Carrier vectors, one per column; the f carriers of a point are
        consecutive columns.
    constraint_count : int
        k, the columns of theta, 1 ... m.
    subsets : array_like of int, (D, h)
        Elemental subsets, one per row, of 0-based point indices.
    bandwidths : float or array_like, (k,)
        Finite, nonzero kernel bandwidths, one per constraint.
    kernel : {"epanechnikov", "gaussian", "tukey"}
        The kernel, in any letter case.
    carrier_covariances : array_like, (n*f, m, m), optional
        One covariance per carrier; given, residuals are weighted by the
        projected covariances.
    carriers_per_point : int
        f >= 1; the columns of carriers must be a multiple of it.
    skip_centering : bool
        Fit subspaces through the origin (for homogeneous carriers): the
        subset is not centred before its SVD, and a refinement holds the
        offset at 0 while it optimizes theta.
    refine : bool
        Refine promising hypotheses on the Grassmann manifold (those scoring
        above 0.9 x the best so far); a refinement is kept only if it scores
        strictly higher.
    verbose : bool
        Print the two report lines of every refinement to sys.stdout.
    num_threads : int, optional
        Threads the subsets are scored on (the refinements that follow take
        at most as many, as their work is worth). {threads} The result and
        the report lines (in their order) are the same, bit for bit, for
        every count.

    Returns
    -------
    RobustFitResult
        ``theta`` (m, k), ``alpha`` (k,), ``score``, ``inlier_indices`` and
        ``best_subset`` (0-based); a NamedTuple, so it also unpacks as
        ``theta, alpha, score, inlier_indices, best_subset = robust_fit(...)``.

    Raises
    ------
    TypeError, ValueError
        For bad arguments, with a message naming the argument.
    EstimationError
        With reason "noHypothesisAccepted" when no model could be returned:
        there are no subsets, or every score was NaN.

    Warns
    -----
    RepeatedPointWarning
        When a subset names a point more than once.
    """
    threads = _checks.thread_count(num_threads)
    x, f, n, covariances = _carrier_data(carriers, carriers_per_point, carrier_covariances)
    k = _checks.constraint_count(constraint_count, x.shape[0])
    numbers = _checks.subsets(subsets, n)
    widths = _checks.bandwidths(bandwidths, k)
    kernel_code = _checks.kernel(kernel)
    skip = _checks.flag(skip_centering, "skip_centering")
    refine = _checks.flag(refine, "refine")
    loud = _checks.flag(verbose, "verbose")
    _checks.lapack_sizes(x.shape[0], k, f, numbers.shape[1])
    _checks.warn_repeated_points(numbers, "subsets")
    accepted, *result = _core.robust_fit(x, k, numbers, covariances, widths, kernel_code, f,
                                         skip, refine, loud, threads)
    if not accepted:
        if numbers.shape[0] == 0:
            message = ("no hypothesis was accepted: subsets holds no subsets, so there is no "
                       "model to return.")
        else:
            message = (f"no hypothesis was accepted: not one of the {numbers.shape[0]} subsets "
                       f"scored above -100 (every score was NaN), so there is no model to "
                       f"return.")
        error = _core.EstimationError(message)
        error.reason = "noHypothesisAccepted"
        raise error
    return RobustFitResult(*result)


@_document_threads
def separate_inliers(carriers, theta, alpha, *, bandwidths, kernel="epanechnikov",
                     carrier_covariances=None, carriers_per_point=1,
                     num_threads=None) -> np.ndarray:
    """The inliers of a fitted model (the plug-in ``separateInliers_mex``).

    Every point is represented by its carrier projected farthest from
    `alpha`; mean shift over all representatives runs from each one (at most
    10 steps, until a step is not longer than 0.01), and a point is an inlier
    when its run ends within ``norm(bandwidths)`` of `alpha`.

    Parameters
    ----------
    carriers : array_like, (m, n*f)
        Carrier vectors, one per column, with as many rows as theta (n = 0
        is allowed and separates no point).
    theta : array_like, (m, k)
        The model's basis, k <= m (used as given).
    alpha : float or array_like, (k,)
        The model's offset.
    bandwidths : float or array_like, (k,)
        Finite, nonzero bandwidths.
    kernel : {"epanechnikov", "gaussian", "tukey"}
        The kernel, in any letter case.
    carrier_covariances : array_like, (n*f, m, m), optional
        One covariance per carrier; given, each representative is moved along
        its ray from alpha to its covariance-weighted distance.
    carriers_per_point : int
        f >= 1; the columns of carriers must be a multiple of it.
    num_threads : int, optional
        Threads the mean-shift runs (one per point) are shared out on.
        {threads} The result is the same for every count.

    Returns
    -------
    ndarray of int
        The 0-based indices of the inliers, increasing (``mask =
        np.zeros(n, bool); mask[indices] = True`` gives a mask).

    Raises
    ------
    TypeError, ValueError
        For bad arguments, with a message naming the argument.
    """
    threads = _checks.thread_count(num_threads)
    basis = _checks.real_array(theta, "theta")
    if basis.ndim != 2 or basis.size == 0 or basis.shape[1] > basis.shape[0]:
        raise ValueError(f"theta must be a non-empty m x k basis with k <= m; "
                         f"got shape {basis.shape}.")
    m, k = basis.shape
    # No points is a defined call here: it separates none.
    x, f, n, covariances = _carrier_data(carriers, carriers_per_point, carrier_covariances,
                                         points_needed=0)
    if x.shape[0] != m:
        raise ValueError(f"carriers must have as many rows as theta ({m}); got {x.shape[0]}.")
    offset = _checks.real_array(alpha, "alpha")
    if offset.ndim > 1 or offset.size != k:
        raise ValueError(f"alpha must hold k = {k} value{'s' * (k != 1)} (the columns of "
                         f"theta); got shape {offset.shape}.")
    widths = _checks.bandwidths(bandwidths, k)
    _checks.lapack_sizes(m, k, 1, 1)
    return _core.separate_inliers(x, basis, offset.reshape(-1), widths, _checks.kernel(kernel),
                                  f, covariances, threads)


@_document_threads
def inlier_ratio(carriers, constraint_count, subsets, *, score_offset, carrier_covariances=None,
                 carriers_per_point=1, skip_centering=False, num_threads=None) -> np.ndarray:
    """Scores of the 40 candidate inlier fractions for every subset (the plug-in
    ``inlierRatio_mex``).

    For each subset, every point's residual is the largest quadratic form of
    its carriers' projections about the subset's offset; with the residuals
    sorted and c = floor(n * FRACTIONS[l]) (at most n - 1), the score is
    (c - h) / (sqrt(sum of the c + 1 smallest residuals) + score_offset), and
    0 when c = 0.

    Parameters
    ----------
    carriers : array_like, (m, n*f)
        Carrier vectors, one per column.
    constraint_count : int
        k, 1 ... m.
    subsets : array_like of int, (D, h)
        Elemental subsets, one per row, of 0-based point indices.
    score_offset : float
        Finite number added to every score's denominator (the worked example
        takes half the data's RMS spread).
    carrier_covariances : array_like, (n*f, m, m), optional
        One covariance per carrier; given, residuals are weighted by the
        projected covariances.
    carriers_per_point : int
        f >= 1.
    skip_centering : bool
        Subspaces through the origin.
    num_threads : int, optional
        Threads the subsets are scored on, each scoring its own rows.
        {threads} The scores are the same for every count.

    Returns
    -------
    ndarray, (D, 40)
        Entry [d, l] scores subset d at fraction ``robustfit.FRACTIONS[l]``
        (0.025, 0.05, ... by running sums, so the last is 1.0000000000000004).

    Raises
    ------
    TypeError, ValueError
        For bad arguments, with a message naming the argument.

    Warns
    -----
    RepeatedPointWarning
        When a subset names a point more than once.
    """
    threads = _checks.thread_count(num_threads)
    x, f, n, covariances = _carrier_data(carriers, carriers_per_point, carrier_covariances)
    k = _checks.constraint_count(constraint_count, x.shape[0])
    numbers = _checks.subsets(subsets, n)
    offset = _checks.finite_real(score_offset, "score_offset")
    skip = _checks.flag(skip_centering, "skip_centering")
    _checks.lapack_sizes(x.shape[0], k, f, numbers.shape[1])
    _checks.warn_repeated_points(numbers, "subsets")
    return _core.inlier_ratio(x, k, numbers, f, covariances, skip, offset, threads)


def band_from_ratio(carriers, constraint_count, inlier_fraction, subset, *,
                    carrier_covariances=None, carriers_per_point=1,
                    skip_centering=False) -> BandResult:
    """The inliers of one subset at a given inlier fraction (the plug-in
    ``bandFromRatio_mex``).

    Parameters
    ----------
    carriers : array_like, (m, n*f)
        Carrier vectors, one per column.
    constraint_count : int
        k, 1 ... m.
    inlier_fraction : float
        phi >= 0 with floor(n * phi) <= n: all of [0, 1] and the values just
        above 1 that still cover all n points, such as ``FRACTIONS[-1]``.
    subset : array_like of int, (h,)
        One subset of 0-based point indices (e.g. a row of the subsets).
    carrier_covariances : array_like, (n*f, m, m), optional
        One covariance per carrier.
    carriers_per_point : int
        f >= 1.
    skip_centering : bool
        Subspaces through the origin.

    Returns
    -------
    BandResult
        ``inlier_indices``: the floor(n * phi) 0-based indices of the points
        with the smallest residuals, in order of increasing residual (n = 100
        and phi = 0.29 give 28 points, since 100 * 0.29 is 28.999... in double
        precision); ``theta`` (m, k), the subset's basis.

    Raises
    ------
    TypeError, ValueError
        For bad arguments, with a message naming the argument.

    Warns
    -----
    RepeatedPointWarning
        When the subset names a point more than once.
    """
    x, f, n, covariances = _carrier_data(carriers, carriers_per_point, carrier_covariances)
    k = _checks.constraint_count(constraint_count, x.shape[0])
    phi = _checks.finite_real(inlier_fraction, "inlier_fraction")
    if not _core.fraction_fits(n, phi):
        raise ValueError(f"inlier_fraction must lie in [0, 1], or above 1 only as far as "
                         f"floor(n*phi) <= n (at most {_core.largest_fraction(n)!r} for n = {n} "
                         f"points); got {phi!r}.")
    numbers = _checks.subset(subset, n)
    skip = _checks.flag(skip_centering, "skip_centering")
    _checks.lapack_sizes(x.shape[0], k, f, numbers.size)
    _checks.warn_repeated_points(numbers.reshape(1, -1), "subset")
    return BandResult(*_core.band_from_ratio(x, k, phi, numbers, f, covariances, skip))
