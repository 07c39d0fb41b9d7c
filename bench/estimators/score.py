"""Score the project's estimates, merge them with the peers' rows and print
one table per configuration, then a verdict per target.

Our estimator's row is scored by metrics.py exactly as the peers' rows are.
Per configuration every column is the median over its seeds (a peer's value
per seed is already the median over its repeats). Our row gets the ratios
the targets name, each computed per seed and then given as the median over
the seeds:

  dF1       our F1 - the best peer's F1 on that seed (peers: every row but
            truth@3s, oracle-LS and oracle-mix) target >= -0.005 on every set
  err/LS    our error / oracle-LS's error      target <= 1.1 on every set
  t/MAGSAC  (homography) our time / cv-USAC_MAGSAC's time, same run, same
            machine                            target <= 10
  err/mix   our error / oracle-mix's error (no target: how near we come to
            the mixture's maximum-likelihood fit, which knows no labels)
  mix/LS    oracle-mix's error / oracle-LS's (no target: what knowing the
            labels is worth)
  dF1pypi   our F1 - the best PyPI peer's F1 (role 'pypi', when peers.py
            ran with them; no target: the targets name the peers above)

Usage: python3 score.py --data DIR --peers FILE --ours DIR [--facts FILE]
                        [--table FILE] [--tsv FILE]
"""
import argparse
import os
import sys
from collections import OrderedDict

import numpy as np

import dataset
from metrics import ERROR_UNIT, score
from peers import read_tsv

ESTIMATOR = {"line2d": "fitHyperplaneRobust", "plane3d": "fitHyperplaneRobust",
             "subspace": "fitSubspaceRobust", "homography": "estimateHomographyRobust",
             "fundamental": "estimateFundamentalRobust"}
TIME_REFERENCE = "cv-USAC_MAGSAC"
TARGETS = [  # ratio, wording, test of its per-set median, kinds it applies to
    ("dF1", "F1 >= best peer's F1 - 0.005 on every set", lambda v: v >= -0.005, None),
    ("err/LS", "model error <= 1.1 x oracle-LS's on every set", lambda v: v <= 1.1, None),
    ("t/MAGSAC", "estimateHomographyRobust time <= 10 x USAC_MAGSAC's", lambda v: v <= 10.0,
     ("homography",)),
]
RATIO_FORMAT = {"dF1": "+.3f", "err/LS": ".2f", "err/mix": ".2f", "mix/LS": ".2f", "t/MAGSAC": ".2f",
                "dF1pypi": "+.3f"}
RATIO_COLUMNS = ("dF1", "err/LS", "err/mix", "mix/LS", "t/MAGSAC", "dF1pypi")
ROW = "  %-34s %9s %6s %6s %6s %10s %6s"


# -------------------------------------------------------------- our estimates
def read_estimate(ds, folder):
    """(mask, model in metrics' form, times) from run_estimators.m's files;
    raises ValueError with the reason when there is no usable estimate."""
    path = lambda f: os.path.join(folder, f)
    if os.path.isfile(path("error.txt")):
        raise ValueError(open(path("error.txt")).read().strip())
    if not os.path.isfile(path("mask.txt")):
        raise ValueError("no estimate")
    mask = dataset.read_matrix(path("mask.txt")).ravel().astype(bool)
    if len(mask) != len(ds["labels"]):
        raise ValueError("mask has %d entries for %d points" % (len(mask), len(ds["labels"])))
    kind = ds["kind"]
    model_file = {"line2d": "normal.txt", "plane3d": "normal.txt", "subspace": "normals.txt",
                  "homography": "H.txt", "fundamental": "F.txt"}[kind]
    model = dataset.read_matrix(path(model_file)) if os.path.isfile(path(model_file)) else None
    times = dataset.read_matrix(path("times.txt")).ravel()
    return mask, model, times


def our_row(ds, ours_dir):
    row = {"set": ds["set"], "config": ds["config"], "seed": ds["seed"], "kind": ds["kind"],
           "method": ESTIMATOR[ds["kind"]], "role": "ours", "runs": 1}
    try:
        mask, model, times = read_estimate(ds, os.path.join(ours_dir, ds["set"]))
    except ValueError as why:
        row.update(time_s=np.nan, P=np.nan, R=np.nan, F1=np.nan, err=np.nan, fails=0, runs=0,
                   note=str(why))
        return row
    P, R, F1, err = score(ds, mask, model)
    row.update(time_s=float(np.median(times)), P=P, R=R, F1=F1, err=err, fails=int(F1 < 0.5))
    return row


# ----------------------------------------------------------------- ratios
def seed_ratios(rows):
    """The targets' ratios for our row on one seed (nan when not measured)."""
    ours = next(r for r in rows if r["role"] == "ours")
    by_method = {r["method"]: r for r in rows}
    best_peer = max((r["F1"] for r in rows if r["role"] == "peer"), default=np.nan)
    ratios = {"dF1": ours["F1"] - best_peer,
              "err/LS": ours["err"] / by_method["oracle-LS"]["err"]}
    if "oracle-mix" in by_method:
        ratios["err/mix"] = ours["err"] / by_method["oracle-mix"]["err"]
        ratios["mix/LS"] = by_method["oracle-mix"]["err"] / by_method["oracle-LS"]["err"]
    if ours["kind"] == "homography":
        ratios["t/MAGSAC"] = ours["time_s"] / by_method[TIME_REFERENCE]["time_s"]
    pypi = [r["F1"] for r in rows if r["role"] == "pypi"]
    if pypi:
        ratios["dF1pypi"] = ours["F1"] - max(pypi)
    return ratios


def median(values):
    """Median over the seeds; a missing value (nan) makes it nan, so a set
    counts as measured only when every seed is."""
    return float(np.median(np.asarray(values, float)))


def summarise(config_rows):
    """Per method: medians over the seeds; plus our ratios."""
    methods = OrderedDict()
    for r in config_rows:
        methods.setdefault(r["method"], []).append(r)
    summary = []
    for name, rs in methods.items():
        s = {"method": name, "role": rs[0]["role"], "seeds": len(rs),
             "fails": sum(r["fails"] for r in rs), "runs": sum(r["runs"] for r in rs),
             "notes": sorted({r["note"] for r in rs if "note" in r})}
        for key in ("time_s", "P", "R", "F1", "err"):
            s[key] = median([r[key] for r in rs])
        summary.append(s)
    by_seed = OrderedDict()
    for r in config_rows:
        by_seed.setdefault(r["seed"], []).append(r)
    per_seed = [seed_ratios(rs) for rs in by_seed.values()]
    ratios = {key: median([p[key] for p in per_seed]) for key in per_seed[0]}
    return summary, ratios


# ------------------------------------------------------------------ output
def fmt(value, pattern):
    """value in the format pattern ("inf" for an infinite value, "-" for NaN)."""
    return format(value, pattern) if np.isfinite(value) else ("inf" if value == np.inf else "-")


def config_table(config, kind, summary, ratios):
    unit = ERROR_UNIT[kind]
    seeds = summary[0]["seeds"]
    lines = ["%s: medians over %d seed%s; err in %s" % (config, seeds, "s"[:seeds != 1], unit),
             ROW % ("method", "time_ms", "P", "R", "F1", "err", "fails")]
    for s in summary:
        label = s["method"] + {"ours": " (ours)", "pypi": " (PyPI)"}.get(s["role"], "")
        lines.append(ROW % (
            label, fmt(1e3 * s["time_s"], ".2f"), fmt(s["P"], ".3f"), fmt(s["R"], ".3f"),
            fmt(s["F1"], ".3f"), fmt(s["err"], ".4g"), "%d/%d" % (s["fails"], s["runs"])))
        lines += ["      %s" % note for note in s["notes"]]
    best = max((s for s in summary if s["role"] == "peer"), key=lambda s: s["F1"])
    parts = ["%s %s" % (key, fmt(value, RATIO_FORMAT[key])) for key, value in ratios.items()]
    pypi = [s for s in summary if s["role"] == "pypi"]
    best_pypi = ("; best PyPI peer: %s" % max(pypi, key=lambda s: s["F1"])["method"]) if pypi else ""
    lines.append("  ours: %s  (best peer by F1: %s%s)" % (", ".join(parts), best["method"], best_pypi))
    return lines


def verdicts(results):
    """One line per target: met / not met / not measured, with the sets
    that decide it."""
    lines = ["Targets (our estimators get no threshold and nothing from the ground truth):"]
    for key, wording, passes, kinds in TARGETS:
        values = [(config, r[key]) for config, kind, r in results if kinds is None or kind in kinds]
        missing = [c for c, v in values if not np.isfinite(v)]
        failing = [(c, v) for c, v in values if np.isfinite(v) and not passes(v)]
        if failing:
            verdict = "NOT MET (%s)" % ", ".join(
                "%s %s" % (c, format(v, RATIO_FORMAT[key])) for c, v in failing)
            if missing:
                verdict += "; not measured (%s)" % ", ".join(missing)
        elif missing:
            verdict = "not measured (%s)" % ", ".join(missing)
        else:
            closest = min if key == "dF1" else max
            c, v = closest(values, key=lambda cv: cv[1])
            verdict = "met (closest: %s %s)" % (c, format(v, RATIO_FORMAT[key]))
        lines.append("  %-52s %s" % (wording + ":", verdict))
        if key == "err/LS" and failing:
            floors = {config: r.get("mix/LS", np.nan) for config, _, r in results}
            lines.append("  %-52s %s" % ("  oracle-mix's err/LS there (knows no labels):", ", ".join(
                "%s %s" % (c, fmt(floors[c], ".2f")) for c, _ in failing)))
    return lines


def write_tsv(path, results):
    with open(path, "w") as fh:
        fh.write("\t".join(["config", "method", "role", "time_s", "P", "R", "F1", "err", "fails",
                            "runs"] + list(RATIO_COLUMNS)) + "\n")
        for config, _, summary, ratios in results:
            for s in summary:
                extra = [ratios.get(k, np.nan) if s["role"] == "ours" else np.nan
                         for k in RATIO_COLUMNS]
                fh.write("\t".join([config, s["method"], s["role"]] +
                                   [repr(float(s[k])) for k in ("time_s", "P", "R", "F1", "err")] +
                                   [str(s["fails"]), str(s["runs"])] +
                                   [repr(float(v)) for v in extra]) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", required=True, help="data folder written by generate.py")
    ap.add_argument("--peers", required=True, help="result file written by peers.py")
    ap.add_argument("--ours", required=True, help="folder written by run_estimators.m")
    ap.add_argument("--facts", help="text file printed above the tables")
    ap.add_argument("--table", help="also write the printed text here")
    ap.add_argument("--tsv", help="also write the medians and ratios as tab-separated rows")
    a = ap.parse_args()
    rows = read_tsv(a.peers)
    for name in dataset.list_sets(a.data):
        rows.append(our_row(dataset.load_set(a.data, name), a.ours))
    lines = open(a.facts).read().rstrip("\n").split("\n") + [""] if a.facts else []
    results = []
    for config, kind, _, _ in dataset.CONFIGS:
        config_rows = [r for r in rows if r["config"] == config]
        if not config_rows:
            continue
        summary, ratios = summarise(config_rows)
        results.append((config, kind, summary, ratios))
        lines += config_table(config, kind, summary, ratios) + [""]
    lines += verdicts([(c, k, r) for c, k, _, r in results])
    print("\n".join(lines))
    if a.table:
        with open(a.table, "w") as fh:
            fh.write("\n".join(lines) + "\n")
    if a.tsv:
        write_tsv(a.tsv, results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
