// The seven-point fundamental-matrix solver: seven matches leave a pencil
// λ·F1 + μ·F2 of matrices that satisfy their epipolar equations, and the
// members of rank 2 (det = 0, a cubic in λ : μ) are the fundamental matrices
// through them, one to three of them. Fewer matches per subset than the
// eight-point solution, so a clean subset is drawn more often.
#pragma once

namespace robustfit {

constexpr int SEVEN_POINT_SIZE = 7;
constexpr int SEVEN_POINT_MAX_SOLUTIONS = 3;

// The seven epipolar equations' (in the subset's own normalised
// coordinates) last diagonal entry of their column-pivoted QR, relative to
// the first, which reveals their least singular value relative to the
// largest: at or below it the equations leave more than a pencil (the
// matches repeat, or lie on a line in either image, or the scene is a plane
// seen without noise).
constexpr double SEVEN_POINT_NULL_TOLERANCE = 1e-9;

// The fundamental matrices through seven matches.
//   x1, x2: pointCount × 2 pixel coordinates, column-major (x in column 0,
//     y in column 1), as everywhere in estimators/.
//   subset: SEVEN_POINT_SIZE distinct 0-based indices into them.
//   fundamentals: room for SEVEN_POINT_MAX_SOLUTIONS × 9 values; solution s
//     is the 3 × 3 column-major matrix at fundamentals + 9·s, with
//     [x2 1]·F·[x1; 1] = 0 for the seven matches, rank 2, unit Frobenius
//     norm, largest-magnitude entry positive (scaleFundamental's
//     convention).
// Returns the number of solutions written, 0 … SEVEN_POINT_MAX_SOLUTIONS. It
// is 0 for a sample that fixes no pencil or whose pencil is degenerate: a
// coordinate not finite, a point repeated in either image, a null space of
// dimension above 2 (SEVEN_POINT_NULL_TOLERANCE), a pencil of singular
// matrices only, or only rank-1 members. Throws std::invalid_argument when
// a pointer is null, pointCount < 7 or an index lies outside 0 … n − 1.
int sevenPointFundamental(const double* x1, const double* x2, int pointCount, const int* subset,
                          double* fundamentals);

// The real roots of c[0]·t³ + c[1]·t² + c[2]·t + c[3] (c[0] ≠ 0), in
// increasing order, written to roots (room for 3); each is polished by
// Newton's method on the cubic, and roots that agree to 1e-8 of
// max(1, |t|) (a double root) are written once; a complex pair whose
// real part is a root to rounding counts as a double root. Returns their number, 1 … 3,
// or 0 when c[0] is 0 or a coefficient is not finite.
int realCubicRoots(const double* c, double* roots);

}  // namespace robustfit
