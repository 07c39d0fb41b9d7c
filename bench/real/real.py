"""Real-scene benchmark: labelled two-view matches, our estimators beside OpenCV.

  real.py prep SCENES OUT [--multi]      list the problems (OUT/problems.tsv)
                                         and write each one's matches for
                                         run_ours.m (OUT/input/<stem>.txt)
  real.py peers SCENES OUT [--multi] [--repeats R]
                                         run OpenCV, write OUT/peers.tsv
  real.py report SCENES OUT [--multi]    score ours (OUT/ours.tsv) and the
                                         peers, print the tables, write
                                         OUT/single.tsv, OUT/multi.tsv and
                                         OUT/table.txt
  real.py versions                       the versions of the Python side

SCENES holds index.tsv (tab-separated, with at least the columns scene and
kind, homography or fundamental) and one <scene>.txt per scene: a match a
line, x1 y1 x2 y2 distance label, label 0 for a gross outlier and j >= 1 for
structure j. Each structure j with the gross outliers is one
single-structure problem, scene#j; with --multi each whole scene is also a
multi-structure problem. run.sh runs the steps in order.

Peers (one thread, cv2.setRNGSeed(0) before every call): findHomography /
findFundamentalMat with USAC_MAGSAC, USAC_ACCURATE, USAC_DEFAULT and RANSAC
at their default parameters and threshold, 3 px, and for F also at 1 px;
for several structures, USAC_MAGSAC at 3 px applied one structure after
another (fit, label its inliers, remove them; again while it finds at
least 10 inliers, at most 10 structures). Each call runs once to warm up,
then R times; a time is the median of the R calls, timed around the call.
The scores are those of scoring.py.

PyPI peers (single structure; those of bench/pypi_peers.py that import in
the Python that runs this, see bench/peers_venv.sh; a missing one is
skipped, and says so): PoseLib, pycolmap, pymagsac (MAGSAC++) and
pydegensac, at their default options and threshold, and at OpenCV's
thresholds above where their default differs; seed 0 (pymagsac takes
none); pymagsac gets the image size from index.tsv (columns width and
height) or, without them, the extent of the points.
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import argparse
import sys
import time

import numpy as np

from scoring import inlier_scores, misclassification_error

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pypi_peers  # noqa: E402

KINDS = ("homography", "fundamental")
CV_METHODS = ("USAC_MAGSAC", "USAC_ACCURATE", "USAC_DEFAULT", "RANSAC")
THRESHOLDS = {"homography": (3.0,), "fundamental": (3.0, 1.0)}
SEQ_METHOD, SEQ_THRESHOLD, SEQ_MIN_INLIERS, SEQ_MAX_MODELS = "USAC_MAGSAC", 3.0, 10, 10
MIN_MATCHES = {"homography": 4, "fundamental": 8}
OURS = "ours"
OURS_ALL = "ours, all cores"
# The peer whose median time the others' are divided by, per task.
REFERENCE = {"single": "USAC_MAGSAC 3px", "multi": "seq. USAC_MAGSAC 3px"}
SEQ_NAME = "seq. USAC_MAGSAC 3px"
LOW_F1 = 0.5


# ------------------------------------------------------------------ problems
def read_tsv(path):
    with open(path) as fh:
        keys = fh.readline().rstrip("\n").split("\t")
        return [dict(zip(keys, line.rstrip("\n").split("\t"))) for line in fh if line.strip()]


def read_scenes(folder):
    """[(scene, kind, matches n x 5, labels, image size (w, h) or None)] in
    the order of index.tsv."""
    index = os.path.join(folder, "index.tsv")
    if not os.path.isfile(index):
        sys.exit("real.py: %s has no index.tsv (columns scene, kind, ...)" % folder)
    scenes = []
    for row in read_tsv(index):
        if row.get("kind") not in KINDS:
            sys.exit("real.py: index.tsv: scene %s has kind %r, not one of %s"
                     % (row.get("scene"), row.get("kind"), ", ".join(KINDS)))
        D = np.loadtxt(os.path.join(folder, row["scene"] + ".txt"), comments="#", ndmin=2)
        if D.shape[1] != 6:
            sys.exit("real.py: %s.txt has %d columns, not 6 (x1 y1 x2 y2 distance label)"
                     % (row["scene"], D.shape[1]))
        size = ((float(row["width"]), float(row["height"]))
                if row.get("width") and row.get("height") else None)
        scenes.append((row["scene"], row["kind"], D[:, :5], D[:, 5].astype(int), size))
    return scenes


def problems(folder, multi):
    """Every problem: id, stem (file name), task, kind, scene, matches (n x 5)
    and truth (boolean for single, labels 0..J for multi)."""
    out = []
    for scene, kind, X, labels, size in read_scenes(folder):
        for j in range(1, labels.max() + 1):
            keep = (labels == j) | (labels == 0)
            out.append(dict(id="%s#%d" % (scene, j), stem="single-%s-%d" % (scene, j),
                            task="single", kind=kind, scene=scene, X=X[keep],
                            truth=labels[keep] == j, size=size))
        if multi:
            out.append(dict(id=scene, stem="multi-" + scene, task="multi", kind=kind,
                            scene=scene, X=X, truth=labels))
    return out


def prep(folder, out, multi):
    os.makedirs(os.path.join(out, "input"), exist_ok=True)
    probs = problems(folder, multi)
    with open(os.path.join(out, "problems.tsv"), "w") as fh:
        fh.write("id\tstem\ttask\tkind\tn\n")
        for p in probs:
            fh.write("%s\t%s\t%s\t%s\t%d\n" % (p["id"], p["stem"], p["task"], p["kind"], len(p["X"])))
            np.savetxt(os.path.join(out, "input", p["stem"] + ".txt"), p["X"], fmt="%.17g")
    print("prep: %d problems from %s" % (len(probs), folder))


# --------------------------------------------------------------------- peers
def cv_fit(cv2, kind, X, method, threshold):
    """Inlier mask of one OpenCV call (all False when it finds no model)."""
    cv2.setRNGSeed(0)
    x1 = np.ascontiguousarray(X[:, 0:2], np.float64)
    x2 = np.ascontiguousarray(X[:, 2:4], np.float64)
    if kind == "homography":
        M, mask = cv2.findHomography(x1, x2, getattr(cv2, method), threshold)
    else:
        flag = cv2.FM_RANSAC if method == "RANSAC" else getattr(cv2, method)
        M, mask = cv2.findFundamentalMat(x1, x2, flag, threshold)
    if M is None or mask is None:
        return np.zeros(len(X), bool)
    return mask.ravel() > 0


def sequential(cv2, kind, X):
    """Labels 0..J from fitting one structure after another."""
    labels = np.zeros(len(X), int)
    rest = np.arange(len(X))
    for j in range(1, SEQ_MAX_MODELS + 1):
        if len(rest) < max(SEQ_MIN_INLIERS, MIN_MATCHES[kind]):
            break
        mask = cv_fit(cv2, kind, X[rest], SEQ_METHOD, SEQ_THRESHOLD)
        if mask.sum() < SEQ_MIN_INLIERS:
            break
        labels[rest[mask]] = j
        rest = rest[~mask]
    return labels


PYPI_LABELS = {"poselib": "PoseLib", "pycolmap": "pycolmap", "pymagsac": "pymagsac++",
               "pydegensac": "pydegensac"}


def pypi_runs(kind, X, size):
    """(name, fn) per PyPI peer and threshold: the default, then OpenCV's
    thresholds that differ from it."""
    x1, x2 = X[:, 0:2], X[:, 2:4]
    if size is None:
        size = tuple(np.maximum(X[:, 0:2].max(axis=0), X[:, 2:4].max(axis=0)) + 1.0)
    runs = []
    for package in pypi_peers.available(tuple(PYPI_LABELS)):
        default = pypi_peers.default_threshold(package, kind)
        for t in (None,) + tuple(t for t in THRESHOLDS[kind] if t != default):
            name = "%s %gpx%s" % (PYPI_LABELS[package], default if t is None else t,
                                  " (default)" if t is None else "")
            runs.append((name, lambda p=package, t=t: pypi_peers.two_view(
                p, kind, x1, x2, t, 0, size)[0].astype(int)))
    return runs


def timed(fn, repeats):
    """Result of the first timed call, median time, whether all calls agreed."""
    fn()                                        # warm-up
    first, same, times = None, True, []
    for _ in range(repeats):
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
        if first is None:
            first = result
        elif not np.array_equal(result, first):
            same = False
    return first, float(np.median(times)), same


def method_name(method, threshold):
    return "%s %gpx" % (method, threshold)


def peers(folder, out, multi, repeats):
    import cv2
    cv2.setNumThreads(1)
    pypi_peers.available()
    pypi_peers.report_skipped(prefix="real.py: ")
    with open(os.path.join(out, "peers.tsv"), "w") as fh:
        fh.write("id\ttask\tmethod\ttime_s\tsame\tlabels\n")
        for p in problems(folder, multi):
            kind, X = p["kind"], p["X"]
            if p["task"] == "single":
                runs = [(method_name(m, t), lambda m=m, t=t: cv_fit(cv2, kind, X, m, t).astype(int))
                        for t in THRESHOLDS[kind] for m in CV_METHODS]
                runs += pypi_runs(kind, X, p["size"])
            else:
                runs = [(SEQ_NAME, lambda: sequential(cv2, kind, X))]
            for name, fn in runs:
                labels, t, same = timed(fn, repeats)
                fh.write("%s\t%s\t%s\t%.6g\t%d\t%s\n" % (p["id"], p["task"], name, t, same,
                                                         ",".join(map(str, labels))))
            print("peers %-6s %s" % (p["task"], p["id"]))


# -------------------------------------------------------------------- report
def parse_labels(text, n):
    if text == "-":
        return np.zeros(n, int)
    labels = np.array([int(v) for v in text.split(",")])
    if len(labels) != n:
        raise ValueError("%d labels for %d matches" % (len(labels), n))
    return labels


def first_value(text):
    return float(text.split(",")[0]) if text not in ("", "-") else float("nan")


def score_rows(probs, ours, peer_rows, ours_all=()):
    """One scored row per problem and method, ours first (then ours on all
    cores, when timed)."""
    by_id = {p["id"]: p for p in probs}
    rows = []
    for method, r in [(OURS, r) for r in ours] + [(OURS_ALL, r) for r in ours_all]:
        p = by_id[r["id"]]
        row = dict(problem=r["id"], task=p["task"], kind=p["kind"], method=method,
                   labels=parse_labels(r["labels"], len(p["X"])),
                   time_s=float(r["time_s"]), same=int(r["same"] == "1"), status=r["status"],
                   reason=r["reason"], warning=r["warning"], info={
                       k: r[k] for k in ("models", "scale", "bandwidth", "threshold",
                                         "numInliers", "numTrials")})
        rows.append(row)
    for r in peer_rows:
        p = by_id[r["id"]]
        rows.append(dict(problem=r["id"], task=p["task"], kind=p["kind"], method=r["method"],
                         labels=parse_labels(r["labels"], len(p["X"])), time_s=float(r["time_s"]),
                         same=int(r["same"] == "1"), status="ok", reason="-", warning="-", info={}))
    for row in rows:
        p = by_id[row["problem"]]
        row["n"] = len(p["X"])
        if row["task"] == "single":
            row["true_inliers"] = int(p["truth"].sum())
            row["found"] = int(np.count_nonzero(row["labels"]))
            row["P"], row["R"], row["F1"] = inlier_scores(row["labels"] > 0, p["truth"])
        else:
            row["true_models"] = int(p["truth"].max())
            row["found_models"] = int(row["labels"].max())
            row["ME"] = misclassification_error(row["labels"], p["truth"])
    missing = set(by_id) - {r["problem"] for r in rows if r["method"] == OURS}
    if missing:
        sys.exit("real.py: ours.tsv has no row for %s" % ", ".join(sorted(missing)))
    return rows


def write_tsv(path, rows, columns):
    with open(path, "w") as fh:
        fh.write("\t".join(columns) + "\n")
        for row in rows:
            cells = []
            for c in columns:
                v = row.get(c, row["info"].get(c, "-"))
                cells.append("%.4g" % v if isinstance(v, float) else str(v))
            fh.write("\t".join(cells) + "\n")


def methods_of(rows):
    return list(dict.fromkeys(r["method"] for r in rows))


def median_time(rows, method):
    times = [r["time_s"] for r in rows if r["method"] == method]
    return float(np.median(times)) if times else float("nan")


def ratio(time, reference):
    return "%.1f" % (time / reference) if reference > 0 else "-"


def single_tables(rows, emit):
    for kind in KINDS:
        kr = [r for r in rows if r["task"] == "single" and r["kind"] == kind]
        if not kr:
            continue
        ids = list(dict.fromkeys(r["problem"] for r in kr))
        scenes = {i.split("#")[0] for i in ids}
        emit("")
        emit("Single structure, %s: %d problems from %d scenes (each structure with the gross outliers)"
             % (kind, len(ids), len(scenes)))
        emit("| method | mean F1 | min F1 | F1 < %.1f | median time [ms] | time / %s |"
             % (LOW_F1, REFERENCE["single"]))
        emit("|---|---|---|---|---|---|")
        reference = median_time(kr, REFERENCE["single"])
        for m in methods_of(kr):
            f1 = np.array([r["F1"] for r in kr if r["method"] == m])
            t = median_time(kr, m)
            emit("| %s | %.3f | %.3f | %d | %.2f | %s |" % (m, f1.mean(), f1.min(), (f1 < LOW_F1).sum(),
                                                        1e3 * t, ratio(t, reference)))
        low = [r for r in kr if r["method"] == OURS and r["F1"] < LOW_F1]
        emit("")
        emit("ours with F1 < %.1f: %d, signalled %d" % (LOW_F1, len(low),
                                                        sum(r["status"] == "signalled" for r in low)))
        for r in low:
            how = {"ok": "silent", "signalled": "signalled " + r["reason"],
                   "error": "error " + r["reason"]}[r["status"]]
            i = r["info"]
            emit("  %-18s F1 %.3f  %s; %d of %d matches marked (true %d); scale %s px, threshold %s px, "
                 "numInliers %s, numTrials %s" % (r["problem"], r["F1"], how, r["found"], r["n"],
                                                  r["true_inliers"], i["scale"], i["threshold"],
                                                  i["numInliers"], i["numTrials"]))
        unsure = [r["problem"] + " " + r["method"] for r in kr if not r["same"]]
        if unsure:
            emit("  repeated calls gave other labels: " + ", ".join(unsure))


def multi_tables(rows, emit):
    mr = [r for r in rows if r["task"] == "multi"]
    if not mr:
        return
    emit("")
    emit("Several structures: misclassification error ME (gross outliers one more class), "
         "structures found against the true number, time per scene")
    emit("| kind | method | mean ME [%%] | median ME [%%] | max ME [%%] | right number | sum abs(found - true) | median time [ms] | time / %s |"
         % REFERENCE["multi"])
    emit("|---|---|---|---|---|---|---|---|---|")
    for kind in KINDS:
        kr = [r for r in mr if r["kind"] == kind]
        reference = median_time(kr, REFERENCE["multi"])
        for m in methods_of(kr):
            mm = [r for r in kr if r["method"] == m]
            me = 100 * np.array([r["ME"] for r in mm])
            d = np.array([r["found_models"] - r["true_models"] for r in mm])
            t = median_time(kr, m)
            emit("| %s | %s | %.1f | %.1f | %.1f | %d of %d | %d | %.1f | %s |"
                 % (kind, m, me.mean(), np.median(me), me.max(), (d == 0).sum(), len(mm),
                    np.abs(d).sum(), 1e3 * t, ratio(t, reference)))
    methods = methods_of(mr)
    emit("")
    emit("Per scene: ME [%] (structures found / true)")
    emit("| scene | kind | " + " | ".join(methods) + " |")
    emit("|---|---|" + "---|" * len(methods))
    for scene in dict.fromkeys(r["problem"] for r in mr):
        cells = []
        kind = ""
        for m in methods:
            r = next(r for r in mr if r["problem"] == scene and r["method"] == m)
            kind = r["kind"]
            note = "" if r["status"] == "ok" else " " + r["status"]
            cells.append("%.1f (%d/%d)%s" % (100 * r["ME"], r["found_models"], r["true_models"], note))
        emit("| %s | %s | %s |" % (scene, kind[0].upper(), " | ".join(cells)))


def report(folder, out, multi, facts):
    probs = problems(folder, multi)
    every_core = os.path.join(out, "ours_all.tsv")
    rows = score_rows(probs, read_tsv(os.path.join(out, "ours.tsv")),
                      read_tsv(os.path.join(out, "peers.tsv")),
                      read_tsv(every_core) if os.path.isfile(every_core) else ())
    info_cols = ["models", "scale", "bandwidth", "threshold", "numInliers", "numTrials"]
    write_tsv(os.path.join(out, "single.tsv"), [r for r in rows if r["task"] == "single"],
              ["problem", "kind", "method", "n", "true_inliers", "found", "P", "R", "F1", "time_s",
               "same", "status", "reason", "warning"] + info_cols)
    if multi:
        write_tsv(os.path.join(out, "multi.tsv"), [r for r in rows if r["task"] == "multi"],
                  ["problem", "kind", "method", "n", "true_models", "found_models", "ME", "time_s",
                   "same", "status", "reason", "warning"] + info_cols)
    lines = []

    def emit(s):
        print(s)
        lines.append(s)

    if facts and os.path.isfile(facts):
        for line in open(facts).read().splitlines():
            emit(line)
    single_tables(rows, emit)
    multi_tables(rows, emit)
    with open(os.path.join(out, "table.txt"), "w") as fh:
        fh.write("\n".join(lines) + "\n")


def versions():
    import cv2
    import scipy
    print("OpenCV %s, NumPy %s, SciPy %s, Python %s; PyPI peers: %s"
          % (cv2.__version__, np.__version__, scipy.__version__, sys.version.split()[0],
             pypi_peers.versions()))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("step", choices=["prep", "peers", "report", "versions"])
    ap.add_argument("scenes", nargs="?")
    ap.add_argument("out", nargs="?")
    ap.add_argument("--multi", action="store_true", help="also the whole scenes as multi-structure problems")
    ap.add_argument("--repeats", type=int, default=5, help="timed calls per method and problem")
    ap.add_argument("--facts", help="file of lines printed above the tables")
    a = ap.parse_args()
    if a.step == "versions":
        return versions()
    if not (a.scenes and a.out):
        ap.error("%s needs SCENES and OUT" % a.step)
    if a.step == "prep":
        prep(a.scenes, a.out, a.multi)
    elif a.step == "peers":
        peers(a.scenes, a.out, a.multi, a.repeats)
    else:
        report(a.scenes, a.out, a.multi, a.facts)


if __name__ == "__main__":
    main()
