// The Grassmann conjugate-gradient optimizer: cost and gradient of the kernel
// score, geodesic steps and parallel transport (Edelman, Arias and Smith),
// and the Polak–Ribière iteration around the line searches.
#include "fit/grassmann_optimizer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/carrier_panels.h"
#include "common/carrier_selection.h"
#include "common/lapack.h"
#include "common/mean_shift.h"
#include "common/simd_dispatch.h"
#include "fit/line_minimizer.h"

namespace robustfit {

namespace {

// κ(q), the kernel's profile; the support of the two bounded kernels is the
// open interval −1 < q < 1. Points inside and outside it come in random
// order, so both tests are made (& rather than &&) and the value is chosen,
// which compiles without a branch.
double kernelValue(int kernel, double q) {
  const bool inSupport = (q > -1.0) & (q < 1.0);
  const double complement = 1.0 - q;
  switch (kernel) {
    case Epanechnikov:
      return inSupport ? complement : 0.0;
    case Gaussian:
      return std::exp(-3.0 * q);
    case Tukey:
      return inSupport ? complement * complement * complement : 0.0;
    default:
      return 0.0;
  }
}

// The factor w of a point's contribution to the score's ascent direction.
// It is constant for Epanechnikov (2) and Gaussian (1), and it applies also
// where κ itself is zero; the mean-shift weights are different.
double gradientWeight(int kernel, double q) {
  switch (kernel) {
    case Epanechnikov:
      return 2.0;
    case Gaussian:
      return 1.0;
    case Tukey: {
      const double r = 1.0 - q;
      return 2.0 * (r * r);
    }
    default:
      return 0.0;
  }
}

template <typename T>
void freeVector(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// What the vector code of the line cost reads (one constraint).
struct CostInput {
  const double* projections;  // n·f
  const double* matrices;     // n·f, with covariances
  Index n, f;
  double alpha, bandwidth;
  int kernel;
  bool useCovariances;
};

// The line cost's vector code reading the panels itself: the carriers of
// the whole groups of points are projected onto θ's column in registers,
// those of the points after them are at cost.projections.
struct PanelCostInput {
  CostInput cost;
  const CarrierPanels* panels;
  Index groups;         // whole groups of CARRIER_PANEL_WIDTH points
  const double* theta;  // m values
  Index m;
};

// The largest number of carriers per point the panel pass takes.
constexpr Index PANEL_COST_MAX_CARRIERS = 2;

// The largest carrier dimension whose gradient has vector code.
constexpr Index GRADIENT_MAX_DIM = 64;

// What the vector code of the gradient reads (one constraint, m ≤
// GRADIENT_MAX_DIM) besides the cost's input, and the ascent it adds to:
// m + 1 values, the θ part and then the α entry.
struct GradientInput {
  CostInput cost;
  const double* carriers;  // m × (n·f)
  Index m;
  bool noIntercept;
  double* ascent;
};

}  // namespace
}  // namespace robustfit

#define ROBUSTFIT_SIMD_BODY "fit/grassmann_optimizer_simd-inl.h"
#include "common/simd_for_each_target.h"

namespace robustfit {

GrassmannOptimizer::~GrassmannOptimizer() { release(); }

void GrassmannOptimizer::configure(const double* carriers, int carrierDim, int carriersPerPoint,
                                   int pointCount, int constraintCount, const double* bandwidths,
                                   const double* projCovInverses, int kernelType,
                                   bool useCovariances, bool noIntercept) {
  release();
  // The packed model's length and the k × k blocks are ints here.
  if (Index{constraintCount} * (Index{carrierDim} + 1) > INT_MAX ||
      Index{constraintCount} * constraintCount > INT_MAX)
    throw std::invalid_argument("the optimizer needs k*(m + 1) and k*k to fit in an int");
  m_ = carrierDim;
  k_ = constraintCount;
  variableCount_ = constraintCount * (carrierDim + 1);
  n_ = pointCount;
  f_ = carriersPerPoint;
  carriers_ = carriers;
  carrierData_.carriers = carriers;
  carrierData_.carrierDim = carrierDim;
  carrierData_.carriersPerPoint = carriersPerPoint;
  carrierData_.pointCount = pointCount;
  carrierData_.carrierPanels = nullptr;
  bandwidths_ = bandwidths;
  projCovInverses_ = projCovInverses;
  thetaShape_ = MatrixShape{carrierDim, constraintCount};
  kernelType_ = kernelType;
  svdWorkSize_ = std::max(LapackInt{5} * carrierDim, LapackInt{constraintCount} * constraintCount);
  useCovariances_ = useCovariances;
  noIntercept_ = noIntercept;

  const auto size = [](Index count) { return static_cast<std::size_t>(count); };
  const Index m = m_, k = k_, n = n_, f = f_, variables = variableCount_;
  try {
    projections_.resize(size(k * n * f));
    point_.resize(size(variables));
    trialPoint_.resize(size(variables));
    gramScratch_.resize(size(variables));
    costGradient_.resize(size(variables));
    direction_.resize(size(variables));
    scoreGradient_.resize(size(variables));
    leftVectors_.resize(size(variables));
    rightVectorsT_.resize(size(k * k));
    singularValues_.resize(size(k));
    cosines_.resize(size(k));
    sines_.resize(size(k));
    scaledResidual_.resize(size(k));
    weightedResidual_.resize(size(k));
    svdWork_.resize(size(svdWorkSize_));
    transportScratchA_.resize(size(m * k));
    transportScratchB_.resize(size(m * k));
    selectionScratch_.resize(size(selectionScratchSize(constraintCount)));
  } catch (...) {
    freeArrays();
    throw;
  }
  allocated_ = true;
}

void GrassmannOptimizer::rebind(const double* carriers, const double* bandwidths, int kernelType,
                                bool noIntercept) {
  if (!allocated_) throw std::logic_error("GrassmannOptimizer::rebind before configure");
  carriers_ = carriers;
  carrierData_.carriers = carriers;
  carrierData_.carrierPanels = nullptr;
  bandwidths_ = bandwidths;
  kernelType_ = kernelType;
  noIntercept_ = noIntercept;
}

void GrassmannOptimizer::release() {
  if (!allocated_) return;
  allocated_ = false;
  freeArrays();
}

void GrassmannOptimizer::freeArrays() {
  freeVector(projections_);
  freeVector(point_);
  freeVector(trialPoint_);
  freeVector(gramScratch_);
  freeVector(costGradient_);
  freeVector(direction_);
  freeVector(scoreGradient_);
  freeVector(leftVectors_);
  freeVector(rightVectorsT_);
  freeVector(singularValues_);
  freeVector(cosines_);
  freeVector(sines_);
  freeVector(scaledResidual_);
  freeVector(weightedResidual_);
  freeVector(svdWork_);
  freeVector(transportScratchA_);
  freeVector(transportScratchB_);
  freeVector(selectionScratch_);
}

void GrassmannOptimizer::optimize(double* packed, int& iterations) {
  if (!allocated_) throw std::logic_error("GrassmannOptimizer::optimize before configure");
  std::copy(packed, packed + variableCount_, point_.begin());
  lineEvaluations_ = 0;
  conjugateGradient(GRASSMANN_FTOL, iterations);
  std::copy(point_.begin(), point_.end(), packed);
}

double GrassmannOptimizer::costAt(const double* packed) {
  if (!allocated_) throw std::logic_error("GrassmannOptimizer::costAt before configure");
  std::copy(packed, packed + variableCount_, trialPoint_.begin());
  return lineCost(trialPoint_.data());
}

double GrassmannOptimizer::gradientAt(const double* packed, double* ascent) {
  if (!allocated_) throw std::logic_error("GrassmannOptimizer::gradientAt before configure");
  std::copy(packed, packed + variableCount_, trialPoint_.begin());
  return costAndGradient(trialPoint_.data(), ascent);
}

void GrassmannOptimizer::projectCarriers(const double* packedPoint) {
  ::robustfit::projectCarriers(packedPoint, k_, carrierData_, projections_.data());
}

template <int K>
inline Index GrassmannOptimizer::chosenCarrier(Index point, const double* alpha) {
  const Index first = point * f_;
  // A single candidate is always the choice, whatever its form (NaN
  // included): a point none of whose candidates beats the floor reports its
  // first. So no form is needed.
  if (f_ == 1) return first;
  const int k = K > 0 ? K : k_;
  const double* matrices = useCovariances_ ? projCovInverses_ + first * k * k : nullptr;
  double largestForm = 0.0;
  return first + selectCandidate(projections_.data() + first * k, matrices, alpha, f_, k,
                                 useCovariances_, selectionScratch_.data(), largestForm);
}

template <int K>
inline double GrassmannOptimizer::formValueOf(Index carrier, const double* alpha) {
  const Index k = K > 0 ? K : k_;
  const double* z = projections_.data() + carrier * k;
  double* r = scaledResidual_.data();
  for (Index j = 0; j < k; ++j) r[j] = (z[j] - alpha[j]) / bandwidths_[j];
  // u = M·r and q = rᵀ·u, each entry summed from 0 in ascending order.
  const double* u = r;
  if (useCovariances_) {
    const double* weights = projCovInverses_ + carrier * k * k;
    double* weighted = weightedResidual_.data();
    for (Index a = 0; a < k; ++a) {
      double sum = 0.0;
      for (Index l = 0; l < k; ++l) sum += weights[a + l * k] * r[l];
      weighted[a] = sum;
    }
    u = weighted;
  }
  double q = 0.0;
  for (Index l = 0; l < k; ++l) q += r[l] * u[l];
  return q;
}

template <int K>
double GrassmannOptimizer::scoreAbout(const double* alpha) {
  double score = 0.0;
  for (Index i = 0; i < n_; ++i)
    score += kernelValue(kernelType_, formValueOf<K>(chosenCarrier<K>(i, alpha), alpha));
  return score;
}

double GrassmannOptimizer::lineCost(const double* packedPoint) {
  const double* alpha = packedPoint + Index{m_} * k_;
  const SimdTarget target = simdTarget();
  if (k_ == 1 && target != SimdTarget::Scalar) {
#if ROBUSTFIT_SIMD_X86
    const CostInput in{projections_.data(), projCovInverses_, n_,      f_,
                       alpha[0],            bandwidths_[0],   kernelType_, useCovariances_};
    // With panels the pass projects the groups' carriers itself, vector by
    // vector between their terms, rather than in a pass of its own.
    const Index groups =
        f_ <= PANEL_COST_MAX_CARRIERS ? panelGroupsFor(packedPoint, 1, carrierData_) : 0;
    if (groups > 0) {
      projectPointsFrom(packedPoint, 1, carrierData_, groups * CARRIER_PANEL_WIDTH,
                        projections_.data());
      const PanelCostInput panelIn{in, carrierData_.carrierPanels, groups, packedPoint, m_};
      return -simd::chooseFor(target, simd_avx512::panelCostScore, simd_avx2::panelCostScore,
                              simd_sse2::panelCostScore, simd_sse2::panelCostScore)(&panelIn);
    }
    projectCarriers(packedPoint);
    return -simd::chooseFor(target, simd_avx512::costScore, simd_avx2::costScore,
                            simd_sse2::costScore, simd_sse2::costScore)(&in);
#endif
  }
  projectCarriers(packedPoint);
  const double score = k_ == 1 ? scoreAbout<1>(alpha) : scoreAbout<0>(alpha);
  return -score;
}

double GrassmannOptimizer::costAndGradient(const double* packedPoint, double* ascent) {
  const Index m = m_, k = k_, thetaSize = m * k;
  const double* theta = packedPoint;
  const double* alpha = packedPoint + thetaSize;
  projectCarriers(packedPoint);
  std::fill(ascent, ascent + variableCount_, 0.0);

  double score = 0.0;
  bool vectorPass = false;
#if ROBUSTFIT_SIMD_X86
  const SimdTarget target = simdTarget();
  const bool knownKernel =
      kernelType_ == Epanechnikov || kernelType_ == Gaussian || kernelType_ == Tukey;
  if (k == 1 && m <= GRADIENT_MAX_DIM && knownKernel && target != SimdTarget::Scalar) {
    const GradientInput in{{projections_.data(), projCovInverses_, n_, f_, alpha[0], bandwidths_[0],
                            kernelType_, useCovariances_},
                           carriers_,
                           m,
                           noIntercept_,
                           ascent};
    score = simd::chooseFor(target, simd_avx512::gradientScore, simd_avx2::gradientScore,
                            simd_sse2::gradientScore, simd_sse2::gradientScore)(&in);
    vectorPass = true;
  }
#endif
  const double* u = useCovariances_ ? weightedResidual_.data() : scaledResidual_.data();
  for (Index i = 0; i < n_ && !vectorPass; ++i) {
    const Index carrier = chosenCarrier<0>(i, alpha);
    const double q = formValueOf<0>(carrier, alpha);
    // Points outside the unit form are left out under every kernel, the
    // Gaussian included (its line-search cost still counts them).
    if (q > 1.0) continue;
    score += kernelValue(kernelType_, q);
    const double w = gradientWeight(kernelType_, q);
    const double* x = carriers_ + carrier * m;
    for (Index j = 0; j < k; ++j) {
      const double wu = w * u[j];
      double* column = ascent + m * j;
      for (Index l = 0; l < m; ++l) column[l] = column[l] - wu * x[l] / bandwidths_[j];
      if (!noIntercept_) ascent[thetaSize + j] = ascent[thetaSize + j] + wu / bandwidths_[j];
    }
  }

  // Onto the tangent space at theta: ξ_θ − θ·(θᵀ·ξ_θ). The alpha part is flat.
  double* gram = gramScratch_.data();
  multiplyTransposed(theta, thetaShape_, ascent, thetaShape_, gram);
  for (Index b = 0; b < k; ++b) {
    for (Index l = 0; l < m; ++l) {
      double sum = 0.0;
      for (Index a = 0; a < k; ++a) sum += theta[l + m * a] * gram[a + k * b];
      ascent[l + m * b] = ascent[l + m * b] - sum;
    }
  }
  return -score;
}

bool GrassmannOptimizer::decomposeDirection() {
  const Index thetaSize = Index{m_} * k_;
  if (!allFinite(scoreGradient_.data(), thetaSize)) return false;
  const char jobu = 'S', jobvt = 'A';
  const LapackInt rows = m_, columns = k_;
  lapack::dgesvd(&jobu, &jobvt, &rows, &columns, scoreGradient_.data(), &rows,
                 singularValues_.data(), leftVectors_.data(), &rows, rightVectorsT_.data(),
                 &columns, svdWork_.data(), &svdWorkSize_, &svdInfo_);
  // The alpha part of the direction lies outside the m × k matrix and
  // survives the call.
  if (!noIntercept_)
    std::copy(scoreGradient_.begin() + thetaSize, scoreGradient_.end(),
              leftVectors_.begin() + thetaSize);
  return true;
}

void GrassmannOptimizer::setAngles(double t) {
  const double* sigma = singularValues_.data();
  for (Index j = 0; j < k_; ++j) {
    cosines_.data()[j] = std::cos(sigma[j] * t);
    sines_.data()[j] = std::sin(sigma[j] * t);
  }
}

// Y(t) = θ·V·cos(Σt)·Vᵀ + U·sin(Σt)·Vᵀ into the theta part of trialPoint_.
void GrassmannOptimizer::geodesicPoint(double t) {
  setAngles(t);
  const Index m = m_, k = k_;
  const double* theta = point_.data();
  const double* u = leftVectors_.data();
  const double* vt = rightVectorsT_.data();  // V(row, l) = vt[l + k·row]
  const double* cosines = cosines_.data();
  const double* sines = sines_.data();

  // W = V·diag(cos)·Vᵀ is symmetric: one triangle, mirrored.
  double* w = transportScratchB_.data();
  for (Index column = 0; column < k; ++column) {
    for (Index row = 0; row <= column; ++row) {
      double sum = 0.0;
      for (Index l = 0; l < k; ++l) sum += vt[l + k * row] * cosines[l] * vt[l + k * column];
      w[row + k * column] = sum;
      w[column + k * row] = sum;
    }
  }

  double* y = trialPoint_.data();
  for (Index b = 0; b < k; ++b) {
    for (Index a = 0; a < m; ++a) {
      double sum = 0.0;
      for (Index l = 0; l < k; ++l)
        sum += u[a + m * l] * sines[l] * vt[l + k * b] + theta[a + m * l] * w[l + k * b];
      y[a + m * b] = sum;
    }
  }
}

double GrassmannOptimizer::costAlongGeodesic(double t) {
  ++lineEvaluations_;
  geodesicPoint(t);
  const Index thetaSize = Index{m_} * k_;
  const double* alpha = point_.data() + thetaSize;
  const double* step = leftVectors_.data() + thetaSize;
  double* trialAlpha = trialPoint_.data() + thetaSize;
  for (Index j = 0; j < k_; ++j) trialAlpha[j] = noIntercept_ ? alpha[j] : alpha[j] + t * step[j];
  return lineCost(trialPoint_.data());
}

// Parallel transport from θ to Y(t) along this pass's geodesic:
//   H ← (U·cos(Σt) − θ·V·sin(Σt))·Σ·Vᵀ,
//   G ← G − (θ·V·sin(Σt) + U·(I − cos(Σt)))·Uᵀ·G.
// Only the theta parts move; the alpha parts are carried unchanged.
void GrassmannOptimizer::transportDirections(double t) {
  setAngles(t);
  const Index m = m_, k = k_;
  const double* theta = point_.data();
  const double* u = leftVectors_.data();
  const double* vt = rightVectorsT_.data();  // V(l, b) = vt[b + k·l]
  const double* sigma = singularValues_.data();
  const double* cosines = cosines_.data();
  const double* sines = sines_.data();
  double* g = costGradient_.data();
  double* h = direction_.data();

  double* a = transportScratchA_.data();  // θ·V·diag(sin)
  for (Index b = 0; b < k; ++b) {
    for (Index row = 0; row < m; ++row) {
      double sum = 0.0;
      for (Index l = 0; l < k; ++l) sum += theta[row + m * l] * vt[b + k * l];
      a[row + m * b] = sum * sines[b];
    }
  }
  double* bScaled = transportScratchB_.data();  // U·diag(cos)
  for (Index b = 0; b < k; ++b)
    for (Index row = 0; row < m; ++row) bScaled[row + m * b] = u[row + m * b] * cosines[b];
  double* c = svdWork_.data();  // Uᵀ·G_θ, from the untransported G
  multiplyTransposed(u, thetaShape_, g, thetaShape_, c);

  for (Index b = 0; b < k; ++b) {
    for (Index row = 0; row < m; ++row) {
      double sum = 0.0;
      for (Index l = 0; l < k; ++l)
        sum += (bScaled[row + m * l] - a[row + m * l]) * sigma[l] * vt[l + k * b];
      h[row + m * b] = sum;
    }
  }
  for (Index b = 0; b < k; ++b) {
    for (Index row = 0; row < m; ++row) {
      double sum = 0.0;
      for (Index l = 0; l < k; ++l)
        sum += (u[row + m * l] + a[row + m * l] - bScaled[row + m * l]) * c[l + k * b];
      g[row + m * b] = g[row + m * b] - sum;
    }
  }
}

void GrassmannOptimizer::conjugateGradient(double ftol, int& iterations) {
  const Index all = variableCount_, thetaSize = Index{m_} * k_;
  const Index active = noIntercept_ ? thetaSize : all;
  double* point = point_.data();
  double* xi = scoreGradient_.data();
  double* g = costGradient_.data();
  double* h = direction_.data();

  iterations = 0;
  double cost = costAndGradient(point, xi);
  // The direction starts as the cost gradient itself (not its negative); the
  // line search looks on both sides of t = 0.
  for (Index i = 0; i < all; ++i) {
    g[i] = -xi[i];
    h[i] = g[i];
    xi[i] = g[i];
  }
  double gg = 0.0;
  for (Index i = 0; i < all; ++i) gg += g[i] * g[i];
  // A cost or gradient that is not finite would spread through the SVD
  // into theta: stop with the point untouched.
  if (!std::isfinite(cost) || !std::isfinite(gg)) return;
  if (gg < GRASSMANN_GRADIENT_FLOOR) return;

  const auto along = [this](double t) { return costAlongGeodesic(t); };
  // Bounded by GRASSMANN_MAX_PASSES passes, each with one bracketing and one
  // Brent search, both bounded themselves.
  for (int pass = 0; pass < GRASSMANN_MAX_PASSES; ++pass) {
    iterations = pass;
    // A direction that overflowed ends the run at the last finite point.
    if (!decomposeDirection()) return;
    double a = 0.0, b = 1.0, c = 0.0, costA = 0.0, costB = 0.0, costC = 0.0;
    bracketMinimum(along, a, b, c, costA, costB, costC);
    double tStar = 0.0;
    const double costStar = brentMinimize(along, a, b, c, GRASSMANN_LINE_TOLERANCE, tStar);
    if (costStar > cost) return;
    if (!std::isfinite(costStar) || !std::isfinite(tStar)) return;

    gg = 0.0;
    for (Index i = 0; i < active; ++i) gg += g[i] * g[i];
    if (gg < GRASSMANN_GRADIENT_FLOOR) return;

    transportDirections(tStar);
    geodesicPoint(tStar);
    double* trial = trialPoint_.data();
    for (Index j = 0; j < k_; ++j)
      trial[thetaSize + j] =
          noIntercept_ ? point[thetaSize + j] : point[thetaSize + j] + tStar * xi[thetaSize + j];
    if (!allFinite(trial, all)) return;
    std::copy(trial, trial + all, point);

    if (2.0 * std::fabs(costStar - cost) <= ftol * (std::fabs(costStar) + std::fabs(cost) + 1e-10))
      return;

    cost = costAndGradient(point, xi);
    double dgg = 0.0;
    for (Index i = 0; i < active; ++i) dgg += (xi[i] + g[i]) * xi[i];
    // Polak–Ribière with the transported previous gradient; no clipping at
    // zero and no restart.
    const double gamma = dgg / gg;
    // The point just reached had a finite cost; a gradient that is not
    // finite there ends the run, keeping it.
    if (!std::isfinite(cost) || !std::isfinite(gamma)) return;
    for (Index i = 0; i < active; ++i) {
      g[i] = -xi[i];
      h[i] = g[i] + gamma * h[i];
      xi[i] = h[i];
    }
  }
}

}  // namespace robustfit
