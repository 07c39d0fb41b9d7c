"""The data, the Python timings and the table of front_end_cost.sh.

  front_end_cost.py write DIR            the cases, once, as text (%.17g)
  front_end_cost.py time DIR R W SEED    the Python calls: median of R after W warm-ups
  front_end_cost.py report DIR           the table from DIR/{cpp,python,octave}.<round>.txt

A case is a draw of bench/estimators/generate.py (half the points outliers):
a 2-D line, a 3-D plane, a homography and a fundamental matrix, at
n = 1000 and 200. DIR/cases.txt lists "name kind n d"; DIR/<name>.txt holds
the rows, "x y [z]" or "x1 y1 x2 y2". Each timer prints per case
"name median_ms inliers model...", the model to 17 digits.
"""
import glob
import os
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
KINDS = (("line", "line2d"), ("plane", "plane3d"), ("homography", "homography"),
         ("fundamental", "fundamental"))
SIZES = (1000, 200)
FRONT_ENDS = ("python", "octave")


def write(folder):
    sys.path.insert(0, os.path.join(HERE, "estimators"))
    import generate  # noqa: E402 (bench/estimators/generate.py)

    lines = []
    for n in SIZES:
        for kind, generator_kind in KINDS:
            rng = np.random.default_rng([generate.MASTER_SEED, generate.KIND_NUMBER[generator_kind],
                                         n])
            if kind == "homography":
                files = generate.homography_set(rng, n, 0.5)
            elif kind == "fundamental":
                files = generate.fundamental_set(rng, n, 0.5)
            else:
                files = generate.affine_set(rng, generator_kind, n, 0.5)
            rows = files["points"] if "points" in files else np.c_[files["x1"], files["x2"]]
            name = f"{kind}_{n}"
            np.savetxt(os.path.join(folder, name + ".txt"), rows, fmt="%.17g")
            d = rows.shape[1] if "points" in files else 2
            lines.append(f"{name} {'hyperplane' if 'points' in files else kind} {n} {d}\n")
    with open(os.path.join(folder, "cases.txt"), "w") as out:
        out.writelines(lines)


def cases(folder):
    with open(os.path.join(folder, "cases.txt")) as listing:
        for line in listing:
            name, kind, n, d = line.split()
            yield name, kind, int(n), int(d)


def time_python(folder, repeats, warmup, seed):
    import robustfit

    for name, kind, n, d in cases(folder):
        rows = np.loadtxt(os.path.join(folder, name + ".txt"), ndmin=2)
        if kind == "hyperplane":
            points = np.ascontiguousarray(rows)
            call = lambda: robustfit.fit_hyperplane(points, seed=seed, num_threads=1)  # noqa: E731
        else:
            x1, x2 = np.ascontiguousarray(rows[:, :2]), np.ascontiguousarray(rows[:, 2:])
            estimate = (robustfit.estimate_homography if kind == "homography"
                        else robustfit.estimate_fundamental)
            call = lambda: estimate(x1, x2, seed=seed, num_threads=1)  # noqa: E731
        for _ in range(warmup):
            fit = call()
        times = []
        for _ in range(repeats):
            t0 = time.perf_counter()
            fit = call()
            times.append(time.perf_counter() - t0)
        if kind == "hyperplane":
            model = list(fit.normal) + [fit.offset]
        else:
            model = list(np.ravel(fit[0], order="F"))
        print(name, f"{1e3 * np.median(times):.6f}", int(fit.inlier_mask.sum()),
              " ".join(f"{v:.17g}" for v in model))


def read_timings(folder, which):
    """Per case the median over the rounds' files DIR/<which>.<round>.txt of
    their times and the result, which every round must give alike; and per
    case the rounds' times."""
    rounds = sorted(glob.glob(os.path.join(folder, which + ".*.txt")))
    times, results = {}, {}
    for path in rounds:
        with open(path) as lines:
            for line in lines:
                fields = line.split()
                result = (int(fields[2]), tuple(float(v) for v in fields[3:]))
                if results.setdefault(fields[0], result) != result:
                    sys.exit(f"front_end_cost: {which} gave {fields[0]} two results")
                times.setdefault(fields[0], []).append(float(fields[1]))
    return ({name: (float(np.median(times[name])), results[name][0], np.array(results[name][1]))
             for name in times}, times)


def report(folder):
    timings, rounds = {}, {}
    for which in ("cpp",) + FRONT_ENDS:
        timings[which], rounds[which] = read_timings(folder, which)
    print("| case | n | C++ ms | Python ms | Python over C++ | Octave ms | Octave over C++ "
          "| inliers | same model |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---|")
    disagreements = 0
    for name, kind, n, d in cases(folder):
        base_ms, base_inliers, base_model = timings["cpp"][name]
        cells = [name.rsplit("_", 1)[0], str(n), f"{base_ms:.3f}"]
        same = []
        for which in FRONT_ENDS:
            ms, inliers, model = timings[which][name]
            over = ms - base_ms
            cells += [f"{ms:.3f}", f"{100 * over / base_ms:+.1f} % ({over:+.3f} ms)"]
            agrees = inliers == base_inliers and model.shape == base_model.shape and \
                np.allclose(model, base_model, rtol=1e-12, atol=1e-12)
            same.append("yes" if agrees else f"NO ({which}: {inliers} inliers)")
            disagreements += not agrees
        cells += [str(base_inliers), ", ".join(sorted(set(same)))]
        print("| " + " | ".join(cells) + " |")
    spreads = []
    for which in ("cpp",) + FRONT_ENDS:
        worst = max((max(t) - min(t)) / np.median(t) for t in rounds[which].values())
        spreads.append(f"{which} {100 * worst:.1f} %")
    print(f"largest spread of a case's round medians (max - min over median): "
          f"{', '.join(spreads)}")
    if disagreements:
        sys.exit(f"front_end_cost: {disagreements} results differ from the C++ call's")


def main(argv):
    if len(argv) == 3 and argv[1] == "write":
        write(argv[2])
    elif len(argv) == 6 and argv[1] == "time":
        time_python(argv[2], int(argv[3]), int(argv[4]), int(argv[5]))
    elif len(argv) == 3 and argv[1] == "report":
        report(argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
