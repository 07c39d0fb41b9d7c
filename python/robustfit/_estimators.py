"""The estimators: from points to a model and an inlier mask in one call."""

from typing import List, NamedTuple

import numpy as np

from . import _checks, _core
from ._core import EstimationError


class FitInfo(NamedTuple):
    """What a fit found, in the model's units (pixels for two-view models).

    When no model was found (only with ``return_failures=True``),
    ``model_found`` is False, ``failure`` says why, and the numbers are what
    the call had found by then (0 when it found nothing).

    Attributes
    ----------
    scale : float
        Estimated standard deviation of the inliers' noise.
    bandwidth : float
        Kernel bandwidth used by the fit.
    threshold : float
        Residual below which a point is an inlier.
    score : float
        Kernel score of the fitted hypothesis.
    inlier_fraction : float
        Share of the points found to stand out about the best subset; it
        decides how many subsets are drawn.
    n_trials : int
        Subsets drawn (degenerate ones not counted).
    n_refinements : int
        Grassmann refinements attempted.
    n_polish_iterations : int
        Least-squares passes of the polish.
    n_inliers : int
        Number of inliers.
    test : str
        The test of the model against chance that was applied ("" for none).
    test_value : float
        That test's value.
    model_found : bool
        True unless the call, asked to return its failures, found no model.
    failure : str
        Why no model was found; "" when one was.
    """

    scale: float
    bandwidth: float
    threshold: float
    score: float
    inlier_fraction: float
    n_trials: int
    n_refinements: int
    n_polish_iterations: int
    n_inliers: int
    test: str
    test_value: float
    model_found: bool
    failure: str


class HyperplaneFit(NamedTuple):
    """A hyperplane ``normal @ x == offset``, its inliers and what the fit found.

    Attributes
    ----------
    normal : ndarray, (d,)
        Unit normal; its largest-magnitude entry is positive.
    offset : float
        ``normal @ x == offset`` on the hyperplane.
    inlier_mask : ndarray of bool, (n,)
        True for the inliers.
    info : FitInfo
    plane_model : ndarray, (d + 1,)
        The hyperplane as Open3D's ``segment_plane`` returns a plane (and
        PCL's ``ModelCoefficients`` holds one): ``[a, b, c, d]`` with
        ``a x + b y + c z + d == 0``, which is ``normal`` followed by
        ``-offset``; for a line, ``[a, b, c]`` with ``a x + b y + c == 0``.
        A property, not a field: the fit still unpacks as
        ``normal, offset, inlier_mask, info``.
    """

    normal: np.ndarray
    offset: float
    inlier_mask: np.ndarray
    info: FitInfo

    @property
    def plane_model(self) -> np.ndarray:
        """``[*normal, -offset]``: the coefficients of ``a x + b y + c z + d == 0``
        (NaN when no model was found)."""
        return np.append(self.normal, -self.offset)


class SubspaceFit(NamedTuple):
    """An affine subspace ``point + basis @ t``, its inliers and what the fit found.

    Attributes
    ----------
    basis : ndarray, (d, dim)
        Orthonormal columns spanning the subspace, by decreasing spread of the
        inliers.
    normals : ndarray, (d, d - dim)
        Orthonormal columns orthogonal to the basis: the residual of x is
        ``(x - point) @ normals``.
    point : ndarray, (d,)
        The inliers' centroid projected onto the subspace.
    inlier_mask : ndarray of bool, (n,)
        True for the inliers.
    info : FitInfo
    """

    basis: np.ndarray
    normals: np.ndarray
    point: np.ndarray
    inlier_mask: np.ndarray
    info: FitInfo


class HomographyFit(NamedTuple):
    """A homography, its inliers and what the fit found.

    Attributes
    ----------
    H : ndarray, (3, 3)
        ``x2 ~ H @ [x1, 1]``; ``H[2, 2] == 1`` unless that entry is near 0
        (then H has unit Frobenius norm).
    inlier_mask : ndarray of bool, (n,)
        True for the inlier matches.
    info : FitInfo
        In pixels (Sampson distance).
    """

    H: np.ndarray
    inlier_mask: np.ndarray
    info: FitInfo


class FundamentalFit(NamedTuple):
    """A fundamental matrix, its inliers and what the fit found.

    Attributes
    ----------
    F : ndarray, (3, 3)
        Rank 2, unit Frobenius norm, largest-magnitude entry positive, with
        ``[x2, 1] @ F @ [x1, 1] == 0``.
    inlier_mask : ndarray of bool, (n,)
        True for the inlier matches.
    info : FitInfo
        In pixels (Sampson distance).
    """

    F: np.ndarray
    inlier_mask: np.ndarray
    info: FitInfo


class MultipleFit(NamedTuple):
    """Several structures of one kind, in the order they were found.

    Attributes
    ----------
    models : list
        One fit per structure, of the class the single estimator returns
        (HyperplaneFit, SubspaceFit, HomographyFit or FundamentalFit); the
        inlier_mask of ``models[j]`` is ``labels == j``, its info ``info[j]``.
        Hyperplanes give ``plane_model`` too, Open3D's ``[a, b, c, d]``.
    labels : ndarray of int, (n,)
        -1 for an outlier, j for a point of structure j (``models[j]``), as
        scikit-learn's clusterings label noise. (MATLAB/Octave's
        fitMultipleRobust labels outliers 0 and structure j as j, 1-based.)
    info : list of FitInfo
        What each structure's fit found.
    """

    models: list
    labels: np.ndarray
    info: List[FitInfo]


# The defaults of the options are the core's: those of its default-constructed
# options structs. None stands for the core's "found from the data" (0) and
# "automatic" (0 threads); dim has no default.
_DEFAULT = _core.EstimatorOptions()
_DEFAULT_MULTIPLE = _core.MultipleOptions()
_DEFAULT_KERNEL = _checks.KERNELS[_DEFAULT.kernel]


_OPTIONS_DOC = """
    noise_sigma : float, optional
        Standard deviation of the noise, in the model's units (distance for
        hyperplanes and subspaces, pixels for two-view models). None (the
        default) finds it from the data.
    bandwidth : float, optional
        Kernel bandwidth in the same units; None (the default) takes 3 x the
        noise scale.
    max_distance : float, optional
        Inlier threshold in the same units (pixels of Sampson distance for
        two-view models): a point is an inlier when its residual is below it,
        and ``info.threshold`` is max_distance. None (the default) finds the
        threshold from the data; given, it bypasses the automatic scale,
        which is then max_distance / 3 unless noise_sigma is given.
    match_scores : array_like, optional
        A quality per point or match, higher = better (for descriptor
        matches, minus the descriptor distance), finite; None (the default)
        for none. Given, subsets are drawn from the best-scored points first
        (PROSAC), from a pool that grows to every point over about
        max_trials subsets; only the order of the scores matters.
    kernel : {"epanechnikov", "gaussian", "tukey"}
        The kernel of the fit, in any letter case.
    max_trials : int
        Largest number of (non-degenerate) elemental subsets drawn.
    confidence : float
        A probability in (0, 1), not a percentage: subsets are drawn until one
        free of outliers has been drawn with this probability, given the
        inlier fraction found so far. (The MATLAB functions take a percentage,
        99 for the default 0.99.)
    refine : bool
        Refine the fit's best hypothesis on the Grassmann manifold before the
        polish (off by default: the polish reaches the same accuracy on the
        benchmark's data sets, and a refinement of a large two-view fit costs
        about as much as the rest of the call).
    polish : bool
        Least squares on the inliers, alternating with the inlier separation,
        until the inlier set no longer changes.
    seed : int
        Seed of the subset generator, 0 ... 2**64 - 1: the same call gives the
        same result on every run (and, for seeds up to 2**53, the same as the
        MATLAB/Octave functions with that 'Seed').
    verbose : bool
        Print progress lines (subsets drawn, scale found, polish passes) to
        sys.stdout as the fit goes.
    num_threads : int, optional
        Threads of the subset scoring and the fit. None or 0 (the default
        None) chooses from the size of each step: a small one stays on the
        calling thread, a large one takes up to every hardware thread the
        process may run on (its CPU affinity mask on Linux). A whole number
        >= 1 is used as given, even beyond the hardware threads, but never
        more than the step has subsets to share out. Either way the
        environment variable ROBUSTFIT_NUM_THREADS, when it holds a positive
        whole number, caps the count (it is read at every call). The result
        is the same, bit for bit, for every count."""

_LAYOUT_DOC = """
    points_as_columns : bool
        How the points are laid out. False (the default): one point per
        row, an (n, d) array, or (n, 1, d) as OpenCV holds points (the
        output of cv2.goodFeaturesToTrack, the input of
        cv2.findHomography). True: one point per column, a (d, n) array, as
        Eigen's Matrix3Xd and other column-major code hold them. Without
        it, a (d, n) array is read as d points of n coordinates, which the
        checks refuse for most shapes with a hint to pass
        points_as_columns=True. The points may be any array NumPy converts
        to real numbers (float64, float32, integers; C or Fortran order,
        views with any strides) or a sequence of points: every layout of
        the same values gives the same result, bit for bit. A point cloud
        object such as Open3D's PointCloud is refused with a TypeError:
        pass its coordinates, ``np.asarray(cloud.points)``."""

_FAILURES_DOC = """
    return_failures : bool
        What happens when the data hold no model, or fewer points than a
        minimal subset: False (the default) raises (EstimationError,
        ValueError); True returns the fit with NaN for the model, an inlier
        mask of False, ``info.model_found`` False and ``info.failure`` saying
        why."""

_RAISES_DOC = """
    Notes
    -----
    Scale and threshold: ``info.scale`` is the standard deviation of the
    inliers' noise, found from the data, in the model's units (distance
    for hyperplanes and subspaces, Sampson distance in pixels for two-view
    models); ``info.threshold`` is the residual below which a point is an
    inlier, where a fitted mixture of that noise and of outliers spread
    evenly near the model separates the two best (the highest expected F1
    score). It is usually 2.5 to 8 times the scale, nearer the scale the
    more outliers lie close to the model. ``noise_sigma`` fixes the scale
    (the threshold still follows from the mixture); ``max_distance`` fixes
    the threshold.

    Raises
    ------
    TypeError
        An argument of the wrong type (points that are not real numbers, a
        float for an int option, ...).
    ValueError
        A wrong shape or value: the message names the argument, says what
        was expected and what was given.
    EstimationError
        The data hold no model (``reason`` "noModel"; the message says why,
        e.g. every subset drawn was degenerate, as when all points are
        equal), unless return_failures is True."""


def _document(function):
    function.__doc__ = function.__doc__.replace("{options}", _OPTIONS_DOC.strip("\n")) \
        .replace("{layout}", _LAYOUT_DOC.strip("\n")) \
        .replace("{failures}", _FAILURES_DOC.strip("\n")) \
        .replace("{raises}", _RAISES_DOC.strip("\n"))
    return function


def _info(values):
    return FitInfo(**values)


_NO_INFO = dict(scale=0.0, bandwidth=0.0, threshold=0.0, score=0.0, inlier_fraction=0.0,
                n_trials=0, n_refinements=0, n_polish_iterations=0, n_inliers=0, test="",
                test_value=0.0)


def _failure(message, values=None):
    """The info of a call that found no model: what the core reported, if it
    returned, with no inliers, ``model_found`` False and the reason (without
    the closing full stop of a message)."""
    fields = dict(_NO_INFO, **(values or {}))
    reason = message[:-1] if message.endswith(".") else message
    fields.update(n_inliers=0, model_found=False, failure=reason)
    return FitInfo(**fields)


def _run(call, return_failures):
    """The core's result tuple and None, or, when the data hold no model and
    the caller asked for failures, None and the failure's info."""
    try:
        result = call()
    except EstimationError as error:
        if not return_failures:
            raise
        return None, _failure(str(error))
    values = result[-1]
    if not values["model_found"]:
        return None, _failure(values["failure"], values)
    return result, None


def _options(noise_sigma, bandwidth, max_distance, kernel, max_trials, confidence, refine,
             polish, seed, verbose, threads, scores=None, return_failures=None):
    options = _checks.estimator_options(noise_sigma, bandwidth, max_distance, kernel, max_trials,
                                        confidence, refine, polish, seed, threads, scores,
                                        return_failures)
    return options, _checks.flag(verbose, "verbose")


@_document
def fit_hyperplane(points, *, points_as_columns=False, noise_sigma=None, bandwidth=None,
                   max_distance=None, match_scores=None, kernel=_DEFAULT_KERNEL,
                   max_trials=_DEFAULT.max_trials, confidence=_DEFAULT.confidence,
                   refine=_DEFAULT.refine, polish=_DEFAULT.polish, seed=_DEFAULT.seed,
                   verbose=False, return_failures=_DEFAULT.return_failures,
                   num_threads=None) -> HyperplaneFit:
    """Fit a line, plane or hyperplane to points of which many may be outliers.

    Fits ``normal @ x == offset`` to the rows of `points` with no inlier
    threshold: the noise scale is found from the data.

    Parameters
    ----------
    points : array_like, (n, d)
        One point per row, d >= 2 (a line for d = 2, a plane for d = 3),
        finite, at least d of them; also (n, 1, d), or (d, n) with
        points_as_columns=True.
{layout}
{options}
{failures}

    Returns
    -------
    HyperplaneFit
        ``normal`` (d,), ``offset``, ``inlier_mask`` (n,) bool and ``info``.

{raises}

    Examples
    --------
    >>> rng = np.random.default_rng(1)
    >>> t = rng.uniform(0, 1, 200)
    >>> line = np.column_stack([t, 0.5 * t + 0.2]) + 0.005 * rng.standard_normal((200, 2))
    >>> fit = robustfit.fit_hyperplane(np.vstack([line, rng.uniform(0, 1, (300, 2))]))
    >>> print(fit.normal, fit.offset, fit.inlier_mask.sum())  # about [-0.446 0.895] 0.180 215

    Points that hold no line: an error, or a fit that says so.

    >>> same = np.tile([0.3, 0.7], (40, 1))
    >>> try:
    ...     robustfit.fit_hyperplane(same)
    ... except robustfit.EstimationError as error:
    ...     print(error.reason)
    noModel
    >>> fit = robustfit.fit_hyperplane(same, return_failures=True)
    >>> print(fit.info.model_found, fit.normal)
    False [nan nan]
    """
    threads = _checks.thread_count(num_threads)
    x = _checks.points(points, "points", as_columns=points_as_columns)
    n, d = x.shape
    scores = _checks.match_scores(match_scores, n, "point")
    options, loud = _options(noise_sigma, bandwidth, max_distance, kernel, max_trials,
                             confidence, refine, polish, seed, verbose, threads, scores,
                             return_failures)

    def failed(info):
        return HyperplaneFit(np.full(d, np.nan), np.nan, np.zeros(n, dtype=bool), info)

    if n < d:
        message = (f"points must hold at least d = {d} points for d = {d}, one per "
                   f"{_checks.one_per(points_as_columns)}; got {n}."
                   + _checks.transposed_hint(x, "points", rows_for=lambda d: d,
                                             as_columns=points_as_columns))
        if options.return_failures:
            return failed(_failure(message))
        raise ValueError(message)
    result, failure = _run(lambda: _core.fit_hyperplane(x, options, loud), options.return_failures)
    if failure:
        return failed(failure)
    normal, offset, mask, info = result
    return HyperplaneFit(normal, offset, mask, _info(info))


@_document
def fit_subspace(points, dim, *, points_as_columns=False, noise_sigma=None, bandwidth=None,
                 max_distance=None, match_scores=None, kernel=_DEFAULT_KERNEL,
                 max_trials=_DEFAULT.max_trials, confidence=_DEFAULT.confidence,
                 refine=_DEFAULT.refine, polish=_DEFAULT.polish, seed=_DEFAULT.seed, verbose=False,
                 return_failures=_DEFAULT.return_failures, num_threads=None) -> SubspaceFit:
    """Fit an affine subspace of dimension `dim` to points with outliers.

    Parameters
    ----------
    points : array_like, (n, d)
        One point per row, d >= 2, finite, at least dim + 1 of them; also
        (n, 1, d), or (d, n) with points_as_columns=True.
    dim : int
        Dimension of the subspace, 1 ... d - 1 (1: a line in d dimensions).
{layout}
{options}
{failures}

    Returns
    -------
    SubspaceFit
        ``basis`` (d, dim), ``normals`` (d, d - dim), ``point`` (d,),
        ``inlier_mask`` (n,) bool and ``info``; the subspace is
        ``point + basis @ t``.

{raises}
    """
    threads = _checks.thread_count(num_threads)
    x = _checks.points(points, "points", as_columns=points_as_columns)
    n, d = x.shape
    dim = _checks.whole(dim, "dim", 1, d - 1, bound=f"in 1 ... {d - 1} (d - 1)")
    scores = _checks.match_scores(match_scores, n, "point")
    options, loud = _options(noise_sigma, bandwidth, max_distance, kernel, max_trials,
                             confidence, refine, polish, seed, verbose, threads, scores,
                             return_failures)

    def failed(info):
        return SubspaceFit(np.full((d, dim), np.nan), np.full((d, d - dim), np.nan),
                           np.full(d, np.nan), np.zeros(n, dtype=bool), info)

    if n < dim + 1:
        message = f"points must hold at least dim + 1 = {dim + 1} points; got {n}."
        if options.return_failures:
            return failed(_failure(message))
        raise ValueError(message)
    result, failure = _run(lambda: _core.fit_subspace(x, dim, options, loud),
                           options.return_failures)
    if failure:
        return failed(failure)
    basis, normals, point, mask, info = result
    return SubspaceFit(basis, normals, point, mask, _info(info))


def _matches(x1, x2, as_columns):
    a = _checks.points(x1, "x1", columns=2, as_columns=as_columns)
    b = _checks.points(x2, "x2", columns=2, as_columns=as_columns)
    if a.shape[0] != b.shape[0]:
        per = _checks.one_per(as_columns)
        raise ValueError(f"x1 and x2 must have as many {per}s (one match per {per}); got "
                         f"{a.shape[0]} and {b.shape[0]}.")
    return a, b


def _two_view(homography, x1, x2, options, loud):
    """The core's estimate of a homography or a fundamental matrix, as
    (matrix, mask, info), or a failed one when the caller asked for it."""
    n = x1.shape[0]
    needed = 4 if homography else 8

    def failed(info):
        return np.full((3, 3), np.nan), np.zeros(n, dtype=bool), info

    if n < needed:
        message = f"x1 and x2 must hold at least {needed} matches; got {n}."
        if options.return_failures:
            return failed(_failure(message))
        raise ValueError(message)
    call = _core.estimate_homography if homography else _core.estimate_fundamental
    result, failure = _run(lambda: call(x1, x2, options, loud), options.return_failures)
    if failure:
        return failed(failure)
    matrix, mask, info = result
    return matrix, mask, _info(info)


@_document
def estimate_homography(x1, x2, *, points_as_columns=False, noise_sigma=None, bandwidth=None,
                        max_distance=None, match_scores=None, kernel=_DEFAULT_KERNEL,
                        max_trials=_DEFAULT.max_trials, confidence=_DEFAULT.confidence,
                        refine=_DEFAULT.refine, polish=_DEFAULT.polish, seed=_DEFAULT.seed,
                        verbose=False, return_failures=_DEFAULT.return_failures,
                        num_threads=None) -> HomographyFit:
    """Estimate the homography between two views from matches with outliers.

    Matches are judged by their Sampson distance, in pixels; noise_sigma and
    bandwidth are in pixels too.

    Parameters
    ----------
    x1, x2 : array_like, (n, 2)
        Pixel coordinates of the matched points in views 1 and 2, one match
        per row, finite, n >= 4; also (n, 1, 2) as OpenCV holds them, or
        (2, n) with points_as_columns=True.
{layout}
{options}
{failures}

    Returns
    -------
    HomographyFit
        ``H`` (3, 3) with ``x2 ~ H @ [x1, 1]`` and ``H[2, 2] == 1``,
        ``inlier_mask`` (n,) bool and ``info``.

{raises}
    """
    threads = _checks.thread_count(num_threads)
    a, b = _matches(x1, x2, points_as_columns)
    scores = _checks.match_scores(match_scores, a.shape[0], "match")
    options, loud = _options(noise_sigma, bandwidth, max_distance, kernel, max_trials,
                             confidence, refine, polish, seed, verbose, threads, scores,
                             return_failures)
    return HomographyFit(*_two_view(True, a, b, options, loud))


@_document
def estimate_fundamental(x1, x2, *, points_as_columns=False, noise_sigma=None, bandwidth=None,
                         max_distance=None, match_scores=None, kernel=_DEFAULT_KERNEL,
                         max_trials=_DEFAULT.max_trials, confidence=_DEFAULT.confidence,
                         refine=_DEFAULT.refine, polish=_DEFAULT.polish, seed=_DEFAULT.seed,
                         verbose=False, return_failures=_DEFAULT.return_failures,
                         num_threads=None) -> FundamentalFit:
    """Estimate the fundamental matrix of two views from matches with outliers.

    Parameters
    ----------
    x1, x2 : array_like, (n, 2)
        Pixel coordinates of the matched points in views 1 and 2, one match
        per row, finite, n >= 8; also (n, 1, 2) as OpenCV holds them, or
        (2, n) with points_as_columns=True.
{layout}
{options}
{failures}

    Returns
    -------
    FundamentalFit
        ``F`` (3, 3) of rank 2 and unit Frobenius norm with
        ``[x2, 1] @ F @ [x1, 1] == 0``, ``inlier_mask`` (n,) bool and ``info``.

{raises}
    """
    threads = _checks.thread_count(num_threads)
    a, b = _matches(x1, x2, points_as_columns)
    scores = _checks.match_scores(match_scores, a.shape[0], "match")
    options, loud = _options(noise_sigma, bandwidth, max_distance, kernel, max_trials,
                             confidence, refine, polish, seed, verbose, threads, scores,
                             return_failures)
    return FundamentalFit(*_two_view(False, a, b, options, loud))


_KINDS = ("hyperplane", "subspace", "homography", "fundamental")
_MODEL_CLASSES = {"hyperplane": HyperplaneFit, "subspace": SubspaceFit,
                  "homography": HomographyFit, "fundamental": FundamentalFit}


@_document
def fit_multiple(kind, data, *, points_as_columns=False, max_models=_DEFAULT_MULTIPLE.max_models,
                 min_inliers=None, dim=None, noise_sigma=None, bandwidth=None, max_distance=None,
                 match_scores=None, kernel=_DEFAULT_KERNEL, max_trials=_DEFAULT.max_trials,
                 confidence=_DEFAULT.confidence, refine=_DEFAULT.refine, polish=_DEFAULT.polish,
                 seed=_DEFAULT.seed, verbose=False, num_threads=None) -> MultipleFit:
    """Fit several structures of one kind, one after another.

    Each structure is fitted to the points that no earlier structure took;
    then a point inside the bands of several structures goes to the one
    under which it is likeliest, not to the first that took it.
    The search stops after `max_models` structures, when the remaining points
    hold no structure whose inliers stand out from the outliers around it, or
    when fewer points than a minimal subset remain: data with no structure
    give no models, not an error. max_distance is each structure's
    threshold, match_scores holds one score per row of data.

    Parameters
    ----------
    kind : {"hyperplane", "subspace", "homography", "fundamental"}
        The kind of structure, in any letter case.
    data : array_like
        (n, d) points for "hyperplane" and "subspace"; (n, 4) matches
        ``np.hstack([x1, x2])`` for "homography" and "fundamental"; also
        (n, 1, d), or (d, n) with points_as_columns=True.
{layout}
    max_models : int
        Largest number of structures, >= 0.
    min_inliers : int, optional
        A structure needs at least this many inliers (>= 1); None (the
        default) takes max(2 h, 10), h the minimal subset size.
    dim : int, optional
        Subspace dimension, 1 ... d - 1; needed for "subspace" and for no
        other kind.
{options}

    Returns
    -------
    MultipleFit
        ``models`` (a list of HyperplaneFit, SubspaceFit, HomographyFit or
        FundamentalFit, each with the inlier mask and info of its structure),
        ``labels`` (n,) int with -1 for outliers and j for ``models[j]``, and
        ``info``, the list of the models' FitInfo.

{raises}
    """
    threads = _checks.thread_count(num_threads)
    if not isinstance(kind, str):
        raise TypeError(f"kind must be one of 'hyperplane', 'subspace', 'homography', "
                        f"'fundamental' (text); got {kind!r}.")
    name = kind.lower()
    if name not in _KINDS:
        raise ValueError(f"kind must be one of 'hyperplane', 'subspace', 'homography', "
                         f"'fundamental' (any letter case); got {kind!r}.")
    two_view = name in ("homography", "fundamental")
    x = _checks.points(data, "data", columns=4 if two_view else None,
                       as_columns=points_as_columns)
    d = x.shape[1]
    multiple = _core.MultipleOptions()
    multiple.max_models = _checks.whole(max_models, "max_models", 0)
    if min_inliers is not None:
        multiple.min_inliers = _checks.whole(min_inliers, "min_inliers", 1,
                                             bound=">= 1 (or None: max(2 h, 10))")
    if name == "subspace":
        if dim is None:
            raise ValueError(f"kind 'subspace' needs dim, the subspace dimension "
                             f"(1 ... {d - 1}).")
        multiple.subspace_dim = _checks.whole(dim, "dim", 1, d - 1,
                                              bound=f"in 1 ... {d - 1} (d - 1)")
    elif dim is not None:
        raise ValueError(f"dim applies to kind 'subspace' only; got dim={dim!r} for "
                         f"kind {name!r}.")
    scores = _checks.match_scores(match_scores, x.shape[0], "row of data")
    options, loud = _options(noise_sigma, bandwidth, max_distance, kernel, max_trials,
                             confidence, refine, polish, seed, verbose, threads, scores)
    multiple.estimator = options
    models, labels, infos = _core.fit_multiple(name, x, multiple, loud)
    info = [_info(values) for values in infos]
    fits = [_MODEL_CLASSES[name](*model, labels == j, info[j])
            for j, model in enumerate(models)]
    return MultipleFit(fits, labels, info)
