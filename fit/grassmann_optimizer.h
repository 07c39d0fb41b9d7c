// Polak–Ribière conjugate gradients on the Grassmann manifold for one model
// (basis theta, offset alpha): theta moves along geodesics and the previous
// gradient and direction are carried along by parallel transport.
#pragma once

#include <vector>

#include "common/carrier_set.h"
#include "common/matrix.h"

namespace robustfit {

// Relative change of the cost below which the conjugate-gradient run stops.
constexpr double GRASSMANN_FTOL = 1e-6;
// Passes of one run (numbered 0 … 99).
constexpr int GRASSMANN_MAX_PASSES = 100;
// A squared gradient norm below this counts as zero.
constexpr double GRASSMANN_GRADIENT_FLOOR = 1e-20;
// Relative tolerance of each line search.
constexpr double GRASSMANN_LINE_TOLERANCE = 2e-10;

// Minimizes the negated kernel score of the projected carriers over the
// packed model: k·(m + 1) doubles, theta (m × k, column-major, orthonormal
// columns; entry (l, j) at l + m·j) followed by alpha (k values, at m·k + j).
// For point i with chosen carrier z_i (the projection θᵀx of the carrier
// whose deviation from alpha has the largest weighted form), the scaled
// residual is r = (z_i − alpha) / bandwidths, u = M_i·r (or r), q_i = rᵀu, and
// the cost is −Σ κ(q_i): κ = 1 − q (Epanechnikov) or (1 − q)³ (Tukey) for
// −1 < q < 1, else 0; exp(−3q) (Gaussian) everywhere.
//
// Lifecycle: construct, configure (allocates every work array once, from the
// ordinary heap), optimize any number of times, release (or destroy). The
// carriers, bandwidths and weight matrices are borrowed: they must stay valid
// and unchanged while optimize runs; the optimizer never writes them and
// keeps the weight matrices M_i fixed while theta moves. No cost evaluation
// allocates memory.
class GrassmannOptimizer {
 public:
  GrassmannOptimizer() = default;
  ~GrassmannOptimizer();
  GrassmannOptimizer(const GrassmannOptimizer&) = delete;
  GrassmannOptimizer& operator=(const GrassmannOptimizer&) = delete;

  // carriers          m × (n·f); the carriers of point i are columns i·f … i·f + f − 1;
  // bandwidths        k nonzero values;
  // projCovInverses   n·f consecutive k × k weight matrices, one per carrier,
  //                   read only when useCovariances is set (may be null otherwise);
  // kernelType        0 Epanechnikov, 1 Gaussian, 2 Tukey (others add nothing);
  // noIntercept       alpha is held fixed and gets no gradient.
  // Requires 1 ≤ k ≤ m. Releases any arrays held first; may be called again.
  // On an allocation failure the object is left released.
  void configure(const double* carriers, int carrierDim, int carriersPerPoint, int pointCount,
                 int constraintCount, const double* bandwidths, const double* projCovInverses,
                 int kernelType, bool useCovariances, bool noIntercept);

  // Points a configured optimizer at other carriers and bandwidths of the
  // same sizes, with their kernel and intercept rule, keeping its arrays;
  // the carriers' panels are forgotten, as configure leaves them. Throws
  // std::logic_error when the object is not configured.
  void rebind(const double* carriers, const double* bandwidths, int kernelType, bool noIntercept);

  // makeCarrierPanels' layout of the configured carriers, borrowed like
  // them, for the projections from now on (or none: null, as configure
  // leaves it); faster projections, the same results.
  void setCarrierPanels(const CarrierPanels* carrierPanels) {
    carrierData_.carrierPanels = carrierPanels;
  }

  // Replaces `packed` (k·(m + 1) values, theta with orthonormal columns) by
  // the point the run reached; its columns stay orthonormal to rounding.
  // `iterations` receives the number of the last pass begun (0 … 99; 0 when
  // the starting gradient is negligible). A cost or gradient that is not
  // finite ends the run, leaving the last point whose cost was finite.
  // Throws std::logic_error when the object is not configured.
  void optimize(double* packed, int& iterations);

  // The cost that the line searches minimize, −Σ κ(q_i), at the packed point
  // (same layout as optimize's); one evaluation of the search, without the
  // geodesic step. Allocates nothing. For benchmarks and checks.
  double costAt(const double* packed);

  // The cost at the packed point with the gradient's points alone (those
  // whose form is not above 1), and the score's ascent there, projected
  // onto the tangent space, at ascent[0 … k·(m + 1)); one gradient
  // evaluation of a run. Allocates nothing. For benchmarks and checks.
  double gradientAt(const double* packed, double* ascent);

  // Line-search cost evaluations made by the last optimize.
  long lineEvaluations() const { return lineEvaluations_; }

  // Frees the work arrays; harmless when nothing is held.
  void release();

  bool allocated() const { return allocated_; }

 private:
  friend struct GrassmannOptimizerProbe;  // white-box access for the unit tests

  void freeArrays();
  // projections_ = θ_Pᵀ·carriers, from the theta part of P.
  void projectCarriers(const double* packedPoint);
  // The per-point work after projectCarriers. K is the constraint count when
  // it is fixed at compile time (1, the usual single constraint, whose loops
  // then collapse) or 0 to read k_; the arithmetic is the same either way.
  //
  // The number i·f + c_i of point i's carrier chosen about alpha: the choice
  // selectCarriers makes, taken from projections_ and projCovInverses_.
  template <int K>
  Index chosenCarrier(Index point, const double* alpha);
  // q = rᵀ·u for carrier c, its projection z and its weight matrix M read in
  // place. Leaves r in scaledResidual_ and, with covariances, u = M·r in
  // weightedResidual_ (without them u is r itself).
  template <int K>
  double formValueOf(Index carrier, const double* alpha);
  // Σ κ(q_i) over all points, each represented by its carrier chosen about alpha.
  template <int K>
  double scoreAbout(const double* alpha);
  // −Σ κ(q_i) over all points at P.
  double lineCost(const double* packedPoint);

  void conjugateGradient(double ftol, int& iterations);
  double costAndGradient(const double* packedPoint, double* ascent);
  // U, σ, Vᵀ of the theta part of the direction held in scoreGradient_, and
  // the alpha step into leftVectors_; false (nothing decomposed) when that
  // theta part is not finite.
  bool decomposeDirection();
  void setAngles(double t);
  double costAlongGeodesic(double t);
  void geodesicPoint(double t);
  void transportDirections(double t);

  bool allocated_ = false;
  int m_ = 0;
  int k_ = 0;
  int variableCount_ = 0;
  int n_ = 0;
  int f_ = 0;
  const double* carriers_ = nullptr;
  const double* bandwidths_ = nullptr;
  std::vector<double> projections_;
  const double* projCovInverses_ = nullptr;
  MatrixShape thetaShape_{0, 0};
  CarrierSet carrierData_;  // the carriers (and panels) the projections read
  int kernelType_ = 0;
  std::vector<double> point_;
  std::vector<double> trialPoint_;
  std::vector<double> gramScratch_;
  std::vector<double> costGradient_;    // G
  std::vector<double> direction_;       // H
  std::vector<double> scoreGradient_;   // ξ, or a copy of H for the SVD
  std::vector<double> leftVectors_;     // U (m × k), then H's alpha part
  std::vector<double> rightVectorsT_;   // Vᵀ (k × k)
  std::vector<double> singularValues_;  // σ, descending
  std::vector<double> cosines_;
  std::vector<double> sines_;
  std::vector<double> scaledResidual_;    // r
  std::vector<double> weightedResidual_;  // u, with covariances
  std::vector<double> svdWork_;
  std::vector<double> transportScratchA_;
  std::vector<double> transportScratchB_;
  std::vector<double> selectionScratch_;  // scratch of selectCandidate
  LapackInt svdWorkSize_ = 0;  // also the room of svdWork_ as k × k scratch
  LapackInt svdInfo_ = 0;
  long lineEvaluations_ = 0;
  bool useCovariances_ = false;
  bool noIntercept_ = false;
};

}  // namespace robustfit
