"""`pip install --no-build-isolation .` works offline with Debian's tools, and
the module it builds (setup.py: -O2) gives the same bits as the CMake-built
one these tests import.

The source tree is copied first, so that the build writes nothing into the
checkout; the package goes into a fresh virtual environment that sees the
system's packages (NumPy, setuptools, wheel, pip)."""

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
# What setup.py and pyproject.toml read.
PARTS = ("setup.py", "pyproject.toml", "README.md", "core_sources.txt", "python", "include",
         "common", "fit", "separate", "ratio", "fraction", "estimators")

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
print(json.dumps({"file": robustfit.__file__,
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


def test_pip_installs_the_module_offline_and_it_matches_the_cmake_build(tmp_path):
    if not all(importlib.util.find_spec(name) for name in ("pip", "venv", "setuptools", "wheel")):
        pytest.skip("needs pip, venv, setuptools and wheel (python3-pip, python3-venv, "
                    "python3-setuptools, python3-wheel)")
    tree = tmp_path / "source"
    for part in PARTS:
        origin = os.path.join(SOURCE, part)
        if os.path.isdir(origin):
            shutil.copytree(origin, tree / part,
                            ignore=shutil.ignore_patterns("__pycache__", "*.so", "build*"))
        else:
            tree.mkdir(exist_ok=True)
            shutil.copy(origin, tree / part)
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip",
                    str(venv)], check=True)
    python = str(venv / "bin" / "python")
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    env.update(PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    install = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation",
                              "--no-index", str(tree)],
                             env=env, cwd=tmp_path, capture_output=True, text=True, timeout=280)
    assert install.returncode == 0, install.stdout + install.stderr

    data = probe_data()
    run = subprocess.run([python, "-c", PROBE], input=json.dumps(data), env=env, cwd=tmp_path,
                         capture_output=True, text=True, timeout=120, check=True)
    installed = json.loads(run.stdout)
    assert installed["file"].startswith(str(venv))

    fit = robustfit.fit_hyperplane(np.array(data["points"]), refine=True)
    H = robustfit.estimate_homography(np.array(data["x1"]), np.array(data["x2"])).H
    band = robustfit.robust_fit(np.array(data["points"]).T, 1, np.array(data["subsets"]),
                                bandwidths=0.02, refine=True)
    here = [float(v).hex() for v in np.concatenate([fit.normal, [fit.offset, fit.info.scale],
                                                    H.ravel(), band.theta.ravel(), band.alpha])]
    assert installed["values"] == here
    assert installed["mask"] == fit.inlier_mask.tolist()
