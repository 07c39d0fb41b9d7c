#!/usr/bin/env python3
"""Hostile-call campaign for the Python estimators: a measurement, not a test.

It makes `calls` random calls to each estimator function of robustfit
(fit_hyperplane, fit_subspace, estimate_homography, estimate_fundamental,
fit_multiple): about 10 % valid, 15 % with valid arguments but hostile data
(all points equal, on one line, repeated, too few, 1e300, 1e154, denormals
...), the rest one to three mutations of a valid call (argument counts,
types, dtypes, shapes, option names and values, non-finite data). It prints,
per function, how many calls hung, crashed the process (died by a signal),
raised an unclear exception, or were valid and refused, and how many errors
had a vague message.

The module documents TypeError and ValueError for bad arguments, raised by
its checks with a message that names the argument, what was expected and
what was given, and robustfit.EstimationError when the data hold no model.
An exception of another type, or a TypeError or ValueError that comes from
NumPy or the extension rather than from the package's checks, is unclear
(the counterpart of an Octave error without an identifier). An error raised
by the checks whose message names no parameter of the function, or does not
say what was given, is vague. TypeErrors of Python's own binding of the
arguments (an unknown keyword, one positional argument too many) are counted
apart, as "outside".

Run it from the checkout after a build, with the module on the path:
    PYTHONPATH=build/python python3 tests/hostile/hostile_campaign.py \
        [--jobs J] [--limit KB] [--bound S] [--calls N] [--seed S] [function ...]
Defaults: 8 child processes at a time, each under an address-space limit of
2313216 kB (2.2 GiB; 0 for none, as `ulimit -v`), a call killed as hung
after 60 s, 10000 calls per function, seed 1, every function. OpenBLAS runs
on one thread; the estimators keep their default thread counts. The exit
status is 1 when a call hung, crashed, raised an unclear exception or was
valid and refused, or when a call could not be made.

The calls run in child processes of this interpreter, CHUNK calls per child.
A child prints a line before and after each call, so a child that hung
(killed once a call has run for the bound) or died names the call that never
ended; the campaign counts it and goes on with the next call in a new child.
A call that ended after more than CALL_BOUND seconds counts as a hang too.
An EstimationError (or other documented error) on a call with valid
arguments but hostile data is not a refusal; one on a valid call is. Call i
of a function is drawn from its own seed, so any call can be made again on
its own:
    python3 tests/hostile/hostile_campaign.py --show fit_hyperplane SEED I
prints it, and --make fit_hyperplane SEED I makes it in this process.
"""

import argparse
import concurrent.futures
import contextlib
import fractions
import inspect
import io
import os
import re
import resource
import selectors
import signal
import subprocess
import sys
import time
import traceback
import warnings

FUNCTIONS = ("fit_hyperplane", "fit_subspace", "estimate_homography", "estimate_fundamental",
             "fit_multiple")
CHUNK = 250        # calls per child process
CALL_BOUND = 20.0  # seconds for one call that ended

# ------------------------------------------------------------------ the calls


def make_call(name, seed, number):
    """Call `number` of function `name`: (args, kwargs, kind), kind 'valid',
    'edge' (valid arguments, hostile data) or 'hostile'."""
    import numpy as np

    rng = np.random.default_rng([seed, FUNCTIONS.index(name), number])
    u = rng.random()
    kind = "valid" if u >= 0.9 else "edge" if u >= 0.75 else "hostile"
    model = name.split("_", 1)[1]
    multiple = name == "fit_multiple"
    if multiple:
        model = ("hyperplane", "subspace", "homography", "fundamental")[rng.integers(4)]
    p = problem(rng, model, multiple)
    if kind == "edge" or (kind == "hostile" and rng.random() < 0.3):
        hostile_points(rng, p)
    args, kwargs = valid_call(rng, name, p)
    if kind == "hostile":
        for _ in range(rng.integers(1, 4)):
            args, kwargs = mutate(rng, args, kwargs, p)
    return args, kwargs, kind


def problem(rng, model, multiple):
    """Points or matches with one structure (two or three for fit_multiple)
    and up to 40 % outliers; h is the size of a minimal subset."""
    import numpy as np

    p = {"model": model, "multiple": multiple}
    structures = 1 + multiple * int(rng.integers(1, 3))
    if model in ("hyperplane", "subspace"):
        d = int(rng.integers(2, 6))
        dim = d - 1 if model == "hyperplane" else int(rng.integers(1, d))
        scale = 10 ** (2 * rng.random() - 1)
        noise = 0.002 * scale
        parts = []
        for _ in range(structures):
            n = int(rng.integers(30, 91))
            basis = np.linalg.qr(rng.standard_normal((d, d)))[0][:, :dim]
            x0 = rng.standard_normal(d) * scale
            parts.append(rng.random((n, dim)) * scale @ basis.T + x0
                         + noise * rng.standard_normal((n, d)))
        a = np.vstack(parts)
        lo, hi = a.min(axis=0), a.max(axis=0)
        outliers = int(round(len(a) * 0.6 * rng.random()))
        a = np.vstack([a, lo + (hi - lo) * rng.random((outliers, d))])
        a = a[rng.permutation(len(a))]
        p.update(a=a, b=None, d=d, dim=dim, h=dim + 1, noise=noise)
    else:
        x1s, x2s = [], []
        for _ in range(structures):
            n = int(rng.integers(30, 91))
            if model == "homography":
                x1 = 1000 * rng.random((n, 2))
                H = np.array([[1 + 0.1 * rng.standard_normal(), 0.1 * rng.standard_normal(),
                               50 * rng.standard_normal()],
                              [0.1 * rng.standard_normal(), 1 + 0.1 * rng.standard_normal(),
                               50 * rng.standard_normal()],
                              [1e-4 * rng.standard_normal(), 1e-4 * rng.standard_normal(), 1]])
                q = np.column_stack([x1, np.ones(n)]) @ H.T
                x1s.append(x1)
                x2s.append(q[:, :2] / q[:, 2:] + 0.5 * rng.standard_normal((n, 2)))
            else:
                K = np.array([[800.0, 0, 500], [0, 800, 500], [0, 0, 1]])
                X = np.column_stack([4 * rng.random((n, 2)) - 2, 6 + 4 * rng.random(n)])
                w = 0.1 * rng.standard_normal(3)
                W = np.array([[0, -w[2], w[1]], [w[2], 0, -w[0]], [-w[1], w[0], 0]])
                R = np.linalg.qr(np.eye(3) + W)[0]
                R = R * np.sign(np.diag(R))
                t = np.array([-0.6, *(0.1 * rng.standard_normal(2))])
                p1 = X @ K.T
                p2 = (X @ R.T + t) @ K.T
                x1s.append(p1[:, :2] / p1[:, 2:] + 0.5 * rng.standard_normal((n, 2)))
                x2s.append(p2[:, :2] / p2[:, 2:] + 0.5 * rng.standard_normal((n, 2)))
        a, b = np.vstack(x1s), np.vstack(x2s)
        outliers = int(round(len(a) * 0.6 * rng.random()))
        a = np.vstack([a, 1000 * rng.random((outliers, 2))])
        b = np.vstack([b, 1000 * rng.random((outliers, 2))])
        order = rng.permutation(len(a))
        p.update(a=a[order], b=b[order], d=4, dim=1, h=4 if model == "homography" else 8,
                 noise=0.5)
    return p


def hostile_points(rng, p):
    """Valid arguments, hostile numbers: equal, collinear, repeated, few, huge,
    tiny or denormal points."""
    import numpy as np

    a, b = p["a"], p["b"]
    n = len(a)
    both = [a] if b is None else [a, b]
    case = int(rng.integers(13))
    if case == 0:     # all points equal
        both = [np.repeat(x[:1], n, axis=0) for x in both]
    elif case == 1:   # all on one line
        t = rng.standard_normal((n, 1))
        both[0] = both[0][:1] + t * rng.standard_normal(both[0].shape[1])
        if len(both) == 2 and rng.random() < 0.5:
            both[1] = both[1][:1] + t * rng.standard_normal(2)
    elif case == 2:   # every point two or three times
        copies = np.repeat(np.arange(n), int(rng.integers(2, 4)))
        both = [x[copies] for x in both]
    elif case == 3:
        both = [x * 1e300 for x in both]
    elif case == 4:   # largest coordinate 1e154 or 1e150, about the root of realmax
        scale = (1e154, 1e150)[int(rng.integers(2))]
        both = [x * (scale / (np.abs(x).max(initial=0) + 1e-300)) for x in both]
    elif case == 5:
        both = [x * 1e-300 for x in both]
    elif case == 6:   # denormals
        both = [x * 1e-310 for x in both]
    elif case == 7:   # far from the origin
        both = [x + 1e12 for x in both]
    elif case == 8:   # a minimal subset, one point less, or none
        keep = p["h"] - int(rng.integers(2)) if rng.random() < 0.9 else 0
        both = [x[:max(keep, 0)] for x in both]
    elif case == 9:
        both = [np.zeros_like(x) for x in both]
    elif case == 10:  # a coarse grid: many repeated points
        both = [np.round(3 * x / (np.abs(x).max(initial=0) + 1e-300)) for x in both]
    elif case == 11:  # a few points far away among ordinary ones
        far = rng.permutation(n)[:int(rng.integers(1, 4))]
        both[0] = both[0].copy()
        both[0][far] = 1e300 * np.sign(rng.standard_normal((len(far), both[0].shape[1])))
    else:
        both = [np.finfo(float).max * np.sign(rng.standard_normal(x.shape)) for x in both]
    p["a"] = both[0]
    p["b"] = both[1] if len(both) == 2 else None


def data_of(p):
    import numpy as np

    return p["a"] if p["b"] is None else np.hstack([p["a"], p["b"]])


def valid_option(rng, option, p):
    import numpy as np

    pick = lambda choices: choices[int(rng.integers(len(choices)))]  # noqa: E731
    if option == "noise_sigma":
        return pick([None, p["noise"] * (0.5 + rng.random())])
    if option == "bandwidth":
        return pick([None, 3 * p["noise"] * (0.5 + rng.random())])
    if option == "kernel":
        return pick(["epanechnikov", "Gaussian", "TUKEY", "tukey", np.str_("gaussian")])
    if option == "max_trials":
        return pick([int(rng.integers(20, 2001)), np.int64(500), np.int32(100)])
    if option == "confidence":
        return pick([0.5 + 0.4999 * rng.random(), np.float64(0.95), 0.99])
    if option in ("refine", "polish"):
        return pick([True, False, 0, 1, np.bool_(True)])
    if option == "verbose":
        return bool(rng.random() < 0.2)
    if option == "seed":
        return pick([int(rng.integers(0, 2**31)), 0, 2**64 - 1, np.uint64(2**63)])
    if option == "num_threads":
        return pick([None, 0, 1, 2, 3, 8, 15, 32])
    if option == "max_models":
        return int(rng.integers(0, 4))
    if option == "min_inliers":
        return pick([None, 10, 20])
    raise AssertionError(option)


OPTIONS = ("noise_sigma", "bandwidth", "kernel", "max_trials", "confidence", "refine", "polish",
           "seed", "verbose", "num_threads")


def valid_call(rng, name, p):
    import numpy as np

    model = p["model"]
    if name == "fit_hyperplane":
        args = [p["a"]]
    elif name == "fit_subspace":
        args = [p["a"], p["dim"] if rng.random() < 0.8 else np.int64(p["dim"])]
    elif name in ("estimate_homography", "estimate_fundamental"):
        args = [p["a"], p["b"]]
    else:
        args = [model.upper() if rng.random() < 0.3 else model, data_of(p)]
    options = OPTIONS + (("max_models", "min_inliers") if p["multiple"] else ())
    kwargs = {o: valid_option(rng, o, p) for o in options if rng.random() < 0.25}
    if p["multiple"] and model == "subspace":
        kwargs["dim"] = p["dim"]
    return args, kwargs


class Odd:
    """An object that is no number, array or text."""


def hostile_option_value(rng, p):
    import numpy as np

    values = [-1, 0, -0.0, 0.5, 1, 1.5, float("nan"), float("inf"), -float("inf"), 1e300,
              -1e300, 2**31 - 1, 2**31, 2**53 + 1, 2**63, 2**64, -2**64, 5e-324, 1e-300,
              True, False, np.bool_(False), np.int64(5), np.int8(-1), np.uint64(2**64 - 1),
              np.float32(0.5), np.float64(2.0), np.float16(0.99), 1 + 1j, np.complex128(1),
              "1", "", "gaussian", "Gauss", "tukey\0", b"tukey", None, [1], (0.5,),
              np.array([1]), np.array(1), np.array(0.99), np.zeros(0), {}, Odd(),
              fractions.Fraction(1, 2), p["d"], p["d"] + 1, 99, 100, 1e6]
    return values[int(rng.integers(len(values)))]


def mutate(rng, args, kwargs, p):
    import numpy as np

    args = list(args)
    kwargs = dict(kwargs)
    pick = lambda choices: choices[int(rng.integers(len(choices)))]  # noqa: E731
    i = int(rng.integers(max(len(args), 1)))
    a = args[i] if i < len(args) else None
    case = int(rng.integers(8))

    def replace(make):
        # A mutation that does not apply to this argument leaves it as it was.
        if i < len(args):
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    args[i] = make(a)
            except Exception:
                pass

    if case == 0:     # the count of arguments, names of keywords
        which = int(rng.integers(4))
        if which == 0:
            args = args[:int(rng.integers(len(args) + 1))]
        elif which == 1:
            args.append(pick([1, 0.99, None, p["a"], "seed"]))
        elif which == 2:
            kwargs[pick(["seeds", "NoiseSigma", "max_trial", "dimension", "Dim", "kind",
                         "points", "x1", "options", "threads", "noise", "dim"])] = 1
        else:
            kwargs.pop(pick(list(kwargs) or ["seed"]), None)
            if p["multiple"] and rng.random() < 0.5:
                kwargs["dim"] = pick([None, 1, p["dim"]])
    elif case == 1:   # the type or dtype
        replace(lambda x: pick([
            lambda: np.asarray(x).astype(np.float32), lambda: np.asarray(x).astype(np.int32),
            lambda: np.asarray(x).astype(np.uint8), lambda: np.asarray(x).astype(np.int64),
            lambda: np.asarray(x).astype(np.float16), lambda: np.asarray(x).astype(np.longdouble),
            lambda: np.asarray(x) + 1j, lambda: np.asarray(x) > 0,
            lambda: np.asarray(x).astype(object), lambda: np.asarray(x).astype(str),
            lambda: np.asarray(x).astype(">f8"), lambda: np.asarray(x).tolist(),
            lambda: tuple(map(tuple, np.asarray(x))), lambda: np.asfortranarray(x),
            lambda: np.asarray(x)[::-1, ::-1], lambda: np.repeat(np.asarray(x), 2, axis=0)[::2],
            lambda: np.ma.masked_array(x), lambda: np.asmatrix(x),
            lambda: np.asarray(x).astype("M8[s]"), lambda: memoryview(np.ascontiguousarray(x)),
            lambda: __import__("scipy.sparse").sparse.csr_matrix(x),
            lambda: None, lambda: "points", lambda: b"\x00\x01", lambda: {"a": 1},
            lambda: {1, 2}, lambda: Odd(), lambda: [[1, 2], [3]], lambda: [[2**70, 1]] * 10,
            lambda: iter(np.asarray(x)), lambda: 3.0, lambda: np.float64(3),
        ])())
    elif case == 2:   # the shape
        replace(lambda x: pick([
            lambda: np.asarray(x).T, lambda: np.asarray(x).ravel(), lambda: np.asarray(x)[:, :-1],
            lambda: np.hstack([x, x[:, :1]]), lambda: np.asarray(x)[:-1],
            lambda: np.asarray(x)[:3], lambda: np.asarray(x)[:1], lambda: np.asarray(x)[:0],
            lambda: np.zeros((len(x), 0)), lambda: np.zeros((0, 0)), lambda: np.stack([x, x]),
            lambda: np.asarray(x)[..., None], lambda: np.array(np.asarray(x)[0, 0]),
            lambda: np.asarray(x)[:, [0, *range(np.shape(x)[1])]], lambda: np.empty((0,)),
            lambda: np.broadcast_to(np.asarray(x)[:1], np.shape(x)),
        ])())
    elif case == 3:   # non-finite entries
        def nonfinite(x):
            x = np.array(x, dtype=float)
            for _ in range(int(rng.integers(1, 4))):
                x.flat[int(rng.integers(x.size))] = pick([np.nan, np.inf, -np.inf])
            return x
        replace(nonfinite)
    elif case == 4:   # an option value
        options = OPTIONS + ("max_models", "min_inliers", "dim")
        kwargs[pick(list(kwargs) or list(options)) if rng.random() < 0.5 else pick(options)] = \
            hostile_option_value(rng, p)
    elif case == 5:   # the kind or dimension argument
        if p["multiple"] and args:
            args[0] = pick(["Hyperplane", "line", "multiple", "", "hyperplane ", "hyperplane\0",
                            None, 3, b"hyperplane", ["hyperplane"], np.str_("Fundamental"),
                            "subspace", "homography", "fundamental", "h" * 10000, Odd()])
        elif len(args) > 1 and p["model"] == "subspace":
            args[1] = pick([0, -1, p["d"], p["d"] - 1, p["d"] + 1, 1.0, 1.5, np.int32(1),
                            np.uint64(2**64 - 1), True, None, "1", [1], 2**64, float("nan"),
                            np.array(1), np.array([1]), 1 + 0j])
        else:
            kwargs[pick(OPTIONS)] = hostile_option_value(rng, p)
    elif case == 6:   # an option passed by position
        args.append(hostile_option_value(rng, p))
    else:             # hostile numbers in a well-formed array
        def data(x):
            x = np.array(x, dtype=float)
            return pick([lambda: x * 1e300, lambda: x * 1e-300, lambda: x * 1e-310,
                         lambda: np.full_like(x, x.flat[0]), lambda: np.zeros_like(x),
                         lambda: -x, lambda: x + 1e15])()
        replace(data)
    return args, kwargs


def describe(value):
    import numpy as np

    if isinstance(value, np.ndarray):
        return f"ndarray(dtype={value.dtype}, shape={value.shape})"
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


# ------------------------------------------------------------------ the child


def _package_frame(frame):
    import robustfit

    return frame.filename.startswith(os.path.dirname(robustfit.__file__) + os.sep)


def outcome_of(function, args, kwargs):
    """How the call ended: 'ok'; 'error <type> <where> <message>' for an
    error the package documents, where is 'own' (raised by the package's
    checks, or an EstimationError), 'outside' (Python's own binding of the
    arguments: no frame of the package) or 'vague:<why>' (raised by the
    package with a message that does not name the argument or say what was
    given); or 'unclear <type> <message>' for any other exception, and for a
    TypeError or ValueError that the package let through from NumPy or the
    extension rather than raised."""
    import robustfit

    try:
        with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            function(*args, **kwargs)
        return "ok"
    except (TypeError, ValueError, robustfit.EstimationError) as error:
        frames = traceback.extract_tb(error.__traceback__)
        kind = type(error).__name__
        if isinstance(error, robustfit.EstimationError):
            return f"error {kind}:{getattr(error, 'reason', '?')} own {error}"
        if not any(_package_frame(f) for f in frames):
            return f"error {kind} outside {error}"
        last = frames[-1]
        if not (_package_frame(last) and (last.line or "").startswith("raise ")):
            return f"unclear {kind} from {os.path.basename(last.filename)}:{last.lineno}: {error}"
        why = vague(function, str(error))
        return f"error {kind} {'vague:' + why if why else 'own'} {error}"
    except BaseException as error:  # noqa: B902 -- anything else is what is counted
        return f"unclear {type(error).__name__} {error}"


def vague(function, message):
    """Why the message of an error about an argument says too little: '' if it
    names one of the function's parameters and says what was given ("got ...",
    "its entry ... is ..."); a message about an argument that is missing
    ("needs") gives nothing."""
    names = list(inspect.signature(function).parameters) + ["matches"]
    if not re.search(r"\b(" + "|".join(map(re.escape, names)) + r")\b", message):
        return "names-no-argument"
    if not re.search(r"\b(got|is|needs)\b", message):
        return "not-what-was-given"
    return ""


def run_child(name, seed, first, last, limit):
    if limit > 0:
        resource.setrlimit(resource.RLIMIT_AS, (limit * 1024, limit * 1024))
    import robustfit

    function = getattr(robustfit, name)
    out = sys.stdout
    for i in range(first, last + 1):
        out.write(f"@start {i}\n")
        out.flush()
        started = time.monotonic()
        try:
            args, kwargs, kind = make_call(name, seed, i)
        except Exception as error:
            out.write(f"@end {i} {time.monotonic() - started:.4f} hostile fault making the "
                      f"call: {error!r}\n")
            out.flush()
            continue
        started = time.monotonic()
        outcome = " ".join(outcome_of(function, args, kwargs).split())
        out.write(f"@end {i} {time.monotonic() - started:.4f} {kind} {outcome}\n")
        out.flush()


# ----------------------------------------------------------------- the parent


class Tally:
    def __init__(self):
        self.counts = dict.fromkeys(("valid", "edge", "edge_ok", "returned", "documented",
                                     "outside", "hangs", "crashes", "unclear", "refused",
                                     "vague", "faults"), 0)
        self.slowest = 0.0
        self.seconds = 0.0
        self.examples = []
        self.kinds = {}
        self.vague = {}   # kind of message: [count, first call]

    def example(self, what, name, seed, number):
        if len(self.examples) < 10:
            self.examples.append(f"{name} call {number}: {what}  [--make {name} {seed} {number}]")

    def faults(self):
        c = self.counts
        return c["hangs"] + c["crashes"] + c["unclear"] + c["refused"] + c["faults"]

    def lines(self, output, name, seed):
        """Adds a child's call lines; returns the call left open and the last
        call that ended."""
        c = self.counts
        open_call, finished = None, 0
        for line in output.splitlines():
            if line.startswith("@start "):
                open_call = int(line.split()[1])
            elif line.startswith("@end "):
                fields = line.split(" ", 5) + [""] * 2
                number, seconds, kind, outcome, rest = (int(fields[1]), float(fields[2]),
                                                        fields[3], fields[4],
                                                        " ".join(fields[5:]).strip())
                open_call, finished = None, number
                self.slowest = max(self.slowest, seconds)
                c["valid"] += kind == "valid"
                c["edge"] += kind == "edge"
                if seconds > CALL_BOUND:
                    c["hangs"] += 1
                    self.example(f"hang ({seconds:.1f} s)", name, seed, number)
                if outcome == "ok":
                    c["returned"] += 1
                    c["edge_ok"] += kind == "edge"
                elif outcome == "error":
                    c["documented"] += 1
                    error, where, message = (rest.split(" ", 2) + [""])[:3]
                    self.kinds[error] = self.kinds.get(error, 0) + 1
                    if where == "outside":
                        c["outside"] += 1
                    elif where.startswith("vague:"):
                        c["vague"] += 1
                        key = f"{where[6:]} ({error}: {re.sub(r'[0-9]+', 'N', message)})"
                        self.vague.setdefault(key, [0, number])[0] += 1
                    if kind == "valid":
                        c["refused"] += 1
                        self.example(f"valid call refused: {rest}", name, seed, number)
                elif outcome == "unclear":
                    c["unclear"] += 1
                    error = rest.split(" ", 1)[0]
                    self.kinds["!" + error] = self.kinds.get("!" + error, 0) + 1
                    self.example(f"unclear exception: {rest}", name, seed, number)
                else:
                    c["faults"] += 1
                    self.example(f"campaign fault: {outcome} {rest}", name, seed, number)
        return open_call, finished


def run_chunk(name, seed, first, last, limit, bound):
    """Runs calls first ... last of `name` in a child; returns its output, how
    it ended and whether the watchdog killed it."""
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", PYTHONDONTWRITEBYTECODE="1")
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--child", name,
                              str(seed), str(first), str(last), str(limit)],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL, env=env)
    chunks, killed = [], False
    selector = selectors.DefaultSelector()
    selector.register(child.stdout, selectors.EVENT_READ)
    changed = time.monotonic()
    while True:
        if selector.select(timeout=0.5):
            data = os.read(child.stdout.fileno(), 1 << 16)
            if not data:
                break
            chunks.append(data)
            changed = time.monotonic()
        elif not killed and time.monotonic() - changed > bound:
            tail = b"".join(chunks).rsplit(b"\n@", 1)[-1]
            if tail.lstrip(b"@").startswith(b"start "):
                child.kill()
                killed = True
    selector.close()
    child.stdout.close()
    status = child.wait()
    return b"".join(chunks).decode(errors="replace"), status, killed


def campaign(names, calls, seed, jobs, limit, bound):
    """Runs the campaign and prints its table; returns the number of hangs,
    crashes, unclear exceptions, valid calls refused and calls that could
    not be made."""
    print(f"{calls} calls per function, seed {seed}, {jobs} jobs, address space "
          f"{f'{limit} kB' if limit > 0 else 'unlimited'}, hang bound {bound:g} s, "
          f"{sys.executable}", flush=True)
    began = time.monotonic()
    tallies = {name: Tally() for name in names}
    pending = [(name, first, min(first + CHUNK - 1, calls))
               for first in range(1, calls + 1, CHUNK) for name in names]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        running = {}
        while pending or running:
            while pending and len(running) < jobs:
                job = pending.pop(0)
                running[pool.submit(run_chunk, *job[:1], seed, *job[1:], limit, bound)] = \
                    (job, time.monotonic())
            done, _ = concurrent.futures.wait(running, return_when="FIRST_COMPLETED")
            for future in done:
                (name, first, last), started = running.pop(future)
                output, status, killed = future.result()
                t = tallies[name]
                t.seconds += time.monotonic() - started
                open_call, finished = t.lines(output, name, seed)
                if status == 0 and finished == last:
                    continue
                if open_call is not None:
                    if killed:
                        t.counts["hangs"] += 1
                        t.example(f"hang (killed after {bound:g} s)", name, seed, open_call)
                    else:
                        t.counts["crashes"] += 1
                        how = (f"signal {signal.Signals(-status).name}" if status < 0
                               else f"status {status}")
                        t.example(f"crash ({how})", name, seed, open_call)
                    resume = open_call + 1
                elif finished >= first:
                    t.counts["crashes"] += 1
                    t.example(f"crash after the call ended (status {status})", name, seed,
                              finished)
                    resume = finished + 1
                else:
                    sys.exit(f"hostile_campaign: a child ran no call (status {status}):\n"
                             f"{output}")
                if resume <= last:
                    pending.insert(0, (name, resume, last))

    header = ("function", "calls", "valid", "edge", "hangs", "crashes", "unclear",
              "valid refused", "vague", "returned", "documented", "outside", "edge ok",
              "slowest s", "time s")
    print("\n{:<22} {:>6} {:>6} {:>6} {:>6} {:>8} {:>8} {:>14} {:>6}   {:>8} {:>10} {:>8} "
          "{:>8} {:>9} {:>7}".format(*header))
    for name in names:
        t = tallies[name]
        c = t.counts
        print(f"{name:<22} {calls:>6} {c['valid']:>6} {c['edge']:>6} {c['hangs']:>6} "
              f"{c['crashes']:>8} {c['unclear']:>8} {c['refused']:>14} {c['vague']:>6}   "
              f"{c['returned']:>8} {c['documented']:>10} {c['outside']:>8} {c['edge_ok']:>8} "
              f"{t.slowest:>9.3f} {t.seconds:>7.1f}")
    for name in names:
        t = tallies[name]
        kinds = ", ".join(f"{k} {v}" for k, v in sorted(t.kinds.items()))
        print(f"  {name}: exceptions: {kinds}")
        if t.counts["faults"]:
            print(f"  {name}: {t.counts['faults']} calls could not be made (faults of the "
                  f"campaign itself)")
        for example in t.examples:
            print(f"  {example}")
        for what, (count, number) in t.vague.items():
            print(f"  {name}: {count} x vague: {what}  [--make {name} {seed} {number}]")
    print(f"total time {time.monotonic() - began:.1f} s (child time summed per function in "
          f"the last column)")
    return sum(t.faults() for t in tallies.values())


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        run_child(sys.argv[2], *map(int, sys.argv[3:7]))
        return 0
    if len(sys.argv) > 1 and sys.argv[1] in ("--show", "--make"):
        name, seed, number = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
        args, kwargs, kind = make_call(name, seed, number)
        print(f"{kind}: robustfit.{name}(" + ", ".join(
            [describe(a) for a in args] + [f"{k}={describe(v)}" for k, v in kwargs.items()])
            + ")")
        if sys.argv[1] == "--make":
            import robustfit
            print(outcome_of(getattr(robustfit, name), args, kwargs))
        return 0
    parser = argparse.ArgumentParser(description="Hostile-call campaign of the Python "
                                     "estimators (see the module's docstring).")
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--limit", type=int, default=2313216,
                        help="address-space limit of each child in kB, 0 for none")
    parser.add_argument("--bound", type=float, default=60.0,
                        help="seconds after which a call is killed as hung")
    parser.add_argument("--calls", type=int, default=10000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("functions", nargs="*", metavar="function",
                        help="any of " + ", ".join(FUNCTIONS) + " (default all)")
    options = parser.parse_args()
    unknown = set(options.functions) - set(FUNCTIONS)
    if unknown:
        parser.error("no such function: " + ", ".join(sorted(unknown)))
    faults = campaign(options.functions or list(FUNCTIONS), options.calls, options.seed,
                      options.jobs, options.limit, options.bound)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
