"""The example python/examples/many_pairs_dask.py: its fits on a LocalCluster
of two worker processes equal a plain loop in this process, bit for bit,
for synthetic pairs and for a folder of pair files, bad ones among them."""

import os
import subprocess
import sys

import numpy as np
import pytest

import robustfit

distributed = pytest.importorskip(
    "distributed", reason="Dask's distributed is not installed (Debian: python3-distributed)")

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "examples")
sys.path.insert(0, EXAMPLES)
import many_pairs_dask as example  # noqa: E402

# Functions of this file go to the workers by value (they cannot import it).
import cloudpickle  # noqa: E402
cloudpickle.register_pickle_by_value(sys.modules[__name__])


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
        local_directory=str(tmp_path_factory.mktemp("dask")))
    with cluster, distributed.Client(cluster) as client:
        yield client


def assert_identical(cluster_results, serial_results):
    assert [r.name for r in cluster_results] == [r.name for r in serial_results]
    for a, b in zip(cluster_results, serial_results):
        assert a.matrix.tobytes() == b.matrix.tobytes(), a.name
        assert a.inlier_mask.dtype == bool and a.inlier_mask.tobytes() == b.inlier_mask.tobytes()
        assert repr(a.info) == repr(b.info) and a.failure == b.failure, a.name


def test_the_workers_import_the_module_of_this_build(client):
    # PYTHONPATH (set by CTest) must reach the worker processes: another
    # robustfit there would give other results.
    files = client.run(lambda: os.path.realpath(robustfit.__file__))
    assert set(files.values()) == {os.path.realpath(robustfit.__file__)}


@pytest.mark.parametrize("kind, fit_threads", [("homography", 1), ("fundamental", 1),
                                               ("homography", 2)])
def test_synthetic_pairs_on_the_cluster_equal_a_serial_loop(client, kind, fit_threads):
    # 13 pairs in batches of 5 (the last one shorter); pair 9 holds random
    # matches only, pair 12 three matches.
    sources = list(range(13))
    serial = example.fit_serial(sources, kind, seed=7, data_seed=3)
    on_cluster = example.fit_on_cluster(client, sources, kind, seed=7, data_seed=3,
                                        fit_threads=fit_threads, batch_size=5)
    assert_identical(on_cluster, serial)
    # The same pairs as arrays, sent with the tasks.
    arrays = [example.synthetic_pair(kind, i, 3) for i in sources]
    assert_identical(example.fit_on_cluster(client, arrays, kind, seed=7, batch_size=4), serial)
    found = [r.name for r in serial if not r.failure]
    assert len(found) == 11 and "synthetic_00009" not in found and "synthetic_00012" not in found
    assert "at least" in serial[12].failure and serial[12].n_matches == 3


def write_pairs(folder):
    """Pair files: (name, x1, x2) of the good ones and the bad file names."""
    good = []
    for index in range(5):
        name, x1, x2 = example.synthetic_pair("homography", index, 11)
        if index < 3:
            name += ".txt"
            np.savetxt(folder / name, np.hstack([x1, x2]), fmt="%.17g",
                       header="x1 y1 x2 y2")
        else:
            name += ".npz"
            np.savez(folder / name, x1=x1, x2=x2)
        good.append((name, x1, x2))
    (folder / "three_columns.txt").write_text("1 2 3\n4 5 6\n")
    (folder / "not_finite.txt").write_text("1 2 3 4\n" * 3 + "nan 2 3 4\n")
    np.savez(folder / "no_x2.npz", x1=np.zeros((10, 2)))
    (folder / "notes.md").write_text("not a pair\n")
    return good, {"three_columns.txt": "4 numbers per line", "not_finite.txt": "finite",
                  "no_x2.npz": "x1 and x2"}


def test_a_folder_of_pairs_with_bad_files(client, tmp_path):
    good, bad = write_pairs(tmp_path)
    sources = example.list_pairs(str(tmp_path))
    assert sorted(os.path.basename(s) for s in sources) == sorted([g[0] for g in good] + list(bad))
    serial = example.fit_serial(sources, "homography")
    assert_identical(example.fit_on_cluster(client, sources, "homography", batch_size=3), serial)
    by_name = {r.name: r for r in serial}
    for name, x1, x2 in good:
        # The files hold the pairs exactly: the fit is that of the arrays.
        direct = robustfit.estimate_homography(x1, x2, num_threads=1)
        r = by_name[name]
        assert r.failure == "" and r.matrix.tobytes() == direct.H.tobytes()
        assert r.inlier_mask.tobytes() == direct.inlier_mask.tobytes()
    for name, words in bad.items():
        assert words in by_name[name].failure, (name, by_name[name].failure)
        assert np.isnan(by_name[name].matrix).all() and not by_name[name].inlier_mask.any()


@pytest.mark.parametrize("cores, fit_threads, workers, threads, expected", [
    (15, 1, None, None, (15, 1)),   # a single-thread fit per core
    (15, 4, None, None, (3, 1)),    # one fit of 4 threads per worker
    (8, 1, 2, None, (2, 4)),
    (8, 2, None, 2, (2, 2)),
    (1, 1, None, None, (1, 1)),
    (8, 1, 3, 3, ValueError),       # 9 threads on 8 cores
    (4, 8, None, None, ValueError),
])
def test_local_cluster_shape_stays_within_the_cores(cores, fit_threads, workers, threads,
                                                    expected):
    if expected is ValueError:
        with pytest.raises(ValueError, match="must not exceed"):
            example.local_cluster_shape(cores, fit_threads, workers, threads)
    else:
        assert example.local_cluster_shape(cores, fit_threads, workers, threads) == expected


def test_the_script_runs_checks_and_saves(tmp_path):
    saved = tmp_path / "fits.npz"
    # The script and its workers import the robustfit of these tests.
    package_dir = os.path.dirname(os.path.dirname(os.path.realpath(robustfit.__file__)))
    path = os.pathsep.join([package_dir] + [p for p in [os.environ.get("PYTHONPATH")] if p])
    result = subprocess.run(
        [sys.executable, os.path.join(EXAMPLES, "many_pairs_dask.py"), "--pairs", "13",
         "--workers", "2", "--kind", "fundamental", "--check", "--save", str(saved)],
        capture_output=True, text=True, timeout=240, cwd=tmp_path,
        env=dict(os.environ, PYTHONPATH=path, DASK_TEMPORARY_DIRECTORY=str(tmp_path)))
    assert result.returncode == 0, result.stderr
    rows = [line for line in result.stdout.splitlines() if line.startswith("synthetic_")]
    assert len(rows) == 13 and rows[12].endswith("must hold at least 8 matches; got 3")
    assert sum(row.endswith("F found") for row in rows) == 11
    assert "bit for bit: yes" in result.stdout and "fitted 13 / 13 pairs" in result.stderr
    with np.load(saved) as data:
        assert data["matrices"].shape == (13, 3, 3) and data["offsets"][-1] == len(data["masks"])
        serial = example.fit_serial(list(range(13)), "fundamental")
        for j, r in enumerate(serial):
            assert data["matrices"][j].tobytes() == r.matrix.tobytes()
            mask = data["masks"][data["offsets"][j]:data["offsets"][j + 1]]
            assert mask.tobytes() == r.inlier_mask.tobytes()
