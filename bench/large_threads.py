#!/usr/bin/env python3
"""One thread against all cores on large point clouds.

Times fit_hyperplane on n 3-D points, half of them on the plane z = 0 with
Gaussian noise of standard deviation 0.01 and half uniform in the cube
[-1, 1]^3, and fit_multiple("hyperplane", P) on the room scan of
bench/room_scan.py (furniture clutter), each on one thread and on every
thread this process may run on (num_threads=0; cap them with taskset or
ROBUSTFIT_NUM_THREADS). Each call is made once untimed, then R times
alternating between one thread and all; the table gives the medians, their
ratio, and checks that both give the same model and labels.

usage: PYTHONPATH=build/python /usr/bin/python3 bench/large_threads.py
           [--sizes 1000000] [--repeats 3] [--seed 0] [--only plane|room]
"""

import argparse
import os
import statistics
import sys
import time

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "real"))
sys.path.insert(0, here)
import room_scan  # noqa: E402
import scoring  # noqa: E402


def plane_cloud(n, seed):
    """n x 3 points, n / 2 near the plane z = 0, and their labels (1 on the plane)."""
    rng = np.random.default_rng(seed)
    m = n // 2
    on = rng.uniform(-1.0, 1.0, (m, 3))
    on[:, 2] = rng.normal(0.0, 0.01, m)
    off = rng.uniform(-1.0, 1.0, (n - m, 3))
    order = rng.permutation(n)
    labels = np.concatenate([np.ones(m, int), np.zeros(n - m, int)])
    return np.vstack([on, off])[order], labels[order]


def timed(call, threads):
    start = time.perf_counter()
    result = call(threads)
    return time.perf_counter() - start, result


def compare(name, n, call, outcome, repeats):
    call(1)
    call(0)
    one, many = [], []
    for _ in range(repeats):
        t, r1 = timed(call, 1)
        one.append(t)
        t, r0 = timed(call, 0)
        many.append(t)
    same = outcome(r1) == outcome(r0)
    t1, t0 = statistics.median(one), statistics.median(many)
    score = outcome(r1)[-1]
    print(f"{name:10s} {n:8d}  {t1:7.3f}  {t0:7.3f}  {t1 / t0:5.2f}  {'yes' if same else 'NO':>4s}  {score}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sizes", type=int, nargs="+", default=[1000000])
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--only", choices=["plane", "room"], default=None)
    a = ap.parse_args()
    import robustfit
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    cap = os.environ.get("ROBUSTFIT_NUM_THREADS", "")
    print(f"all = {cores} CPUs" + (f", ROBUSTFIT_NUM_THREADS={cap}" if cap else ""))
    print("case       points    1 thr s  all s   ratio  same  misclassification %")
    for n in a.sizes:
        if a.only in (None, "plane"):
            P, truth = plane_cloud(n, a.seed)
            call = lambda t: robustfit.fit_hyperplane(P, seed=a.seed, num_threads=t)  # noqa: E731

            def plane_outcome(fit):
                me = scoring.misclassification_error(np.asarray(fit.inlier_mask, int), truth)
                return (tuple(np.asarray(fit.normal)), float(fit.offset),
                        np.asarray(fit.inlier_mask).tobytes(), f"{100 * me:.2f}")
            compare("plane", n, call, plane_outcome, a.repeats)
        if a.only in (None, "room"):
            P, truth = room_scan.room_scan(n, a.seed)
            call = lambda t: robustfit.fit_multiple("hyperplane", P, seed=a.seed,  # noqa: E731
                                                    num_threads=t)

            def room_outcome(fit):
                labels = np.asarray(fit.labels)
                me = scoring.misclassification_error(labels + 1, truth)
                return (labels.tobytes(), len(fit.models), f"{100 * me:.2f}")
            compare("room", n, call, room_outcome, a.repeats)


if __name__ == "__main__":
    main()
