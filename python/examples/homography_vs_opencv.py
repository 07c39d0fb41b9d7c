"""A homography from matches with outliers: robustfit.estimate_homography beside
OpenCV's cv2.findHomography (USAC_MAGSAC, 3 px) when cv2 can be imported.

A poster in a plane is seen by two cameras; 400 matches with 1 px noise in
each view, 200 of them replaced by a random pixel of view 2. The script
prints each estimate of H, its inliers' precision and recall against the
truth, the transfer error of the true matches and the time taken.

    PYTHONPATH=build/python python3 python/examples/homography_vs_opencv.py
"""

import time

import numpy as np

import robustfit


def to_pixels(points, H):
    mapped = np.column_stack([points, np.ones(len(points))]) @ H.T
    return mapped[:, :2] / mapped[:, 2:3]


def make_matches(seed=0, n=400, n_wrong=200, sigma=1.0):
    rng = np.random.default_rng(seed)
    H = np.array([[0.82, 0.11, 58.0], [-0.07, 0.93, 31.0], [-3.0e-4, 1.5e-4, 1.0]])
    x1_exact = rng.uniform([0, 0], [640, 480], (n, 2))
    x2_exact = to_pixels(x1_exact, H)
    x1 = x1_exact + sigma * rng.standard_normal((n, 2))
    x2 = x2_exact + sigma * rng.standard_normal((n, 2))
    wrong = rng.choice(n, n_wrong, replace=False)
    x2[wrong] = rng.uniform([0, 0], [640, 480], (n_wrong, 2))
    truth = np.ones(n, bool)
    truth[wrong] = False
    return x1, x2, x1_exact, x2_exact, H, truth


def report(name, H, mask, seconds, x1_exact, x2_exact, truth):
    H = H / H[2, 2]
    hits = np.count_nonzero(mask & truth)
    transfer = np.linalg.norm(to_pixels(x1_exact[truth], H) - x2_exact[truth], axis=1)
    print(f"{name}")
    for row in H:
        print("    " + "  ".join(f"{v:11.5g}" for v in row))
    print(f"  {np.count_nonzero(mask)} inliers; precision {hits / max(1, mask.sum()):.3f}, "
          f"recall {hits / truth.sum():.3f} against the truth")
    print(f"  transfer error of the true matches: mean {transfer.mean():.3f} px, "
          f"largest {transfer.max():.3f} px")
    print(f"  time {1000 * seconds:.1f} ms")


def main():
    x1, x2, x1_exact, x2_exact, H_true, truth = make_matches()
    print(f"Homography from {len(x1)} matches, {np.count_nonzero(~truth)} of them wrong, "
          f"pixel noise sigma 1")
    print("true H")
    for row in H_true:
        print("    " + "  ".join(f"{v:11.5g}" for v in row))

    start = time.perf_counter()
    fit = robustfit.estimate_homography(x1, x2)
    seconds = time.perf_counter() - start
    report("robustfit.estimate_homography (no threshold)", fit.H, fit.inlier_mask, seconds,
           x1_exact, x2_exact, truth)
    print(f"  noise scale found {fit.info.scale:.3f} px, inlier threshold "
          f"{fit.info.threshold:.3f} px (Sampson distance)")

    try:
        import cv2
    except ImportError:
        print("cv2.findHomography: skipped, OpenCV's Python module (cv2) is not installed "
              "(Debian: apt-get install python3-opencv)")
        return
    start = time.perf_counter()
    H, mask = cv2.findHomography(x1.astype(np.float32), x2.astype(np.float32),
                                 cv2.USAC_MAGSAC, 3.0)
    seconds = time.perf_counter() - start
    if H is None:
        print("cv2.findHomography (USAC_MAGSAC, 3 px): no homography found")
        return
    report("cv2.findHomography (USAC_MAGSAC, 3 px)", H, mask.ravel().astype(bool), seconds,
           x1_exact, x2_exact, truth)


if __name__ == "__main__":
    main()
