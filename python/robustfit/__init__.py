"""robustfit: robust linear model fitting with no inlier threshold.

Fits lines, planes, subspaces, homographies and fundamental matrices to data
in which most points may be outliers; the noise scale is found from the data.
NumPy arrays go in and come out; points are the rows of an (n, d) array
(or OpenCV's (n, 1, d); the columns of a (d, n) array with
points_as_columns=True), of any real dtype and strides; inliers come back as
boolean masks, point indices are 0-based, and fit_multiple labels outliers
-1, as scikit-learn does. A hyperplane fit's plane_model is the plane as
Open3D and PCL write it, [a, b, c, d] with a x + b y + c z + d = 0.

Estimators (points to a model in one call):
    fit_hyperplane(points)            line, plane or hyperplane
    fit_subspace(points, dim)         affine subspace of dimension dim
    estimate_homography(x1, x2)       3 x 3 homography from pixel matches
    estimate_fundamental(x1, x2)      3 x 3 fundamental matrix
    fit_multiple(kind, data)          several structures, one after another

The four routines of the core (carriers and elemental subsets that you make):
    robust_fit, separate_inliers, inlier_ratio, band_from_ratio, FRACTIONS

Errors: TypeError and ValueError for bad arguments (the message names the
argument, what was expected and what was given); EstimationError, a
RuntimeError with a ``reason``, when the data hold no model.

The calls release the GIL while the core runs, so fits may run on several
threads at once. The results are those of the C++ core and of the
MATLAB/Octave functions on the same data, bit for bit.
"""

from ._checks import RepeatedPointWarning
from ._core import EstimationError
from ._estimators import (FitInfo, FundamentalFit, HomographyFit, HyperplaneFit, MultipleFit,
                          SubspaceFit, estimate_fundamental, estimate_homography, fit_hyperplane,
                          fit_multiple, fit_subspace)
from ._routines import (FRACTIONS, BandResult, RobustFitResult, band_from_ratio, inlier_ratio,
                        robust_fit, separate_inliers)

__version__ = "0.1.0"

__all__ = [
    "fit_hyperplane", "fit_subspace", "estimate_homography", "estimate_fundamental",
    "fit_multiple", "robust_fit", "separate_inliers", "inlier_ratio", "band_from_ratio",
    "FRACTIONS", "FitInfo", "HyperplaneFit", "SubspaceFit", "HomographyFit", "FundamentalFit",
    "MultipleFit", "RobustFitResult", "BandResult", "EstimationError", "RepeatedPointWarning",
]
