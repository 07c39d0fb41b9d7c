"""robustFit_mex beside OpenCV's USAC_MAGSAC and a numpy RANSAC, one run.

Draws the line, plane and homography sets of bench/estimators (its
generate.py, same seeds), gives every method the same problem and prints the
median wall time of one call of each, on all the CPUs given and on one, with
the time ratios the speed targets name:

  robustFit_mex     the plug-in under octave-cli, without and with
                    refinement (Epanechnikov kernel, bandwidth 3 x the
                    standard deviation of the true model's residuals over
                    the true inliers' carriers), on D = 500 elemental
                    subsets; threads: all CPUs given, or
                    ROBUSTFIT_NUM_THREADS=1 on the first of them
  numpy RANSAC      the same D subsets, hypotheses built as the plug-in
                    builds them (the SVD of the subset's carriers, centred
                    unless skipCentering: the last singular vector),
                    all D at once in numpy; the best by inlier count
                    (residual below 3 sigma: the distance for lines and
                    planes, the forward transfer error in px for
                    homographies), then a total-least-squares refit on the
                    inliers and reclassification until the set is stable
                    (at most 10 refits)
  USAC_MAGSAC       cv2.findHomography(x1, x2, cv2.USAC_MAGSAC, 3 sigma,
                    maxIters=500, confidence=0.995), homographies only

Carriers: lines and planes, the points (m = d, f = 1, h = d); homographies,
both views Hartley-normalised, the two rows of the linear constraint per
match (m = 9, f = 2, h = 4, skipCentering). Every method runs once to warm
up, then R times; the F1 column (inliers against the truth; for
robustFit_mex its inlierIndices) says whether each estimate is sane, and the
clean column how many of the D subsets hold true inliers alone: with only
one or two, a fit may rest on a single imprecise hypothesis. The
targets compare robustFit_mex on all CPUs with the faster of the peer's two
times (numpy, for one, is slower with many BLAS threads on these sizes).

Usage: /usr/bin/python3 bench/side_by_side.py [--plugins DIR] [--cpus LIST]
           [--repeats R] [--seeds S] [--work DIR]
Needs Debian's python3-numpy and python3-opencv, and octave-cli.
"""
import argparse
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True           # keep the source folders clean
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(HERE, "estimators"))

KINDS = ("line2d", "plane3d", "homography")
SUBSETS = 500
CONFIDENCE = 0.995
MAX_REFITS = 10


# ------------------------------------------------------------------ problems
def hartley(x):
    """Similarity taking the pixel rows x to centroid 0, mean distance sqrt 2."""
    import numpy as np
    centre = x.mean(axis=0)
    s = np.sqrt(2.0) / np.mean(np.linalg.norm(x - centre, axis=1))
    return np.array([[s, 0, -s * centre[0]], [0, s, -s * centre[1]], [0, 0, 1.0]])


def homography_carriers(p, q):
    """9 x 2n carriers of the normalised matches p -> q (homogeneous rows):
    [0, -p, y' p] and [p, 0, -x' p] for each, in that order."""
    import numpy as np
    zero = np.zeros_like(p)
    first = np.c_[zero, -p, q[:, 1:2] * p]
    second = np.c_[p, zero, -q[:, 0:1] * p]
    return np.stack([first, second], axis=1).reshape(-1, 9).T


def problems(seeds):
    """The data sets and what every method is given."""
    import numpy as np
    import dataset
    import generate
    out = []
    for config, kind, n, outlier_fraction in dataset.CONFIGS:
        if kind not in KINDS:
            continue
        for seed in range(1, seeds + 1):
            files = generate.draw(kind, n, outlier_fraction, seed, generate.MASTER_SEED)
            labels = np.asarray(files["labels"]).astype(bool)
            sigma = float(files["sigma"])
            pr = {"name": dataset.set_name(config, seed), "config": config, "kind": kind,
                  "labels": labels, "threshold": dataset.THRESHOLD_SIGMAS * sigma}
            if kind == "homography":
                x1, x2 = files["x1"], files["x2"]
                T1, T2 = hartley(x1), hartley(x2)
                p = np.c_[x1, np.ones(n)] @ T1.T
                q = np.c_[x2, np.ones(n)] @ T2.T
                carriers = homography_carriers(p, q)
                Hn = T2 @ files["H"] @ np.linalg.inv(T1)
                theta = Hn.ravel() / np.linalg.norm(Hn)
                residuals = theta @ carriers[:, np.repeat(labels, 2)]
                pr.update(x1=x1, x2=x2, T1=T1, T2=T2, m=9, f=2, h=4, skip=1)
            else:
                points = files["points"]
                carriers = points.T.copy()
                normal, offset = files["normal"].ravel(), float(np.ravel(files["offset"])[0])
                residuals = points[labels] @ normal - offset
                d = points.shape[1]
                pr.update(points=points, m=d, f=1, h=d, skip=0)
            rng = np.random.default_rng([7, seed, int(round(100 * outlier_fraction)), pr["m"]])
            subsets = np.stack([rng.choice(n, pr["h"], replace=False) for _ in range(SUBSETS)], 1)
            pr.update(carriers=carriers, subsets=subsets,                  # h x D, 0-based
                      bandwidth=3.0 * float(np.std(residuals)),
                      clean=int(labels[subsets].all(axis=0).sum()))
            out.append(pr)
    return out


# ---------------------------------------------------------------- numpy RANSAC
def transfer_errors(H, x1, x2):
    """|x2 - H x1| per match for each of the D x 3 x 3 H (D x n), inf where
    the image goes to infinity."""
    import numpy as np
    q = np.einsum("dij,nj->din", H, np.c_[x1, np.ones(len(x1))])
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        e = np.hypot(q[:, 0] / q[:, 2] - x2[None, :, 0], q[:, 1] / q[:, 2] - x2[None, :, 1])
    return np.where(np.isfinite(e), e, np.inf)


def numpy_ransac(pr):
    """Mask and model (normal, or H in px) of the subset RANSAC."""
    import numpy as np
    S, thr = pr["subsets"], pr["threshold"]
    if pr["kind"] == "homography":
        cols = np.stack([2 * S, 2 * S + 1], axis=1).reshape(-1, S.shape[1])    # 2h x D
        A = pr["carriers"][:, cols].transpose(2, 1, 0)                        # D x 2h x 9
        Hn = np.linalg.svd(A, full_matrices=True)[2][:, -1, :].reshape(-1, 3, 3)
        H = np.linalg.inv(pr["T2"])[None] @ Hn @ pr["T1"][None]

        def errors(models):
            return transfer_errors(models, pr["x1"], pr["x2"])

        def refit(mask):
            rows = pr["carriers"][:, np.repeat(mask, 2)].T
            Hn = np.linalg.svd(rows, full_matrices=False)[2][-1].reshape(3, 3)
            return (np.linalg.inv(pr["T2"]) @ Hn @ pr["T1"])[None]
        models = H
    else:
        X = pr["points"]
        G = X[S.T]                                                            # D x h x d
        c = G.mean(axis=1, keepdims=True)
        normals = np.linalg.svd(G - c, full_matrices=True)[2][:, -1, :]        # D x d
        offsets = np.einsum("dm,dm->d", normals, c[:, 0, :])
        models = (normals, offsets)

        def errors(models):
            return np.abs(models[0] @ X.T - models[1][:, None])

        def refit(mask):
            centre = X[mask].mean(axis=0)
            normal = np.linalg.svd(X[mask] - centre, full_matrices=False)[2][-1]
            return normal[None], np.array([normal @ centre])
    E = errors(models)
    best = int(np.argmax((E < thr).sum(axis=1)))
    mask = E[best] < thr
    model = H[best:best + 1] if pr["kind"] == "homography" else (models[0][best:best + 1],)
    for _ in range(MAX_REFITS):
        if mask.sum() < pr["h"]:
            break
        model = refit(mask)
        new = errors(model)[0] < thr
        if np.array_equal(new, mask):
            break
        mask = new
    return mask, model[0]


def magsac(pr):
    import cv2
    import numpy as np
    H, mask = cv2.findHomography(pr["x1"], pr["x2"], cv2.USAC_MAGSAC, pr["threshold"],
                                 maxIters=SUBSETS, confidence=CONFIDENCE)
    return (np.zeros(len(pr["labels"]), bool) if mask is None else mask.ravel().astype(bool)), H


def f1(mask, labels):
    hits = int((mask & labels).sum())
    if hits == 0:
        return 0.0
    p, r = hits / int(mask.sum()), hits / int(labels.sum())
    return 2 * p * r / (p + r)


def timed(run, pr, repeats):
    run(pr)
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        mask, _ = run(pr)
        times.append(time.perf_counter() - t0)
    return sorted(times)[len(times) // 2], f1(mask, pr["labels"])


def peers_child(args):
    """Runs in a child process whose thread variables were set before numpy
    was imported; prints its results as JSON."""
    import cv2
    cv2.setNumThreads(args.threads)
    results = {}
    for pr in problems(args.seeds):
        row = {"numpy": timed(numpy_ransac, pr, args.repeats)}
        if pr["kind"] == "homography":
            row["magsac"] = timed(magsac, pr, args.repeats)
        results[pr["name"]] = row
    print(json.dumps(results))


# ------------------------------------------------------------------- drivers
def cpu_list(text):
    cpus = []
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus += list(range(int(lo), int(hi or lo) + 1))
    return cpus


def default_cpus():
    # Leave CPUs 0 and 1 to the rest of the machine where there are more.
    cpus = sorted(os.sched_getaffinity(0))
    rest = [c for c in cpus if c > 1]
    return rest if len(rest) >= 2 else cpus


def run_peers(args, cpus, threads):
    env = dict(os.environ, OPENBLAS_NUM_THREADS=str(threads), OMP_NUM_THREADS=str(threads),
               PYTHONDONTWRITEBYTECODE="1")
    cmd = ["taskset", "-c", ",".join(map(str, cpus)), sys.executable, os.path.abspath(__file__),
           "--peers-child", "--threads", str(threads), "--seeds", str(args.seeds),
           "--repeats", str(args.repeats)]
    out = subprocess.run(cmd, env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def write_problems(work, probs):
    import numpy as np
    names = []
    for pr in probs:
        folder = os.path.join(work, pr["name"])
        os.makedirs(folder, exist_ok=True)
        np.savetxt(os.path.join(folder, "carriers.txt"), pr["carriers"], fmt="%.17g")
        np.savetxt(os.path.join(folder, "subsets.txt"), pr["subsets"] + 1, fmt="%d")
        np.savetxt(os.path.join(folder, "params.txt"),
                   [[pr["m"], 1, pr["f"], pr["h"], pr["skip"], pr["bandwidth"]]], fmt="%.17g")
        names.append(pr["name"])
    with open(os.path.join(work, "index.txt"), "w") as fh:
        fh.write("\n".join(names) + "\n")


def run_ours(args, work, probs, cpus, threads):
    import numpy as np
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    if threads == 1:
        env["ROBUSTFIT_NUM_THREADS"] = "1"
    else:
        env.pop("ROBUSTFIT_NUM_THREADS", None)
    cmd = ["taskset", "-c", ",".join(map(str, cpus)), "octave-cli", "--no-gui", "--norc",
           "--no-history", "--eval",
           "addpath('%s'); addpath('%s'); side_by_side('%s', %d)"
           % (args.plugins, HERE, work, args.repeats)]
    log = os.path.join(work, "octave_%d.log" % threads)
    with open(log, "w") as fh:
        done = subprocess.run(cmd, env=env, stdout=fh, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        sys.exit("side_by_side.py: octave-cli failed, see %s" % log)
    results = {}
    for pr in probs:
        folder = os.path.join(work, pr["name"])
        row = {}
        for refine in (0, 1):
            times = np.loadtxt(os.path.join(folder, "times_%d.txt" % refine), ndmin=1)
            inliers = np.loadtxt(os.path.join(folder, "inliers_%d.txt" % refine), ndmin=1)
            mask = np.zeros(len(pr["labels"]), bool)
            mask[inliers.astype(int) - 1] = True
            row["plain" if refine == 0 else "refine"] = (float(np.median(times)),
                                                          f1(mask, pr["labels"]))
        results[pr["name"]] = row
    return results


def machine_facts(cpus, plugins):
    import cv2
    import numpy as np
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as fh:
            model = re.search(r"model name\s*:\s*(.*)", fh.read()).group(1).strip()
    except (OSError, AttributeError):
        pass
    octave = subprocess.run(["octave-cli", "--version"], capture_output=True,
                            text=True).stdout.splitlines()[0]
    return ("machine: %s, %d CPUs, runs on CPUs %s (all-CPU rows: %d threads; one-CPU rows: "
            "CPU %d); Linux %s\nsoftware: %s, numpy %s, OpenCV %s, python %s; plug-ins %s"
            % (model, os.cpu_count(), ",".join(map(str, cpus)), len(cpus), cpus[0],
               platform.release(), octave, np.__version__, cv2.__version__,
               platform.python_version(), plugins))


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--plugins", default=os.path.join(REPO, "build", "mex"),
                    help="folder of the plug-ins (default build/mex)")
    ap.add_argument("--cpus", help="CPUs to run on, e.g. 2-14 (default: all but 0 and 1)")
    ap.add_argument("--repeats", type=int, default=7, help="timed calls per method (default 7)")
    ap.add_argument("--seeds", type=int, default=3, help="draws per configuration (default 3)")
    ap.add_argument("--work", help="folder for the problems and Octave's output "
                                   "(default: a temporary one, removed afterwards)")
    ap.add_argument("--peers-child", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--threads", type=int, default=1, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.peers_child:
        return peers_child(args)
    try:
        import cv2  # noqa: F401
        import numpy  # noqa: F401
    except ImportError as missing:
        sys.exit("side_by_side.py: %s; run it with Debian's /usr/bin/python3 and "
                 "apt-get install python3-numpy python3-opencv" % missing)
    if shutil.which("octave-cli") is None:
        sys.exit("side_by_side.py: needs octave-cli (apt-get install octave)")
    args.plugins = os.path.abspath(args.plugins)
    if not os.path.exists(os.path.join(args.plugins, "robustFit_mex.mex")):
        sys.exit("side_by_side.py: no robustFit_mex.mex in %s (--plugins)" % args.plugins)
    cpus = cpu_list(args.cpus) if args.cpus else default_cpus()

    probs = problems(args.seeds)
    work = args.work or tempfile.mkdtemp(prefix="side_by_side_")
    os.makedirs(work, exist_ok=True)
    write_problems(work, probs)
    results = {}
    for label, use, threads in (("all", cpus, len(cpus)), ("one", cpus[:1], 1)):
        ours = run_ours(args, work, probs, use, threads)
        peers = run_peers(args, use, threads)
        results[label] = {name: dict(ours[name], **peers[name]) for name in ours}
    if not args.work:
        shutil.rmtree(work)

    print("Side by side, %s; %d subsets, median of %d timed calls after one warm-up"
          % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), SUBSETS, args.repeats))
    print(machine_facts(cpus, args.plugins))
    methods = [("plain", "robustFit"), ("refine", "robustFit+refine"), ("numpy", "numpy RANSAC"),
               ("magsac", "USAC_MAGSAC")]
    for label in ("all", "one"):
        print("\n%s: time per call in ms (F1)" % ("all CPUs given" if label == "all" else "one CPU"))
        print("%-18s%6s" % ("set", "clean") + "".join("%22s" % title for _, title in methods) +
              "%12s%12s" % ("ours/ref", "refine/ref"))
        for pr in probs:
            row = results[label][pr["name"]]
            cells = ""
            for key, _ in methods:
                cells += ("%14.2f (%5.3f)" % (1e3 * row[key][0], row[key][1]) if key in row
                          else "%22s" % "-")
            ref = row["magsac" if "magsac" in row else "numpy"][0]
            print("%-18s%6d%s%12.3f%12.3f" % (pr["name"], pr["clean"], cells,
                                              row["plain"][0] / ref, row["refine"][0] / ref))
    print("\n(clean: subsets of true inliers alone among the %d; ours/ref, refine/ref:\n"
          " robustFit_mex without and with refinement over USAC_MAGSAC for homographies,\n"
          " over the numpy RANSAC otherwise, in the same configuration)" % SUBSETS)

    print("\ntargets: robustFit_mex on all CPUs given / the peer's faster time of the two runs")
    verdict = lambda ok: "met" if ok else "NOT MET"
    for pr in probs:
        row = results["all"][pr["name"]]
        fastest = lambda key: min(results[label][pr["name"]][key][0] for label in ("all", "one"))
        if pr["config"] == "homography_o70":
            for key, goal in (("refine", 10.0), ("plain", 2.0)):
                ratio = row[key][0] / fastest("magsac")
                print("  %s %-16s / USAC_MAGSAC  = %7.3f (target <= %g): %s"
                      % (pr["name"], "robustFit+refine" if key == "refine" else "robustFit",
                         ratio, goal, verdict(ratio <= goal)))
        elif pr["kind"] in ("line2d", "plane3d"):
            for key in ("plain", "refine"):
                ratio = row[key][0] / fastest("numpy")
                print("  %s %-16s / numpy RANSAC = %7.3f (target < 1): %s"
                      % (pr["name"], "robustFit+refine" if key == "refine" else "robustFit",
                         ratio, verdict(ratio < 1.0)))


if __name__ == "__main__":
    sys.exit(main())
