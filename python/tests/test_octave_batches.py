"""The Octave batch runner examples/many_pairs_batches.m on a folder of pair
files gives the matrices of python/examples/many_pairs_dask.py's plain loop,
bit for bit, whatever the batches, and reports the pairs without a model.

Runs when ROBUSTFIT_MEX_DIR names the built plug-ins and ROBUSTFIT_OCTAVE
an octave-cli (CTest sets both when the plug-ins are built)."""

import glob
import os
import subprocess
import sys

import numpy as np
import pytest

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "python", "examples"))
import many_pairs_dask as example  # noqa: E402

MEX_DIR = os.environ.get("ROBUSTFIT_MEX_DIR")
OCTAVE = os.environ.get("ROBUSTFIT_OCTAVE")
pytestmark = pytest.mark.skipif(
    not (MEX_DIR and OCTAVE and os.path.exists(os.path.join(MEX_DIR, "robustFit_mex.mex"))),
    reason="needs the Octave plug-ins (ROBUSTFIT_MEX_DIR) and octave-cli (ROBUSTFIT_OCTAVE)")


def read_tables(folder):
    """{pair: (matches, inliers, status, matrix, failure)} from batch_*.txt."""
    rows = {}
    for table in sorted(glob.glob(os.path.join(folder, "batch_*.txt"))):
        lines = open(table).read().splitlines()
        assert lines[0].startswith("pair\tmatches\tinliers")
        for line in lines[1:]:
            name, n, inliers, _, _, status, matrix, failure = line.split("\t")
            rows[name] = (int(n), int(inliers), int(status),
                          np.array([float(v) for v in matrix.split()]).reshape(3, 3), failure)
    return rows


def test_batches_equal_the_python_loop(tmp_path):
    pairs = tmp_path / "pairs"
    pairs.mkdir()
    # Indices 9 (random matches only) and 12 (3 matches) hold no model.
    for index in (0, 1, 2, 3, 9, 12):
        for kind in ("homography", "fundamental"):
            name, x1, x2 = example.synthetic_pair(kind, index, 2)
            np.savetxt(pairs / f"{kind[0]}_{name}.txt", np.hstack([x1, x2]), fmt="%.17g",
                       header="x1 y1 x2 y2")
    (pairs / "z_three_columns.txt").write_text("# x1 y1 x2\n1 2 3\n")
    (pairs / "z_not_finite.txt").write_text("1 2 3 4\n" * 9 + "nan 2 3 4\n")
    (pairs / "z_only_a_comment.txt").write_text("# x1 y1 x2 y2\n")
    script = ("for b = 1:3, many_pairs_batches('pairs', 'h3', b, 3); end; "
              "many_pairs_batches('pairs', 'h1', 1, 1); "
              "many_pairs_batches('pairs', 'f2', 2, 2, 'fundamental'); "
              "many_pairs_batches('pairs', 'f2', 1, 2, 'fundamental');")
    result = subprocess.run(
        [OCTAVE, "--no-gui", "--norc", "--quiet", "--no-history", "--path", MEX_DIR,
         "--path", os.path.join(ROOT, "examples"), "--eval", script],
        capture_output=True, text=True, timeout=240, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert "batch 2 of 3: 5 pairs" in result.stdout

    sources = example.list_pairs(str(pairs))
    for kind, folder in (("homography", "h3"), ("homography", "h1"), ("fundamental", "f2")):
        rows = read_tables(tmp_path / folder)
        assert sorted(rows) == sorted(os.path.basename(s) for s in sources)
        for r in example.fit_serial(sources, kind):
            n, inliers, status, matrix, failure = rows[r.name]
            assert n == r.n_matches, (kind, r.name)
            if r.failure:
                assert status != 0 and np.isnan(matrix).all() and failure, (kind, r.name)
            else:
                assert status == 0 and inliers == r.info.n_inliers, (kind, r.name)
                assert matrix.tobytes() == r.matrix.tobytes(), (kind, folder, r.name)
        assert rows["z_three_columns.txt"][2] == 3 and "4 numbers per line" in \
            rows["z_three_columns.txt"][4]
        assert rows["z_not_finite.txt"][2] == 3 and "finite" in rows["z_not_finite.txt"][4]
        assert rows["h_synthetic_00012.txt"][2] == 1 and rows["z_only_a_comment.txt"][2] == 1
        assert rows["f_synthetic_00009.txt"][2] == 2 and rows["h_synthetic_00009.txt"][2] == 2
