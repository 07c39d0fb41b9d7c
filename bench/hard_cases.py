#!/usr/bin/env python3
"""Hard cases for the estimators' failure test and scale, beside OpenCV.

Prints, per case, how often our estimators find the model, how often they
signal a failure (robustfit.EstimationError), how often they fail silently,
and the same for cv2.USAC_MAGSAC at 3 px where a peer applies:

  clutter     uniform random matches (n = 100 ... 2000) and uniform point
              clouds: every draw should be signalled
  outliers    homographies among 75-90 % uniform outliers, n = 1000, in a
              640 px square, with 1 px and 0.1 px noise
  duplicated  a real pair's matches, alone and with every match repeated
              (needs --scenes DIR in the format of bench/real), and small
              sets of 40-60 of its matches
  band        a homography's matches (0.5 px noise) among wrong matches of which
              some lie within a band of 3-60 px about it, the rest uniform,
              n = 220, alone and with every match twice: the tight structure,
              not the band, is the model
  degenerate  all matches at one place, all on one line: signalled, no crash
  seeds       the real single-structure problems (--scenes DIR) with seeds
              0 ... S-1: how much the hard ones depend on the subsets drawn
  accurate    SIFT matches between scikit-image's astronaut and a copy warped
              by a known homography, with 0 ... 5000 matches uniform over the
              image added (needs OpenCV and scikit-image)

usage: PYTHONPATH=build/python /usr/bin/python3 bench/hard_cases.py
           [--draws D] [--only CASE] [--scenes DIR] [--seeds S]
"""

import argparse
import os
import sys
import time

import numpy as np

import robustfit

try:
    import cv2
    cv2.setNumThreads(1)
except ImportError:  # the peer's columns are left out
    cv2 = None

SIDE = 640.0


def call(fn, *args, **kwargs):
    """(result, signalled reason or None, seconds)."""
    t0 = time.perf_counter()
    try:
        r = fn(*args, num_threads=1, **kwargs)
        return r, None, time.perf_counter() - t0
    except robustfit.EstimationError as e:
        return None, getattr(e, "reason", "error"), time.perf_counter() - t0


def random_homography(rng, side=SIDE, shift=0.15):
    src = np.array([[0, 0], [side, 0], [side, side], [0, side]], float)
    dst = src + rng.uniform(-shift * side, shift * side, src.shape)
    A = []
    for (x, y), (u, v) in zip(src, dst):
        A.append([-x, -y, -1, 0, 0, 0, u * x, u * y, u])
        A.append([0, 0, 0, -x, -y, -1, v * x, v * y, v])
    H = np.linalg.svd(np.array(A))[2][-1].reshape(3, 3)
    return H / H[2, 2]


def apply(H, x):
    p = np.c_[x, np.ones(len(x))] @ H.T
    return p[:, :2] / p[:, 2:]


def corner_error(H, Htrue, side=SIDE):
    c = np.array([[0, 0], [side, 0], [side, side], [0, side]], float)
    return float(np.max(np.linalg.norm(apply(H, c) - apply(Htrue, c), axis=1)))


def f1(mask, truth):
    tp = np.sum(mask & truth)
    return 0.0 if tp == 0 else 2.0 * tp / (mask.sum() + truth.sum())


def clutter(draws):
    print("clutter: uniform random data; every draw should be signalled")
    print("| data | n | draws | signalled | ours: median inliers when not | "
          "USAC_MAGSAC: draws with >= 10 inliers |")
    print("|---|---|---|---|---|---|")
    for kind in ("homography", "fundamental", "line", "plane"):
        for n in (100, 300, 1000, 2000):
            rng = np.random.default_rng(1000 + n)
            signalled, inliers, peer = 0, [], 0
            for _ in range(draws):
                if kind in ("homography", "fundamental"):
                    x1 = rng.uniform(0, SIDE, (n, 2))
                    x2 = rng.uniform(0, SIDE, (n, 2))
                    fn = (robustfit.estimate_homography if kind == "homography"
                          else robustfit.estimate_fundamental)
                    r, why, _ = call(fn, x1, x2)
                    if cv2 is not None:
                        if kind == "homography":
                            _, m = cv2.findHomography(x1, x2, cv2.USAC_MAGSAC, 3.0)
                        else:
                            _, m = cv2.findFundamentalMat(x1, x2, cv2.USAC_MAGSAC, 3.0)
                        peer += m is not None and int(m.sum()) >= 10
                else:
                    d = 2 if kind == "line" else 3
                    r, why, _ = call(robustfit.fit_hyperplane, rng.uniform(0, 1, (n, d)))
                if why is not None:
                    signalled += 1
                else:
                    inliers.append(int(r.inlier_mask.sum()))
            med = f"{np.median(inliers):.0f}" if inliers else "-"
            pc = f"{peer}" if kind in ("homography", "fundamental") and cv2 else "-"
            print(f"| {kind} | {n} | {draws} | {signalled} | {med} | {pc} |")
            sys.stdout.flush()


def outliers(draws):
    print("\noutliers: homographies, n = 1000 in a 640 px square; success = corners within 5 px "
          "(noise 1 px) or 1 px (noise 0.1 px)")
    print("| outliers | noise [px] | draws | ours: found | signalled | silent failures | "
          "median scale [px] | median ms | USAC_MAGSAC 3 px: found | median ms |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    n = 1000
    for noise in (1.0, 0.1):
        tolerance = 5.0 if noise >= 1.0 else 1.0
        for share in (0.75, 0.80, 0.85, 0.90):
            rng = np.random.default_rng(int(share * 100) + int(noise * 10) * 7)
            found = signalled = silent = peer = 0
            scales, ours_t, peer_t = [], [], []
            for _ in range(draws):
                H = random_homography(rng)
                m = int(round(n * (1.0 - share)))
                x1 = rng.uniform(0, SIDE, (n, 2))
                x2 = apply(H, x1) + noise * rng.standard_normal((n, 2))
                x2[m:] = rng.uniform(0, SIDE, (n - m, 2))
                r, why, t = call(robustfit.estimate_homography, x1, x2)
                ours_t.append(t)
                if why is not None:
                    signalled += 1
                elif corner_error(r.H, H) <= tolerance:
                    found += 1
                    scales.append(r.info.scale)
                else:
                    silent += 1
                if cv2 is not None:
                    t0 = time.perf_counter()
                    Hc, _ = cv2.findHomography(x1, x2, cv2.USAC_MAGSAC, 3.0)
                    peer_t.append(time.perf_counter() - t0)
                    peer += Hc is not None and corner_error(Hc, H) <= tolerance
            sc = f"{np.median(scales):.3g}" if scales else "-"
            pc = (f"{peer} | {1e3 * np.median(peer_t):.2f}" if cv2 is not None else "- | -")
            print(f"| {share:.0%} | {noise} | {draws} | {found} | {signalled} | {silent} | {sc} | "
                  f"{1e3 * np.median(ours_t):.1f} | {pc} |")
            sys.stdout.flush()


def band(draws):
    print("\nband: a homography's matches (0.5 px noise) among wrong ones, some within a band "
          "of 3-R px about it, the rest uniform; n = 220 in a 640 px square; found = F1 >= 0.9")
    print("| inliers | in the band | R [px] | draws | ours: found | twice: found | signalled | "
          "USAC_MAGSAC 3 px: found |")
    print("|---|---|---|---|---|---|---|---|")
    n = 220
    for inliers, near, radius in ((30, 30, 40.0), (22, 25, 40.0), (20, 30, 60.0), (18, 20, 40.0)):
        rng = np.random.default_rng(inliers * 1000 + near)
        found = twice = signalled = peer = 0
        for _ in range(draws):
            H = random_homography(rng)
            x1 = rng.uniform(0, SIDE, (n, 2))
            x2 = apply(H, x1)
            x2[:inliers] += 0.5 * rng.standard_normal((inliers, 2))
            angle = rng.uniform(0, 2 * np.pi, near)
            r = rng.uniform(3.0, radius, near)
            x2[inliers:inliers + near] += np.c_[np.cos(angle), np.sin(angle)] * r[:, None]
            x2[inliers + near:] = rng.uniform(0, SIDE, (n - inliers - near, 2))
            truth = np.arange(n) < inliers
            res, why, _ = call(robustfit.estimate_homography, x1, x2)
            signalled += why is not None
            found += why is None and f1(res.inlier_mask, truth) >= 0.9
            res, why, _ = call(robustfit.estimate_homography, np.vstack([x1, x1]),
                               np.vstack([x2, x2]))
            twice += why is None and f1(res.inlier_mask, np.r_[truth, truth]) >= 0.9
            if cv2 is not None:
                _, m = cv2.findHomography(x1, x2, cv2.USAC_MAGSAC, 3.0)
                peer += m is not None and f1(m.ravel() > 0, truth) >= 0.9
        pc = f"{peer}" if cv2 is not None else "-"
        print(f"| {inliers} | {near} | {radius:.0f} | {draws} | {found} | {twice} | {signalled} | "
              f"{pc} |")
        sys.stdout.flush()


def read_scene(folder, name):
    d = np.loadtxt(os.path.join(folder, name + ".txt"))
    return d[:, 0:2], d[:, 2:4], d[:, 5].astype(int)


def duplicated(folder):
    print("\nduplicated: a real structure with the gross outliers, alone, with every match "
          "twice, and small sets of it")
    if folder is None:
        print("(needs --scenes DIR)")
        return
    index = [l.split("\t") for l in open(os.path.join(folder, "index.tsv")).read().split("\n")[1:]
             if l.strip()]
    print("| problem | matches | variant | F1 | inliers | scale [px] | threshold [px] | "
          "signalled |")
    print("|---|---|---|---|---|---|---|---|")
    rng = np.random.default_rng(7)
    for row in index:
        scene, kind = row[0], row[1]
        x1, x2, label = read_scene(folder, scene)
        fn = robustfit.estimate_homography if kind == "homography" else \
            robustfit.estimate_fundamental
        keep = label <= 1
        a, b, truth = x1[keep], x2[keep], label[keep] == 1
        small = rng.choice(len(a), size=min(len(a), int(rng.integers(40, 61))), replace=False)
        variants = [("alone", a, b, truth), ("twice", np.r_[a, a], np.r_[b, b], np.r_[truth, truth]),
                    ("small", a[small], b[small], truth[small]),
                    ("small twice", np.r_[a[small], a[small]], np.r_[b[small], b[small]],
                     np.r_[truth[small], truth[small]])]
        for name, p, q, t in variants:
            r, why, _ = call(fn, p, q)
            if why is not None:
                print(f"| {scene}#1 | {len(p)} | {name} | 0 | - | - | - | {why} |")
            else:
                print(f"| {scene}#1 | {len(p)} | {name} | {f1(r.inlier_mask, t):.3f} | "
                      f"{int(r.inlier_mask.sum())} | {r.info.scale:.3g} | {r.info.threshold:.3g} | "
                      f"no |")
        sys.stdout.flush()


def degenerate():
    print("\ndegenerate: every call should be signalled (an error with a reason), "
          "never a crash or a NaN model")
    rng = np.random.default_rng(3)
    t = rng.uniform(0, SIDE, 200)
    cases = [
        ("matches all at one place, H", robustfit.estimate_homography,
         (np.tile([100.0, 200.0], (200, 1)), np.tile([300.0, 50.0], (200, 1)))),
        ("matches all at one place, F", robustfit.estimate_fundamental,
         (np.tile([100.0, 200.0], (200, 1)), np.tile([300.0, 50.0], (200, 1)))),
        ("matches all on one line, H", robustfit.estimate_homography,
         (np.c_[t, 0.5 * t + 3], np.c_[0.8 * t + 10, 0.2 * t + 40])),
        ("matches all on one line, F", robustfit.estimate_fundamental,
         (np.c_[t, 0.5 * t + 3], np.c_[0.8 * t + 10, 0.2 * t + 40])),
        ("points all at one place, plane", robustfit.fit_hyperplane,
         (np.tile([1.0, 2.0, 3.0], (200, 1)),)),
        ("points all on one line, plane", robustfit.fit_hyperplane,
         (np.c_[t, 2 * t, 3 - t],)),
    ]
    print("| case | result |")
    print("|---|---|")
    for name, fn, args in cases:
        r, why, _ = call(fn, *args)
        if why is not None:
            print(f"| {name} | signalled ({why}) |")
        else:
            model = r[0]
            bad = not np.all(np.isfinite(np.asarray(model, float)))
            print(f"| {name} | NOT signalled: {int(r.inlier_mask.sum())} inliers"
                  f"{', NaN model' if bad else ''} |")


def seeds(folder, count):
    print(f"\nseeds: every real structure with the gross outliers, seeds 0 ... {count - 1}")
    if folder is None:
        print("(needs --scenes DIR)")
        return
    index = [l.split("\t") for l in open(os.path.join(folder, "index.tsv")).read().split("\n")[1:]
             if l.strip()]
    print("| kind | problems | mean F1 over seeds | runs signalled | runs with F1 < 0.5, silent | "
          "problems with some run below 0.8 |")
    print("|---|---|---|---|---|---|")
    for kind in ("homography", "fundamental"):
        fn = robustfit.estimate_homography if kind == "homography" else \
            robustfit.estimate_fundamental
        means, signalled, silent, shaky = [], 0, 0, []
        for row in index:
            if row[1] != kind:
                continue
            x1, x2, label = read_scene(folder, row[0])
            for j in range(1, label.max() + 1):
                keep = (label == 0) | (label == j)
                truth = label[keep] == j
                scores = []
                for seed in range(count):
                    r, why, _ = call(fn, x1[keep], x2[keep], seed=seed)
                    if why is not None:
                        signalled += 1
                        scores.append(0.0)
                    else:
                        scores.append(f1(r.inlier_mask, truth))
                        silent += scores[-1] < 0.5
                means.append(np.mean(scores))
                if min(scores) < 0.8:
                    shaky.append(f"{row[0]}#{j} " + "/".join(f"{v:.2f}" for v in scores))
        print(f"| {kind} | {len(means)} | {np.mean(means):.3f} | {signalled} | {silent} | "
              f"{'; '.join(shaky) or '-'} |")
        sys.stdout.flush()


def accurate():
    print("\naccurate: SIFT matches of scikit-image's astronaut and a copy warped by a known H, "
          "with uniform matches added; error = largest corner error [px]")
    try:
        import skimage.data  # noqa: F401  (the check: easy_pair needs it)
    except ImportError:
        print("(needs scikit-image)")
        return
    if cv2 is None:
        print("(needs OpenCV)")
        return
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import easy_pair  # the same matches, as a scene folder for the C++ driver
    x1, x2, _, side = easy_pair.matches()
    H = easy_pair.H_TRUE
    print(f"{len(x1)} SIFT matches")
    print("| added | outliers | ours: error | scale [px] | signalled | USAC_MAGSAC 3 px: error |")
    print("|---|---|---|---|---|---|")
    rng = np.random.default_rng(11)
    for added in (0, 1000, 2000, 3000, 5000):
        a = np.r_[x1, rng.uniform(0, side, (added, 2))]
        b = np.r_[x2, rng.uniform(0, side, (added, 2))]
        r, why, _ = call(robustfit.estimate_homography, a, b)
        Hc, _ = cv2.findHomography(a, b, cv2.USAC_MAGSAC, 3.0)
        ours = "-" if why is not None else f"{corner_error(r.H, H, side):.2f}"
        scale = "-" if why is not None else f"{r.info.scale:.3g}"
        peer = "-" if Hc is None else f"{corner_error(Hc, H, side):.2f}"
        share = added / (added + len(x1))
        print(f"| {added} | {share:.0%} | {ours} | {scale} | {why or 'no'} | {peer} |")
        sys.stdout.flush()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--draws", type=int, default=100, help="draws of clutter (default 100)")
    p.add_argument("--outlier-draws", type=int, default=20)
    p.add_argument("--only", choices=("clutter", "outliers", "band", "duplicated", "degenerate",
                                      "seeds", "accurate"))
    p.add_argument("--seeds", type=int, default=5, help="seeds of the seeds case (default 5)")
    p.add_argument("--scenes", help="folder of labelled scenes (index.tsv, <scene>.txt)")
    a = p.parse_args()
    if a.only in (None, "clutter"):
        clutter(a.draws)
    if a.only in (None, "outliers"):
        outliers(a.outlier_draws)
    if a.only in (None, "band"):
        band(a.outlier_draws)
    if a.only in (None, "duplicated"):
        duplicated(a.scenes)
    if a.only in (None, "degenerate"):
        degenerate()
    if a.only in (None, "seeds"):
        seeds(a.scenes, a.seeds)
    if a.only in (None, "accurate"):
        accurate()


if __name__ == "__main__":
    main()
