"""The Python functions against the Octave plug-ins and toolbox functions on
the same data: the results must agree bit for bit, which checks the layouts
(carriers, covariance blocks, points as rows), the 0-based to 1-based
translation of subsets and indices, and the options.

Runs when ROBUSTFIT_MEX_DIR names the built plug-ins and ROBUSTFIT_OCTAVE
an octave-cli (CTest sets both when the plug-ins are built)."""

import os
import subprocess
import textwrap

import numpy as np
import pytest

import robustfit
import scenes

MEX_DIR = os.environ.get("ROBUSTFIT_MEX_DIR")
OCTAVE = os.environ.get("ROBUSTFIT_OCTAVE")
pytestmark = pytest.mark.skipif(
    not (MEX_DIR and OCTAVE and os.path.exists(os.path.join(MEX_DIR, "robustFit_mex.mex"))),
    reason="needs the Octave plug-ins (ROBUSTFIT_MEX_DIR) and octave-cli (ROBUSTFIT_OCTAVE)")

OCTAVE_SCRIPT = r"""
1;
function v = rd(name)
  fid = fopen(fullfile(getenv('PARITY_DIR'), [name '.bin']), 'r');
  v = fread(fid, Inf, 'double');
  fclose(fid);
end
function wr(name, v)
  fid = fopen(fullfile(getenv('PARITY_DIR'), ['out_' name '.bin']), 'w');
  fwrite(fid, double(v(:)), 'double');
  fclose(fid);
end
function wrinfo(name, info)
  wr(name, [info.scale, info.bandwidth, info.threshold, info.score, info.inlierFraction, ...
            info.numTrials, info.numRefinements, info.numPolishIterations, info.numInliers]);
end

m = 3; k = 2; f = 2; h = 2;
X = reshape(rd('carriers'), m, []);
C = rd('covariances');
S = reshape(rd('subsets'), h, []);   % 1-based, one subset per column
bw = rd('bandwidths');
[theta, alpha, score, inl, best] = robustFit_mex(X, m, k, S, C, bw, 'Tukey', f, h, false, true, true);
wr('fit_theta', theta); wr('fit_alpha', alpha); wr('fit_score', score);
wr('fit_inliers', inl); wr('fit_best', best);
wr('separated', separateInliers_mex(X, theta, C, alpha, bw, f, 'Gaussian', true));
wr('scores', inlierRatio_mex(X, m, k, S, f, C, h, true, 0.2, true));
[idx, band_theta] = bandFromRatio_mex(X, m, k, 0.4, S(:, 4), f, C, h, false, true);
wr('band_indices', idx); wr('band_theta', band_theta);

P = reshape(rd('line_points'), [], 2);
[model, inliers, info] = fitHyperplaneRobust(P, 'Seed', 7, 'Kernel', 'tukey');
wr('hyperplane', [model.normal; model.offset]); wr('hyperplane_mask', inliers);
wrinfo('hyperplane_info', info);
Q = reshape(rd('plane_points'), [], 4);
[model, inliers, info] = fitSubspaceRobust(Q, 2, 'Confidence', 95);
wr('subspace', [model.basis(:); model.normals(:); model.point]); wr('subspace_mask', inliers);
wrinfo('subspace_info', info);
x1 = reshape(rd('h_x1'), [], 2); x2 = reshape(rd('h_x2'), [], 2);
[H, inliers, info] = estimateHomographyRobust(x1, x2, 'Refine', true, 'NoiseSigma', 1);
wr('homography', H); wr('homography_mask', inliers); wrinfo('homography_info', info);
x1 = reshape(rd('f_x1'), [], 2); x2 = reshape(rd('f_x2'), [], 2);
[F, inliers, info] = estimateFundamentalRobust(x1, x2, 'MaxNumTrials', 300);
wr('fundamental', F); wr('fundamental_mask', inliers); wrinfo('fundamental_info', info);
scores = rd('f_scores');
[F, inliers, info] = estimateFundamentalRobust(x1, x2, 'MatchScores', scores, 'MaxDistance', 1.5);
wr('scored', F); wr('scored_mask', inliers); wrinfo('scored_info', info);
L = reshape(rd('lines'), [], 2);
[lines, labels, info] = fitMultipleRobust('hyperplane', L, 'MaxModels', 4, 'Polish', false);
wr('multiple', [[lines.normal]; [lines.offset]]); wr('multiple_labels', labels);
wr('multiple_count', numel(lines));
"""


def write(folder, name, array):
    """`array` as Octave reads it: column-major doubles."""
    np.asarray(array, dtype=np.float64).ravel(order="F").tofile(os.path.join(folder, name + ".bin"))


def read(folder, name):
    return np.fromfile(os.path.join(folder, "out_" + name + ".bin"), dtype=np.float64)


def info_values(info):
    """The numbers Octave's wrinfo writes, in its order."""
    return np.array([float(v) for v in info[:9]])


@pytest.fixture(scope="module")
def octave(tmp_path_factory):
    """Writes the data, runs the Octave script once and returns (folder, data)."""
    folder = str(tmp_path_factory.mktemp("parity"))
    rng = np.random.default_rng(11)
    n, m, f = 60, 3, 2
    # A line in 3-D (k = 2 constraints) with outliers; two carriers per point.
    direction = np.array([1.0, 2.0, 2.0]) / 3.0
    points = np.vstack([np.outer(rng.uniform(-1, 1, 40), direction) + [0.1, -0.2, 0.3]
                        + 0.01 * rng.standard_normal((40, 3)), rng.uniform(-1, 1, (20, 3))])
    carriers = np.repeat(points.T, f, axis=1) + 0.002 * rng.standard_normal((m, n * f))
    spread = rng.standard_normal((n * f, m, m)) * 0.1
    covariances = spread @ spread.transpose(0, 2, 1) + 0.01 * np.eye(m)
    subsets = np.array([rng.choice(n, 2, replace=False) for _ in range(25)])
    data = dict(carriers=carriers, covariances=covariances, subsets=subsets,
                bandwidths=np.array([0.05, 0.08]))
    write(folder, "carriers", carriers)
    # Block c, entry (i, j) at c*m*m + i + j*m.
    write(folder, "covariances", covariances.transpose(1, 2, 0))
    write(folder, "subsets", (subsets + 1).T)
    write(folder, "bandwidths", data["bandwidths"])

    data["line_points"] = scenes.line_points()[0]
    data["plane_points"] = scenes.plane_points()[0]
    data["h_x1"], data["h_x2"], _, _ = scenes.homography_matches()
    data["f_x1"], data["f_x2"], _, _ = scenes.fundamental_matches()
    data["lines"] = scenes.several_lines()[0]
    data["f_scores"] = rng.uniform(0, 1, len(data["f_x1"]))
    for name in ("line_points", "plane_points", "h_x1", "h_x2", "f_x1", "f_x2", "f_scores",
                 "lines"):
        write(folder, name, data[name])

    script = os.path.join(folder, "parity.m")
    with open(script, "w") as out:
        out.write(textwrap.dedent(OCTAVE_SCRIPT))
    run = subprocess.run([OCTAVE, "--no-gui", "--norc", "--quiet", "--no-history",
                          "--path", MEX_DIR, script],
                         env=dict(os.environ, PARITY_DIR=folder, OPENBLAS_NUM_THREADS="1"),
                         capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stderr
    return folder, data


def same_bits(actual, expected):
    actual = np.asarray(actual, dtype=np.float64).ravel()
    expected = np.asarray(expected, dtype=np.float64).ravel()
    return actual.shape == expected.shape and actual.tobytes() == expected.tobytes()


def test_the_four_routines_match_the_plug_ins(octave, capsys):
    folder, data = octave
    common = dict(carrier_covariances=data["covariances"], carriers_per_point=2)
    fit = robustfit.robust_fit(data["carriers"], 2, data["subsets"], bandwidths=data["bandwidths"],
                               kernel="tukey", refine=True, **common)
    assert same_bits(fit.theta.ravel(order="F"), read(folder, "fit_theta"))
    assert same_bits(fit.alpha, read(folder, "fit_alpha"))
    assert same_bits([fit.score], read(folder, "fit_score"))
    assert same_bits(fit.inlier_indices + 1, read(folder, "fit_inliers"))
    assert same_bits(fit.best_subset + 1, read(folder, "fit_best"))

    separated = robustfit.separate_inliers(data["carriers"], fit.theta, fit.alpha,
                                           bandwidths=data["bandwidths"], kernel="gaussian",
                                           **common)
    assert same_bits(separated + 1, read(folder, "separated"))

    scores = robustfit.inlier_ratio(data["carriers"], 2, data["subsets"], score_offset=0.2,
                                    skip_centering=True, **common)
    assert same_bits(scores.ravel(order="F"), read(folder, "scores"))

    band = robustfit.band_from_ratio(data["carriers"], 2, 0.4, data["subsets"][3], **common)
    assert same_bits(band.inlier_indices + 1, read(folder, "band_indices"))
    assert same_bits(band.theta.ravel(order="F"), read(folder, "band_theta"))


def test_the_estimators_match_the_toolbox_functions(octave):
    folder, data = octave
    fit = robustfit.fit_hyperplane(data["line_points"], seed=7, kernel="tukey")
    assert same_bits(np.append(fit.normal, fit.offset), read(folder, "hyperplane"))
    assert same_bits(fit.inlier_mask, read(folder, "hyperplane_mask"))
    assert same_bits(info_values(fit.info), read(folder, "hyperplane_info"))

    fit = robustfit.fit_subspace(data["plane_points"], 2, confidence=0.95)
    expected = np.concatenate([fit.basis.ravel(order="F"), fit.normals.ravel(order="F"),
                               fit.point])
    assert same_bits(expected, read(folder, "subspace"))
    assert same_bits(fit.inlier_mask, read(folder, "subspace_mask"))
    assert same_bits(info_values(fit.info), read(folder, "subspace_info"))

    fit = robustfit.estimate_homography(data["h_x1"], data["h_x2"], refine=True, noise_sigma=1)
    assert same_bits(fit.H.ravel(order="F"), read(folder, "homography"))
    assert same_bits(fit.inlier_mask, read(folder, "homography_mask"))
    assert same_bits(info_values(fit.info), read(folder, "homography_info"))

    fit = robustfit.estimate_fundamental(data["f_x1"], data["f_x2"], max_trials=300)
    assert same_bits(fit.F.ravel(order="F"), read(folder, "fundamental"))
    assert same_bits(fit.inlier_mask, read(folder, "fundamental_mask"))
    assert same_bits(info_values(fit.info), read(folder, "fundamental_info"))

    fit = robustfit.estimate_fundamental(data["f_x1"], data["f_x2"], match_scores=data["f_scores"],
                                         max_distance=1.5)
    assert same_bits(fit.F.ravel(order="F"), read(folder, "scored"))
    assert same_bits(fit.inlier_mask, read(folder, "scored_mask"))
    assert same_bits(info_values(fit.info), read(folder, "scored_info"))

    several = robustfit.fit_multiple("hyperplane", data["lines"], max_models=4, polish=False)
    assert len(several.models) == int(read(folder, "multiple_count")[0])
    packed = np.array([np.append(model.normal, model.offset) for model in several.models])
    assert same_bits(packed.ravel(), read(folder, "multiple"))
    # Octave labels outliers 0 and structure j as j (1-based).
    assert same_bits(several.labels + 1, read(folder, "multiple_labels"))
