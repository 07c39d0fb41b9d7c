// Small dense factorisations for the estimators' least-squares fits: the
// singular value decomposition of a short matrix, guarded like every other
// LAPACK call of the toolkit against non-finite entries.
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

}  // namespace robustfit
