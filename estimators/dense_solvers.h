// Small dense factorisations for the estimators' least-squares fits: the
// singular value decomposition of a short matrix, guarded like every other
// LAPACK call of the toolkit against non-finite entries, and solvers of a
// few rotations or triangular solves for the small matrices of the two-view
// fits.
#pragma once

namespace robustfit {

// U (rows × rows, left singular vectors by decreasing singular value) and the
// min(rows, cols) singular values of the rows × cols matrix `a` (column-
// major). Returns false, writing nothing, when `a` holds an infinity or a NaN.
bool leftSingularVectors(const double* a, int rows, int cols, double* u, double* singular);

// The rank-2 matrix nearest to the 3 × 3 matrix `f` in the Frobenius norm
// (its smallest singular value set to zero), in place. Returns false when f
// holds a non-finite entry.
bool nearestRankTwo(double* f);

// Scales the 3 × 3 matrix to unit Frobenius norm (left alone when its norm
// is 0 or not finite).
void normaliseFrobenius(double* m);

// At (3 × 3) = transpose of A.
void transpose3(const double* a, double* at);

// C (3 × 3) = A·B for 3 × 3 column-major matrices.
void multiply3(const double* a, const double* b, double* c);

// The inverse of the 3 × 3 matrix `a` by cofactors; false when its
// determinant is 0 or not finite.
bool invert3(const double* a, double* inverse);

// The rank-2 matrix nearest to the 3 × 3 matrix f (column-major) in the
// Frobenius norm, in place, as nearestRankTwo gives it to rounding, for a
// few rotations where a general SVD's set-up dominates. False, f left as it is, when f holds a non-finite entry.
bool nearestRankTwoJacobi(double* f);

// The unit right singular vector of the least singular value of the 3 × 3
// matrix m (column-major), by the same rotations, into v (any sign); false
// when m holds a non-finite entry.
bool leastRightSingularVector3(const double* m, double* v);

// The unit eigenvector of the least eigenvalue of the symmetric positive
// semi-definite 9 × 9 matrix s (column-major, both triangles), by inverse
// iteration from `start` (any scale, not orthogonal to it), into v: the
// least right singular vector of s, as an SVD gives it to rounding, for a
// few triangular solves. False (v unspecified) when s is not finite, when
// the iteration does not settle (the least eigenvalue is close to the next)
// or when another eigenvalue lies as low as the vector's (it settled on a
// larger one, or the least is not simple); the caller then takes the SVD.
bool leastEigenvector9(const double* s, const double* start, double* v);

}  // namespace robustfit
