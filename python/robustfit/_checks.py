"""Argument checks shared by the public functions.

Each check raises TypeError for an argument of the wrong kind and ValueError
for a wrong shape or value, with a message that names the argument, says
what was expected and what was given. Indices in messages are 0-based, as
the arguments are.
"""

import operator
import warnings

import numpy as np

from . import _core

KERNELS = ("epanechnikov", "gaussian", "tukey")
_INT_MAX = 2**31 - 1
_SEED_MAX = 2**64 - 1


class RepeatedPointWarning(UserWarning):
    """An elemental subset names a point more than once.

    The subset is used as given, with fewer distinct points than its size, so
    its hypothesis is likely degenerate. Silence it with
    ``warnings.simplefilter("ignore", robustfit.RepeatedPointWarning)`` or
    make it an error with ``"error"``.
    """


def _number_text(value):
    """A number as a message shows it: floats shortest-round-trip."""
    if isinstance(value, (float, np.floating)):
        return repr(float(value))
    return repr(value)


def _describe(value):
    """What was given, for a TypeError message."""
    if isinstance(value, np.ndarray):
        return f"an array of dtype {value.dtype} and shape {value.shape}"
    return f"{value!r} ({type(value).__name__})"


def real_array(value, name):
    """`value` as a float64 array; it must hold real numbers (not bool)."""
    try:
        array = np.asarray(value)
    except Exception as error:  # ragged nested lists and the like
        raise TypeError(f"{name} must be a real numeric array; got a value NumPy makes no "
                        f"array of ({error}){_cloud_hint(value, ';')}") from None
    if array.dtype.kind not in "iuf":
        raise TypeError(f"{name} must be a real numeric array; got {_kind_of(value, array)}.")
    return np.asarray(array, dtype=np.float64)


def _cloud_hint(value, joint):
    """For a point cloud object (Open3D's PointCloud, ...), which NumPy reads
    as the object itself rather than its coordinates in .points: how to pass
    them, after `joint`; else empty."""
    if not hasattr(value, "points") or isinstance(value, np.ndarray):
        return ""
    return f"{joint} for a point cloud, pass its coordinates: np.asarray(cloud.points)"


def _kind_of(value, array):
    """The kind of values an array argument holds, as a user needs it to fix
    the call."""
    if hasattr(value, "toarray") and array.dtype.kind == "O":
        return f"a sparse matrix ({type(value).__name__}; use .toarray())"
    if array.dtype.kind == "c":
        return f"complex values (dtype {array.dtype}; take .real if the imaginary parts are 0)"
    if array.dtype.kind == "b":
        return "booleans (dtype bool)"
    if array.dtype.kind == "O" and hasattr(value, "points"):
        return f"dtype object ({type(value).__name__}){_cloud_hint(value, ';')}"
    if array.dtype.kind in "USO":
        return f"dtype {array.dtype} ({type(value).__name__})"
    return f"dtype {array.dtype}"


def index_array(value, name):
    """`value` as an array of integers (any integer dtype; an empty array of any
    numeric dtype passes too)."""
    try:
        array = np.asarray(value)
    except Exception as error:
        raise TypeError(f"{name} must be an integer array of 0-based point indices; got a "
                        f"value NumPy makes no array of ({error})") from None
    if array.dtype.kind not in "iu" and not (array.size == 0 and array.dtype.kind in "iuf"):
        raise TypeError(f"{name} must be an integer array of 0-based point indices; "
                        f"got dtype {array.dtype}.")
    return array


def require_finite(array, name):
    """Every entry of `array` finite; the message gives the first that is not."""
    # A finite sum is one pass without a temporary, and proves every entry
    # finite (a NaN or an infinity makes the sum NaN or infinite); only a sum
    # that is not, which finite entries can also give by overflowing, calls
    # for the entry-by-entry search.
    with np.errstate(over="ignore", invalid="ignore"):
        total = np.add.reduce(array, axis=None)
    if np.isfinite(total):
        return
    bad = np.argwhere(~np.isfinite(array))
    if bad.size:
        where = tuple(int(i) for i in bad[0])
        shown = where[0] if len(where) == 1 else where
        raise ValueError(f"{name} must be finite; its entry {shown} is "
                         f"{_number_text(array[where])}.")


def points(value, name, columns=None, min_columns=2, min_rows=0, rows_text=None,
           as_columns=False):
    """Points as an n x d float64 array, one per row, finite; d == columns when
    given, else d >= min_columns; n >= min_rows (a number, or a function of d),
    and `rows_text(d)` says how many in the message.

    Taken as given: (n, d), and (n, 1, d) as OpenCV holds points; with
    `as_columns` (points_as_columns=True), a (d, n) array, one point per
    column. Any dtype real_array takes, any strides. The size errors say so
    when the transposed array would pass; messages and the finiteness check
    speak of the array as the caller gave it."""
    given = real_array(value, name)
    as_columns = flag(as_columns, "points_as_columns")
    per = one_per(as_columns)
    if as_columns:
        if given.ndim != 2:
            raise ValueError(f"{name} must be a 2-D array d x n, one point per column "
                             f"(points_as_columns=True); got shape {given.shape}.")
        array = given.T
    elif given.ndim == 3 and given.shape[1] == 1:
        array = given[:, 0, :]
    else:
        array = given
    rows_for = min_rows if callable(min_rows) else (lambda d: min_rows)
    hint = transposed_hint(array, name, columns, min_columns, rows_for, as_columns)
    layout = ("one point per column, points_as_columns=True" if as_columns
              else "one point per row")
    if columns is not None:
        if array.ndim != 2 or array.shape[1] != columns:
            shape = f"{columns} x n" if as_columns else f"n x {columns}"
            raise ValueError(f"{name} must be {shape} ({layout}); "
                             f"got shape {given.shape}.{hint}")
    elif array.ndim != 2 or array.shape[1] < min_columns:
        shape = "d x n" if as_columns else "n x d"
        raise ValueError(f"{name} must be {shape} with d >= {min_columns} ({layout}); "
                         f"got shape {given.shape}.{hint}")
    needed = rows_for(array.shape[1])
    if array.shape[0] < needed:
        wanted = rows_text(array.shape[1]) if rows_text else f"{needed} points"
        raise ValueError(f"{name} must hold at least {wanted}, one per {per}; "
                         f"got {array.shape[0]}.{hint}")
    if max(array.shape) > _INT_MAX:
        kinds = "columns and rows" if as_columns else "rows and columns"
        raise ValueError(f"{name} may have at most {_INT_MAX} {kinds}; "
                         f"got shape {given.shape}.")
    require_finite(given, name)
    return array


def one_per(as_columns):
    """What holds one point, as a message says it."""
    return "column" if as_columns else "row"


def transposed_hint(array, name, columns=None, min_columns=2, rows_for=lambda d: 0,
                    as_columns=False):
    """A sentence for a size error when the transposed array would pass: d ==
    columns (or d >= min_columns) and n >= rows_for(d); else empty. `array`
    is the points as read, n x d, and `as_columns` says how they were read."""
    if array.ndim != 2 or array.shape[1] <= array.shape[0]:
        return ""
    d = array.shape[0]
    if (d != columns if columns is not None else d < min_columns) or array.shape[1] < rows_for(d):
        return ""
    if as_columns:
        return (f" The input looks transposed: with points_as_columns=True, give one point "
                f"per column ({name}.T), or drop points_as_columns to take the rows as points.")
    shape = f"n x {columns}" if columns is not None else "n x d"
    return (f" The input looks transposed: give {name} as rows, an {shape} array ({name}.T), "
            f"or pass points_as_columns=True to take its columns as the points.")


def whole(value, name, lowest, highest=_INT_MAX, bound=None):
    """An integer (Python or NumPy, not bool) in lowest ... highest; `bound`
    words the range in the message."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be a whole number (an int); got {value!r}.")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a whole number (an int); got {_describe(value)}.") \
            from None
    if not lowest <= number <= highest:
        if bound is None:
            small = number < lowest and highest == _INT_MAX
            bound = f">= {lowest}" if small else f"in {lowest} ... {highest}"
        raise ValueError(f"{name} must be a whole number {bound}; got {number}.")
    return number


def real(value, name):
    """A real number (int or float, not bool) as a float."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer,
                                                                     np.floating)):
        raise TypeError(f"{name} must be a real number; got {_describe(value)}.")
    return float(value)


def finite_real(value, name):
    number = real(value, name)
    if not np.isfinite(number):
        raise ValueError(f"{name} must be a finite number; got {_number_text(number)}.")
    return number


def optional_positive(value, name, unset):
    """None (returned as is: the core's default, `unset` in the message) or a
    finite number > 0."""
    if value is None:
        return None
    number = real(value, name)
    if not (np.isfinite(number) and number > 0.0):
        raise ValueError(f"{name} must be None ({unset}) or a finite number > 0; "
                         f"got {_number_text(number)}.")
    return number


def probability(value, name):
    number = real(value, name)
    if not 0.0 < number < 1.0:
        hint = " (a probability, not a percentage)" if 1.0 <= number <= 100.0 else ""
        raise ValueError(f"{name} must lie strictly between 0 and 1{hint}; "
                         f"got {_number_text(number)}.")
    return number


def flag(value, name):
    """True or False (also NumPy's bool, and the integers 0 and 1)."""
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    if isinstance(value, (int, np.integer)) and value in (0, 1):
        return bool(value)
    raise TypeError(f"{name} must be True or False; got {_describe(value)}.")


def seed(value):
    """A whole number in 0 ... 2**64 - 1 (the core's seed is 64 bits wide)."""
    return whole(value, "seed", 0, _SEED_MAX, bound="in 0 ... 2**64 - 1")


def thread_count(value):
    """num_threads: None (returned as 0, the core's "automatic") or a whole
    number in 0 ... 2**31 - 1."""
    if value is None:
        return 0
    return whole(value, "num_threads", 0)


def kernel(value, name="kernel"):
    """A kernel name in any letter case, as the core's kernel number."""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be 'epanechnikov', 'gaussian' or 'tukey' (text); "
                        f"got {_describe(value)}.")
    try:
        return KERNELS.index(value.lower())
    except ValueError:
        raise ValueError(f"{name} must be 'epanechnikov', 'gaussian' or 'tukey' (any letter "
                         f"case); got {value!r}.") from None


def match_scores(value, n, what):
    """None, or one finite real score per point (n of them, `what` naming a
    point in the message) as a float64 vector."""
    if value is None:
        return None
    array = real_array(value, "match_scores")
    if array.ndim != 1 or array.shape[0] != n:
        raise ValueError(f"match_scores must be None or hold one score per {what}, a 1-D array "
                         f"of {n}; got shape {array.shape}.")
    require_finite(array, "match_scores")
    return array


def estimator_options(noise_sigma, bandwidth, max_distance, kernel_name, max_trials, confidence,
                      refine, polish, seed_value, threads, scores=None, return_failures=None):
    """The estimators' common options as the core's EstimatorOptions, whose
    defaults stay where an option is None; `threads` is num_threads as
    thread_count returned it, `scores` match_scores as match_scores returned
    it."""
    options = _core.EstimatorOptions()
    for name, value, unset in (("noise_sigma", noise_sigma, "found from the data"),
                               ("bandwidth", bandwidth, "3 x the noise scale"),
                               ("max_distance", max_distance,
                                "the threshold found from the data")):
        number = optional_positive(value, name, unset)
        if number is not None:
            setattr(options, name, number)
    if scores is not None:
        options.match_scores = scores
    if return_failures is not None:
        options.return_failures = flag(return_failures, "return_failures")
    options.kernel = kernel(kernel_name)
    options.max_trials = whole(max_trials, "max_trials", 1)
    options.confidence = probability(confidence, "confidence")
    options.refine = flag(refine, "refine")
    options.polish = flag(polish, "polish")
    options.seed = seed(seed_value)
    options.num_threads = threads
    return options


# The four routines' arguments.

def carriers(value, carriers_per_point, points_needed=1):
    """carriers, m x (n*f), and f; returns the array, f and n."""
    f = whole(carriers_per_point, "carriers_per_point", 1)
    array = real_array(value, "carriers")
    if array.ndim != 2 or array.shape[0] < 1:
        raise ValueError("carriers must be a 2-D array m x (n*f) with m >= 1, one carrier per "
                         f"column; got shape {array.shape}.")
    columns = array.shape[1]
    if columns < f * points_needed:
        raise ValueError("carriers must hold at least one point: carriers_per_point = "
                         f"{f} columns or more; got {columns}.")
    if columns % f:
        raise ValueError(f"carriers must have n*f columns, a multiple of carriers_per_point = "
                         f"{f}; got {columns}.")
    if max(array.shape) > _INT_MAX:
        raise ValueError(f"carriers may have at most {_INT_MAX} rows and columns; "
                         f"got shape {array.shape}.")
    return array, f, columns // f


def covariances(value, m, carrier_count):
    """None, or one m x m covariance per carrier, (n*f, m, m), handed to the core
    as m x m x (n*f) with block c the covariance of carrier c."""
    if value is None:
        return None
    array = real_array(value, "carrier_covariances")
    expected = (carrier_count, m, m)
    if array.shape != expected:
        raise ValueError(f"carrier_covariances must have shape (n*f, m, m) = {expected}, one "
                         f"covariance per carrier; got {array.shape}.")
    return array.transpose(1, 2, 0)


def constraint_count(value, m):
    return whole(value, "constraint_count", 1, m, bound=f"in 1 ... {m} (the carrier length m)")


def positions(array, name, n):
    """Every entry of the integer array `array` a point index in 0 ... n - 1."""
    bad = np.argwhere((array < 0) | (array >= n))
    if bad.size:
        where = tuple(int(i) for i in bad[0])
        shown = where[0] if len(where) == 1 else where
        raise ValueError(f"{name} entry {shown} must be a point index in 0 ... {n - 1}; "
                         f"got {int(array[where])}.")


def subsets(value, n):
    """D x h elemental subsets, one per row, of 0-based point indices."""
    array = index_array(value, "subsets")
    if array.ndim != 2 or array.shape[1] < 1:
        raise ValueError("subsets must be a 2-D array D x h (h >= 1), one subset of point "
                         f"indices per row; got shape {array.shape}.")
    if max(array.shape) > _INT_MAX:
        raise ValueError(f"subsets may have at most {_INT_MAX} rows and columns; "
                         f"got shape {array.shape}.")
    positions(array, "subsets", n)
    return array.astype(np.int64)


def subset(value, n):
    """One subset: h >= 1 point indices."""
    array = index_array(value, "subset")
    if array.ndim != 1 or array.size < 1:
        raise ValueError("subset must be a 1-D array of h >= 1 point indices; "
                         f"got shape {array.shape}.")
    positions(array, "subset", n)
    return array.astype(np.int64)


def lapack_sizes(m, k, f, h):
    """Sizes that LAPACK's 32-bit interface can take."""
    widest = max(m, f * h)
    if 5 * widest > _INT_MAX:
        raise ValueError(f"the carrier length m and carriers_per_point * h must be at most "
                         f"{_INT_MAX // 5} for LAPACK's 32-bit interface; got {m} and {f * h}.")
    if _core.PINV_WORK_FACTOR * k > _INT_MAX:
        raise ValueError(f"constraint_count must be at most {_INT_MAX // _core.PINV_WORK_FACTOR} "
                         f"for LAPACK's 32-bit interface; got {k}.")


def warn_repeated_points(array, name):
    """RepeatedPointWarning when a subset (a row of `array`) names a point twice."""
    if array.shape[1] < 2 or array.shape[0] == 0:
        return
    ordered = np.sort(array, axis=1)
    repeats = np.any(ordered[:, 1:] == ordered[:, :-1], axis=1)
    count = int(np.count_nonzero(repeats))
    if not count:
        return
    first = int(np.argmax(repeats))
    row = ordered[first]
    point = int(row[1:][row[1:] == row[:-1]][0])
    h = array.shape[1]
    if name == "subset":
        message = (f"subset names point {point} more than once; it is used as given, with "
                   f"fewer than h = {h} distinct points.")
    else:
        message = (f"{name} row {first} names point {point} more than once; {count} of the "
                   f"{array.shape[0]} subsets repeat a point and are used as given, with fewer "
                   f"than h = {h} distinct points.")
    # Attributed to the caller of the public function.
    warnings.warn(message, RepeatedPointWarning, stacklevel=3)


def bandwidths(value, k):
    """k finite, nonzero bandwidths (a scalar will do for k = 1)."""
    array = real_array(value, "bandwidths")
    if array.ndim > 1 or array.size != k:
        raise ValueError(f"bandwidths must hold constraint_count = {k} value{'s' * (k != 1)} "
                         f"(a scalar or a 1-D array); got shape {array.shape}.")
    array = array.reshape(-1)
    bad = np.flatnonzero(~np.isfinite(array) | (array == 0.0))
    if bad.size:
        raise ValueError(f"bandwidths element {int(bad[0])} must be finite and nonzero; got "
                         f"{_number_text(array[bad[0]])}.")
    return array
