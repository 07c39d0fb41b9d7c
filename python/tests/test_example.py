"""The example python/examples/homography_vs_opencv.py runs, with OpenCV and
without it."""

import importlib.util
import os
import re
import subprocess
import sys

import pytest

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "examples", "homography_vs_opencv.py")
# Runs the example with `import cv2` failing, as on a machine without OpenCV.
WITHOUT_CV2 = ("import runpy, sys; sys.modules['cv2'] = None; "
               f"runpy.run_path({EXAMPLE!r}, run_name='__main__')")


def run(arguments):
    result = subprocess.run([sys.executable] + arguments, capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout


def robustfit_precision_recall(out):
    section = out.split("robustfit.estimate_homography", 1)[1]
    found = re.search(r"precision ([\d.]+), recall ([\d.]+)", section)
    return float(found.group(1)), float(found.group(2))


def test_without_opencv_the_example_says_so():
    out = run(["-c", WITHOUT_CV2])
    assert "cv2.findHomography: skipped" in out
    precision, recall = robustfit_precision_recall(out)
    assert precision > 0.95 and recall > 0.95


@pytest.mark.skipif(importlib.util.find_spec("cv2") is None, reason="OpenCV's cv2 not installed")
def test_with_opencv_the_example_prints_both_estimates():
    out = run([EXAMPLE])
    assert "cv2.findHomography (USAC_MAGSAC, 3 px)" in out
    assert len(re.findall(r"transfer error of the true matches", out)) == 2
