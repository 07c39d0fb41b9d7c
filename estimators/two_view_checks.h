// Checks that a two-view model is the geometry of a real image pair and not
// an artefact of its sample: a homography must have full rank and keep its
// inliers on one side of its line at infinity; a fundamental matrix must
// orient its inliers' epipolar lines alike; a fundamental matrix whose
// inliers a plane explains is open to doubt off the plane and is re-estimated
// from the plane and the points off it (plane and parallax).
//
// Conventions as everywhere in estimators/: x1, x2 are pointCount × 2 pixel
// coordinates, column-major (x in column 0, y in column 1); matrices are
// 3 × 3 column-major, of any scale and sign unless stated; H maps x1 to x2
// (x2 ~ H·[x1; 1]); F satisfies [x2 1]·F·[x1; 1] = 0. An inlier mask has
// pointCount entries, nonzero for an inlier; a null mask takes every point.
// Every function throws std::invalid_argument, with a message that starts
// with "<function>:<identifier>:", when a pointer is null, pointCount is too
// small, a matrix or a point holds a value that is not finite, or an option
// or index lies outside its range (fundamentalFromPlaneAndParallax, a
// minimal solver, reads only its two matches and returns false for them).
#pragma once

#include <cstdint>
#include <vector>

namespace robustfit {

// σ3/σ1 of a homography in its inliers' whitened frames, below which it
// counts as rank-deficient. Each frame is the affine map taking one image's
// inliers to centroid 0 and unit covariance, so that the ratio does not
// mistake a plane foreshortened in one view (inliers spread along a band)
// for a degenerate homography: what remains is the projective distortion
// over the inliers. The bound sits an order of magnitude below the ratios
// of true planes, real and synthetic, seen however obliquely, and above
// those of homographies fitted with a blown-up scale, everything an inlier
// (bench/README.md, "Design measurements").
constexpr double HOMOGRAPHY_MIN_SINGULAR_RATIO = 1e-2;

struct HomographyDegeneracy {
  // σ3/σ1 of W2·H·W1⁻¹, W the whitening frames; 0 when H is zero or the
  // inliers of either image lie on a line (they do not fix a homography).
  double singularRatio = 0.0;
  // singularRatio < HOMOGRAPHY_MIN_SINGULAR_RATIO.
  bool nearlySingular = true;
  // Inliers whose w = (H·[x1; 1])₃ has the minority's sign, or is 0 (mapped
  // to infinity): points on both sides of H's line at infinity cannot all be
  // images of one plane in front of both cameras. Independent of H's sign.
  int orientationViolations = 0;
  int inlierCount = 0;  // inliers examined
};

// The singular ratio and the orientation count of H over the inliers (the
// frames of all points when there are none).
HomographyDegeneracy homographyDegeneracy(const double* h, const double* x1, const double* x2,
                                          int pointCount, const unsigned char* inliers);

// True when H is nearly singular or more than `allowedViolations` of its
// inliers break the orientation (allowedViolations ≥ 0).
bool homographyIsDegenerate(const double* h, const double* x1, const double* x2, int pointCount,
                            const unsigned char* inliers, int allowedViolations = 0);

// The oriented epipolar constraint: for the epipole e2 of F in image 2
// (e2ᵀ·F = 0) and every match of a scene in front of both cameras,
// e2 × [x2; 1] is a positive multiple of F·[x1; 1] for one choice of the
// signs of F and e2, so s = (e2 × [x2; 1])·(F·[x1; 1]) has one sign over
// all inliers. Returns how many inliers have the minority's sign; inliers
// with s = 0 (at an epipole) count for neither side.
int orientedEpipolarViolations(const double* f, const double* x1, const double* x2,
                               int pointCount, const unsigned char* inliers);

// The plane test of a fundamental matrix.
//
// Every homography of a plane seen by both cameras is compatible with F:
// H = A − e2·vᵀ with A = [e2]×·F, e2 the epipole in image 2 and v ∈ R³ (the
// plane), and a match on the plane fixes one linear equation in v,
// (x2 × e2)·(x1ᵀ·v) = x2 × A·x1; three matches fix v. The test draws
// triples of F's inliers (seeded, the number of draws set by the share
// found so far, at least enough to find a plane holding minShare of the
// inliers with probability PLANE_CONFIDENCE), keeps the homography under
// which most inliers lie within `threshold` pixels (Sampson distance, as the
// homography estimator measures it), and re-fits v by least squares on
// those inliers while that adds some. F's inliers are "dominated" by a
// plane when the share it explains reaches minShare.
//
// Why a plane-compatible homography rather than a free one: a free fit
// would find planes the scene has whatever F says; the question is whether
// this F's support could come from one plane, in which case its off-plane
// part rests on few matches (a sample of five matches on the plane and two
// wrong ones yields an F that all the plane's matches satisfy). This is the
// idea of Chum, Werner and Matas, "Two-view geometry estimation unaffected
// by a dominant plane" (CVPR 2005), applied to a fitted model rather than to
// each seven-point sample. The caller then re-estimates F from the plane and
// two matches off it (fundamentalFromPlaneAndParallax) and keeps the
// better-supported F. Domination alone does not reject F: the objects of
// real pairs have flat faces, and one of them often holds half or more of a
// correct F's inliers.
constexpr double PLANE_CONFIDENCE = 0.99;
constexpr int PLANE_MAX_TRIALS = 1000;

struct DominantPlane {
  bool dominates = false;  // share ≥ minShare
  // planeCount / inlierCount (0 when F has fewer than 3 inliers).
  double share = 0.0;
  // H = A − e2·vᵀ in pixels, 3 × 3 column-major, unit Frobenius norm, signed
  // so that (H·[x1; 1])₃ > 0 for most of its plane's inliers; all zero when
  // no triple of the inliers fixes one.
  std::vector<double> homography;
  // pointCount entries: 1 for F's inliers within `threshold` of H.
  std::vector<unsigned char> planeInliers;
  int planeCount = 0;
  int inlierCount = 0;  // F's inliers
  int trials = 0;       // triples that fixed a homography
};

// f: F; inliers: F's inliers (null: all points); threshold > 0 in pixels;
// 0 < minShare ≤ 1.
DominantPlane planeDominates(const double* f, const double* x1, const double* x2, int pointCount,
                             const unsigned char* inliers, double threshold, double minShare,
                             std::uint64_t seed = 0);

// The fundamental matrix of a plane's homography H and two matches off the
// plane (first, second: 0-based, distinct): the epipole in image 2 is where
// the lines through H·x1 and x2 of the two matches meet, and F = [e2]×·H.
// Writes F to f (unit Frobenius norm, largest-magnitude entry positive, as
// the fundamental estimator returns it) and returns true; returns false,
// writing nothing, when a match lies on the plane (no parallax), the two
// lines coincide, or a value is not finite.
bool fundamentalFromPlaneAndParallax(const double* h, const double* x1, const double* x2,
                                     int pointCount, int first, int second, double* f);

}  // namespace robustfit
