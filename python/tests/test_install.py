"""pip builds and installs the module from a clean copy of the source tree,
with build isolation (scikit-build-core and pybind11 from the package index,
the project's CMake), into fresh virtual environments: `pip install .`, and
`pip wheel .` whose wheel is installed into another environment. Each
installed module gives the same bits as the CMake-built one these tests
import, with no LD_LIBRARY_PATH, and links the private LAPACK copies when
this build does.

The copy holds the files git tracks or would track (a clone's files, with
the working tree's edits), so that the builds write nothing into the
checkout and see none of its build trees. Each build compiles with
CMAKE_BUILD_PARALLEL_LEVEL jobs (default: the cores this process may use)."""

import importlib.util
import json
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import robustfit
import scenes

SOURCE = os.environ.get("ROBUSTFIT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
PRIVATE_LAPACK = os.environ.get("ROBUSTFIT_PRIVATE_LAPACK") == "1"
BUILD_TIMEOUT = 900

# Run by the installed module; prints its results as exact hex floats.
PROBE = r"""
import json, sys
import numpy as np
import robustfit
data = json.loads(sys.stdin.read())
fit = robustfit.fit_hyperplane(np.array(data["points"]), refine=True)
H = robustfit.estimate_homography(np.array(data["x1"]), np.array(data["x2"])).H
band = robustfit.robust_fit(np.array(data["points"]).T, 1, np.array(data["subsets"]),
                            bandwidths=0.02, refine=True)
print(json.dumps({"file": robustfit.__file__, "extension": robustfit._core.__file__,
                  "values": [float(v).hex() for v in
                             np.concatenate([fit.normal, [fit.offset, fit.info.scale],
                                             H.ravel(), band.theta.ravel(), band.alpha])],
                  "mask": fit.inlier_mask.tolist()}))
"""


def probe_data():
    points = scenes.line_points()[0]
    x1, x2, _, _ = scenes.homography_matches()
    rng = np.random.default_rng(3)
    subsets = np.array([rng.choice(len(points), 2, replace=False) for _ in range(50)])
    return dict(points=points.tolist(), x1=x1.tolist(), x2=x2.tolist(), subsets=subsets.tolist())


def results_here(data):
    fit = robustfit.fit_hyperplane(np.array(data["points"]), refine=True)
    H = robustfit.estimate_homography(np.array(data["x1"]), np.array(data["x2"])).H
    band = robustfit.robust_fit(np.array(data["points"]).T, 1, np.array(data["subsets"]),
                                bandwidths=0.02, refine=True)
    values = [float(v).hex() for v in np.concatenate([fit.normal, [fit.offset, fit.info.scale],
                                                      H.ravel(), band.theta.ravel(),
                                                      band.alpha])]
    return values, fit.inlier_mask.tolist()


def copy_source_tree(copy):
    """Copies the files of a clean clone, with the working tree's edits: those
    git tracks and the untracked ones it does not ignore. Outside a git
    checkout, the whole tree but build trees, caches and built modules."""
    if shutil.which("git") is None or not os.path.exists(os.path.join(SOURCE, ".git")):
        shutil.copytree(SOURCE, copy, ignore=shutil.ignore_patterns(
            ".git", "build*", "dist", "__pycache__", "*.so", "*.mex", "*.o"))
        return
    listing = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others",
                              "--exclude-standard"], capture_output=True, check=True)
    for name in listing.stdout.decode().split("\0"):
        if name and os.path.isfile(os.path.join(SOURCE, name)):
            os.makedirs(os.path.join(copy, os.path.dirname(name)), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE, name), os.path.join(copy, name))


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    if importlib.util.find_spec("ensurepip") is None:
        pytest.fail(f"{sys.executable} -m venv needs ensurepip: install python3-venv "
                    "(scripts/setup.sh does)")
    copy = tmp_path_factory.mktemp("install") / "source"
    copy_source_tree(copy)
    return copy


def environment():
    env = {key: value for key, value in os.environ.items()
           if key not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    if hasattr(os, "sched_getaffinity"):
        env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(len(os.sched_getaffinity(0))))
    return env


def new_venv(path):
    subprocess.run([sys.executable, "-m", "venv", str(path)], check=True, timeout=120)
    return str(path / "bin" / "python")


def pip(python, *args, cwd):
    run = subprocess.run([python, "-m", "pip", *args], env=environment(), cwd=cwd,
                         capture_output=True, text=True, timeout=BUILD_TIMEOUT)
    assert run.returncode == 0, f"pip {' '.join(args)}:\n{run.stdout}\n{run.stderr}"


def check_installed(python, venv, cwd):
    """The module in `venv` is the one imported, links the LAPACK this build
    links, and gives this build's bits."""
    data = probe_data()
    run = subprocess.run([python, "-c", PROBE], input=json.dumps(data), env=environment(),
                         cwd=cwd, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    installed = json.loads(run.stdout)
    assert installed["file"].startswith(str(venv))
    if PRIVATE_LAPACK:
        dynamic = subprocess.run(["readelf", "-d", installed["extension"]],
                                 capture_output=True, text=True, check=True).stdout
        needed = [line for line in dynamic.splitlines() if "(NEEDED)" in line]
        assert needed and not any("lapack" in line or "blas" in line for line in needed), \
            "the extension links a shared LAPACK or BLAS:\n" + "\n".join(needed)
    values, mask = results_here(data)
    assert installed["values"] == values
    assert installed["mask"] == mask


def test_pip_install_from_the_source_tree(tree, tmp_path):
    venv = tmp_path / "venv"
    python = new_venv(venv)
    pip(python, "install", str(tree), cwd=tmp_path)
    check_installed(python, venv, tmp_path)


def test_pip_wheel_installs_into_another_environment(tree, tmp_path):
    builder = new_venv(tmp_path / "builder")
    dist = tmp_path / "dist"
    pip(builder, "wheel", "--no-deps", str(tree), "-w", str(dist), cwd=tmp_path)
    wheels = sorted(dist.glob("robustfit-*.whl"))
    assert len(wheels) == 1, f"pip wheel made {[w.name for w in dist.iterdir()]}"
    venv = tmp_path / "venv"
    python = new_venv(venv)
    pip(python, "install", str(wheels[0]), cwd=tmp_path)
    check_installed(python, venv, tmp_path)
