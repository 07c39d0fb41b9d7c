// Expectation–maximisation of the inlier/outlier residual model, and the
// threshold that maximises the expected F1 score under it. The EM steps are
// accelerated by extrapolation; the expectation step runs in vector lanes
// and, for large windows, on threads, in an order fixed by the data alone.
#include "estimators/residual_mixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/parallel.h"
#include "common/simd_dispatch.h"

namespace robustfit {
namespace {

// Expectation and maximisation steps, in all, of one window's fit.
constexpr int EM_MAX_ITERATIONS = 200;
constexpr int WINDOW_MAX_PASSES = 6;
constexpr double EM_TOLERANCE = 1e-6;
// Threshold candidates: this many steps of σ/100 up to the window.
constexpr double THRESHOLD_STEP_SIGMAS = 0.02;
// At most this many steps (2000 σ): a scale that collapsed in the last pass
// leaves a window of more steps than an int holds.
constexpr int THRESHOLD_MAX_STEPS = 100000;

// The expectation step's sums run over chunks of this many residuals in the
// window, on threads for large windows; the chunks are the order of the sums.
constexpr Index EM_CHUNK = 16384;
// Its cost per residual in the window, in nanoseconds on one thread
// (AVX-512; about twice that with SSE2).
constexpr double EM_NANOSECONDS_PER_RESIDUAL = 1.0;
// Running sums per quantity within a chunk (point i feeds sum i mod 8).
constexpr int EM_LANES = 8;

// mixtureExp: e^x = 2^k·e^r with k the nearest integer to x·log₂e, found by
// rounding at the shifter's last place (ties to even), r = x − k·ln 2 in
// two parts (k·LN2_HIGH is exact), and e^r by a rational form in r²
// (Cephes' exp). Outside [EXP_LOW, EXP_HIGH] the result is 0 or +∞, so 2^k
// stays a normal number.
constexpr double EXP_LOW = -708.0, EXP_HIGH = 709.0;
constexpr double LOG2_E = 1.4426950408889634074;
constexpr double EXP_SHIFTER = 6755399441055744.0;  // 1.5·2^52
constexpr double LN2_HIGH = 6.93145751953125e-1, LN2_LOW = 1.42860682030941723212e-6;
constexpr double EXP_P0 = 1.26177193074810590878e-4, EXP_P1 = 3.02994407707441961300e-2,
                 EXP_P2 = 9.99999999999999999910e-1;
constexpr double EXP_Q0 = 3.00198505138664455042e-6, EXP_Q1 = 2.52448340349684104192e-3,
                 EXP_Q2 = 2.27265548208155028766e-1, EXP_Q3 = 2.00000000000000000009e0;

// The eight running sums of the weights and of the weighted squares, added
// in lane order into sums[0] and sums[1].
void addLanes(const double* weights, const double* weighted, double* sums) {
  for (int p = 0; p < EM_LANES; ++p) {
    sums[0] += weights[p];
    sums[1] += weighted[p];
  }
}

}  // namespace
}  // namespace robustfit

#define ROBUSTFIT_SIMD_BODY "estimators/residual_mixture_simd-inl.h"
#include "common/simd_for_each_target.h"

namespace robustfit {
namespace {

// Adds Σ w and Σ w·r² over squares[begin, end) to sums[0], sums[1], with
// w = 1 / (1 + odds·e^(r²·halfInverseVariance − logRatio0)), the posterior
// inlier weight; the plain form of expectationLanes.
void plainExpectation(const double* squares, Index begin, Index end, double logRatio0,
                      double halfInverseVariance, double odds, double* sums) {
  double weights[EM_LANES] = {}, weighted[EM_LANES] = {};
  for (Index i = begin; i < end; ++i) {
    const double r2 = squares[i];
    const double w = 1.0 / (1.0 + odds * mixtureExp(r2 * halfInverseVariance - logRatio0));
    const int p = static_cast<int>((i - begin) % EM_LANES);
    weights[p] += w;
    weighted[p] += w * r2;
  }
  addLanes(weights, weighted, sums);
}

// The share and scale of the two-component model.
struct MixtureState {
  double share = 0.5;
  double sigma = 1.0;
};

// The squares of the window's residuals and what a step needs of them.
struct WindowSquares {
  const double* squares;
  int count;
  int dof;
  double window;
  double logNormaliser;
  bool sigmaFixed;
  int threads;
};

// One EM step from `from` into `to`; false when the inlier weights vanish
// (the step is then not taken).
bool emStep(const WindowSquares& data, const MixtureState& from, MixtureState& to) {
  const int count = data.count;
  const double sigma = from.sigma;
  // Posterior inlier weights: the r^(dof−1) factors of both densities cancel.
  const double logRatio0 = data.dof * std::log(data.window / sigma) - data.logNormaliser;
  const double halfInverseVariance = 0.5 / (sigma * sigma);
  const double odds = (1.0 - from.share) / from.share;
  const auto pass = ROBUSTFIT_SIMD_CALL(expectationLanes, plainExpectation);
  const double* squares = data.squares;
  const int threads = count > EM_CHUNK ? threadsForPass(data.threads,
                                                        EM_NANOSECONDS_PER_RESIDUAL * count,
                                                        (count + EM_CHUNK - 1) / EM_CHUNK)
                                       : 1;
  double sums[2];
  chunkedSums(count, EM_CHUNK, threads, 2,
              [&](Index begin, Index end, double* chunkSums) {
                pass(squares, begin, end, logRatio0, halfInverseVariance, odds, chunkSums);
              },
              sums);
  const double weightSum = sums[0], weightedSquares = sums[1];
  const double newShare = weightSum / count;
  double newSigma = sigma;
  if (!data.sigmaFixed && weightSum > 0.0)
    newSigma = std::sqrt(weightedSquares / (data.dof * weightSum));
  // A collapsed inlier component (all weight on residuals of exactly 0)
  // keeps the previous scale; so does an empty one.
  if (!(newSigma > 0.0) || !std::isfinite(newSigma)) newSigma = sigma;
  if (!(newShare > 0.0)) return false;
  to.share = std::min(newShare, 1.0);
  to.sigma = newSigma;
  return true;
}

// Whether the step from `a` to `b` is within the tolerance.
bool settledStep(const MixtureState& a, const MixtureState& b) {
  return std::fabs(b.share - a.share) < EM_TOLERANCE &&
         std::fabs(b.sigma - a.sigma) < EM_TOLERANCE * a.sigma;
}

// The fixed point of the EM steps from `start`, accelerated by squared
// extrapolation (SQUAREM, step length −|r|/|v|): from θ0, two steps give θ1
// and θ2, r = θ1 − θ0, v = θ2 − 2θ1 + θ0, and θ' = θ0 − 2α·r + α²·v, which
// one more step settles. The scale is measured relative to θ0's, so that
// both parameters weigh alike. An extrapolation that leaves the parameters'
// range, or whose step is no shorter than θ1 → θ2, is dropped for θ2: every
// point kept is an EM step, and the fit stops, as the plain iteration does,
// at the first step shorter than the tolerance.
MixtureState emFixedPoint(const WindowSquares& data, MixtureState theta) {
  int steps = 0;
  const auto step = [&](const MixtureState& from, MixtureState& to) {
    ++steps;
    return emStep(data, from, to);
  };
  while (steps < EM_MAX_ITERATIONS) {
    MixtureState theta1, theta2, jumped, settled;
    if (!step(theta, theta1)) return theta;
    if (settledStep(theta, theta1)) return theta1;
    if (!step(theta1, theta2)) return theta1;
    if (settledStep(theta1, theta2) || steps >= EM_MAX_ITERATIONS) return theta2;
    const double unit = theta.sigma;
    const double r[2] = {theta1.share - theta.share, (theta1.sigma - theta.sigma) / unit};
    const double v[2] = {theta2.share - 2.0 * theta1.share + theta.share,
                         (theta2.sigma - 2.0 * theta1.sigma + theta.sigma) / unit};
    const double rr = r[0] * r[0] + r[1] * r[1], vv = v[0] * v[0] + v[1] * v[1];
    if (!(vv > 0.0)) {
      theta = theta2;
      continue;
    }
    const double alpha = std::min(-1.0, -std::sqrt(rr / vv));
    jumped.share = theta.share - 2.0 * alpha * r[0] + alpha * alpha * v[0];
    jumped.sigma = unit * (1.0 - 2.0 * alpha * r[1] + alpha * alpha * v[1]);
    if (!(jumped.share > 0.0 && jumped.share <= 1.0) || !(jumped.sigma > 0.0) ||
        !std::isfinite(jumped.sigma) || !step(jumped, settled)) {
      theta = theta2;
      continue;
    }
    if (settledStep(jumped, settled)) return settled;
    const double a = (settled.share - jumped.share), b = (settled.sigma - jumped.sigma) / unit;
    const double c = (theta2.share - theta1.share), d = (theta2.sigma - theta1.sigma) / unit;
    theta = a * a + b * b < c * c + d * d ? settled : theta2;
  }
  return theta;
}

// The squares of the residuals (over `unit`) below `window`, in point
// order, into squares (room for n); returns how many. Chunks of
// EM_CHUNK points are compacted in place on threads, then moved together.
int windowSquares(const double* residuals, int n, double unit, double window, int threads,
                  double* squares) {
  const Index chunks = (Index{n} + EM_CHUNK - 1) / EM_CHUNK;
  std::vector<int> counts(static_cast<std::size_t>(chunks), 0);
  const auto compact = [&](Index firstChunk, Index endChunk, int) {
    for (Index c = firstChunk; c < endChunk; ++c) {
      const Index begin = c * EM_CHUNK, end = std::min<Index>(n, begin + EM_CHUNK);
      double* to = squares + begin;
      int kept = 0;
      // Written whether kept or not: no branch on the residual.
      for (Index i = begin; i < end; ++i) {
        const double r = residuals[i] / unit;
        to[kept] = r * r;
        kept += r < window;
      }
      counts[static_cast<std::size_t>(c)] = kept;
    }
  };
  const int workers = chunks > 1 ? threadsForPass(threads, 1.0 * n, chunks) : 1;
  parallelFor(chunks, workers, compact);
  int total = 0;
  for (Index c = 0; c < chunks; ++c) {
    const int kept = counts[static_cast<std::size_t>(c)];
    if (total != c * EM_CHUNK)
      std::memmove(squares + total, squares + c * EM_CHUNK,
                   sizeof(double) * static_cast<std::size_t>(kept));
    total += kept;
  }
  return total;
}

// The squares' array of the last call, kept by the worker pool: made anew
// for every call it would be fresh pages each time.
class SquaresMemory : public WorkerMemory {
 public:
  std::vector<double> squares;
};

constexpr const char* SQUARES_LOOP = "fitResidualMixture";

// Room for n squares, from the pool's memory when it has any; handed back
// to the pool when it goes.
class KeptSquares {
 public:
  explicit KeptSquares(int n) : memories_(WorkerPool::process().takeMemory(SQUARES_LOOP)) {
    if (memories_.size() != 1 || !dynamic_cast<SquaresMemory*>(memories_[0].get())) {
      memories_.clear();
      memories_.push_back(std::make_unique<SquaresMemory>());
    }
    memory_ = static_cast<SquaresMemory*>(memories_[0].get());
    if (memory_->squares.size() < static_cast<std::size_t>(n))
      memory_->squares.resize(static_cast<std::size_t>(n));
  }
  ~KeptSquares() {
    WorkerPool::process().keepMemory(SQUARES_LOOP, memories_,
                                     memory_->squares.capacity() * sizeof(double));
  }
  KeptSquares(const KeptSquares&) = delete;
  KeptSquares& operator=(const KeptSquares&) = delete;

  double* data() { return memory_->squares.data(); }

 private:
  WorkerMemories memories_;
  SquaresMemory* memory_ = nullptr;
};

// log of the normalising constant of the χ density with `dof` degrees of
// freedom: 2^(dof/2 − 1)·Γ(dof/2).
double logChiNormaliser(int dof) {
  return (0.5 * dof - 1.0) * std::log(2.0) + std::lgamma(0.5 * dof);
}

}  // namespace

double mixtureExp(double y) {
  const bool low = y < EXP_LOW, high = y > EXP_HIGH;
  const double x = low ? EXP_LOW : high ? EXP_HIGH : y;
  const double t = x * LOG2_E + EXP_SHIFTER;
  const double kd = t - EXP_SHIFTER;
  const double r = (x - kd * LN2_HIGH) - kd * LN2_LOW;
  const double rr = r * r;
  const double p = r * ((EXP_P0 * rr + EXP_P1) * rr + EXP_P2);
  const double q = ((EXP_Q0 * rr + EXP_Q1) * rr + EXP_Q2) * rr + EXP_Q3;
  const double e = 1.0 + 2.0 * (p / (q - p));
  // k is the difference of t's bits and the shifter's.
  std::uint64_t bits = 0, shifter = 0;
  std::memcpy(&bits, &t, sizeof bits);
  std::memcpy(&shifter, &EXP_SHIFTER, sizeof shifter);
  const std::uint64_t scaleBits = (bits - shifter + 1023u) << 52;
  double scale = 0.0;
  std::memcpy(&scale, &scaleBits, sizeof scale);
  return low ? 0.0 : high ? HUGE_VAL : e * scale;
}

double chiCdf(double z, int dof) {
  if (!(z > 0.0)) return 0.0;
  // The regularised lower incomplete gamma P(dof/2, z²/2), by the recursion
  // P(a + 1, x) = P(a, x) − x^a·e^(−x) / Γ(a + 1) from a = 1/2 or 1.
  const double x = 0.5 * z * z;
  // Beyond any double's reach of the upper tail (z² overflowing included).
  if (!(x < 1e300)) return 1.0;
  double a = dof % 2 == 1 ? 0.5 : 1.0;
  double p = dof % 2 == 1 ? std::erf(std::sqrt(x)) : -std::expm1(-x);
  while (a + 0.5 < 0.5 * dof) {
    p -= std::exp(a * std::log(x) - x - std::lgamma(a + 1.0));
    a += 1.0;
  }
  return std::clamp(p, 0.0, 1.0);
}

double ResidualMixture::inlierWeight(double r) const {
  if (!(r < window) || !(sigma > 0.0)) return 0.0;
  const double logRatio = dof * std::log(window / sigma) - logChiNormaliser(dof) -
                          std::log(static_cast<double>(dof)) - 0.5 * (r / sigma) * (r / sigma);
  const double ratio = std::exp(logRatio);
  return inlierShare * ratio / (inlierShare * ratio + (1.0 - inlierShare));
}

void ResidualMixture::inlierWeights(const double* r, Index n, double* weights) const {
  if (!(sigma > 0.0)) {
    std::fill(weights, weights + n, 0.0);
    return;
  }
  // inlierWeight's terms with the part that does not depend on r taken
  // once, in the same order: the same bits.
  const double logRatio0 = dof * std::log(window / sigma) - logChiNormaliser(dof) -
                           std::log(static_cast<double>(dof));
  const double share = inlierShare, limit = window, scale = sigma;
  const auto body = [&](Index begin, Index end, int) {
    for (Index i = begin; i < end; ++i) {
      if (!(r[i] < limit)) {
        weights[i] = 0.0;
        continue;
      }
      const double ratio = std::exp(logRatio0 - 0.5 * (r[i] / scale) * (r[i] / scale));
      weights[i] = share * ratio / (share * ratio + (1.0 - share));
    }
  };
  parallelFor(n, threadsForPass(ThreadRequest::current(), 3.0 * static_cast<double>(n), n), body);
}

ResidualMixture fitResidualMixture(const double* residuals, int n, int dof, double sigmaStart,
                                   bool sigmaFixed, double shareStart) {
  // The work is done in units of sigmaStart, so that the squares of the
  // residuals neither overflow nor underflow whatever their units.
  const double unit = sigmaStart;
  ResidualMixture mix;
  mix.dof = dof;
  mix.sigma = 1.0;
  mix.inlierShare = shareStart > 0.0 && shareStart < 1.0 ? shareStart : 0.5;
  const double logNormaliser = logChiNormaliser(dof) + std::log(static_cast<double>(dof));
  KeptSquares squares(std::max(n, 0));
  const int threads = ThreadRequest::current();
  double lastWindow = MIXTURE_WINDOW_SIGMAS;

  for (int pass = 0; pass < WINDOW_MAX_PASSES; ++pass) {
    const double window = MIXTURE_WINDOW_SIGMAS * mix.sigma;
    const int count = windowSquares(residuals, n, unit, window, threads, squares.data());
    lastWindow = window;
    mix.windowCount = count;
    if (count < dof + 2) {
      mix.window = window * unit;
      mix.sigma = sigmaStart;
      mix.threshold = 3.0 * sigmaStart;
      return mix;
    }
    MixtureState start;
    start.share = mix.inlierShare;
    start.sigma = mix.sigma;
    const WindowSquares data{squares.data(), count, dof, window, logNormaliser, sigmaFixed,
                             threads};
    const MixtureState fitted = emFixedPoint(data, start);
    const double share = fitted.share, sigma = fitted.sigma;
    const bool windowSettled = std::fabs(sigma - mix.sigma) < 0.01 * mix.sigma;
    mix.inlierShare = share;
    mix.sigma = sigma;
    if (windowSettled || sigmaFixed) break;
  }
  const double window = lastWindow;

  // The threshold t maximising 2·TP / (TP + FP + inliers), with the expected
  // TP(t) = inliers·P(|g| ≤ t/σ) and FP(t) = outliers·(t/R)^dof.
  const double inliers = mix.inlierShare * mix.windowCount;
  const double outliers = (1.0 - mix.inlierShare) * mix.windowCount;
  double bestF1 = -1.0, bestT = window;
  const double span = window / (THRESHOLD_STEP_SIGMAS * mix.sigma);
  const int steps = span < THRESHOLD_MAX_STEPS ? static_cast<int>(span) : THRESHOLD_MAX_STEPS;
  for (int s = 1; s <= steps; ++s) {
    const double t = s * THRESHOLD_STEP_SIGMAS * mix.sigma;
    const double tp = inliers * chiCdf(t / mix.sigma, dof);
    const double fp = outliers * std::pow(t / window, dof);
    const double f1 = 2.0 * tp / (tp + fp + inliers);
    if (f1 > bestF1) {
      bestF1 = f1;
      bestT = t;
    }
    // With TP ≤ inliers, F1 ≤ 2·inliers / (2·inliers + FP), and FP only
    // grows with t: once that bound (with room for rounding) is below the
    // best, no larger t can beat it.
    if (2.0 * inliers / (2.0 * inliers + fp) * (1.0 + 1e-9) < bestF1) break;
  }
  mix.threshold = bestT * unit;
  mix.sigma *= unit;
  mix.window = window * unit;
  return mix;
}

double countedThreshold(const double* residuals, int n, const ResidualMixture& mix) {
  // The counts tell inliers' tails from outliers only where inliers are
  // most of the window; elsewhere the outliers' count decides.
  if (!(mix.inlierShare > 0.5)) return mix.threshold;
  std::vector<double> inside;
  for (int i = 0; i < n; ++i)
    if (residuals[i] < mix.window) inside.push_back(residuals[i]);
  if (inside.empty()) return mix.threshold;
  std::sort(inside.begin(), inside.end());
  const double count = static_cast<double>(inside.size());
  const double outliers = (1.0 - mix.inlierShare) * count, inliers = count - outliers;
  std::vector<double> f1(inside.size());
  double bestF1 = -1.0;
  for (std::size_t q = 0; q < inside.size(); ++q) {
    // Just above the q-th residual: q + 1 points below.
    const double fp = outliers * std::pow(inside[q] / mix.window, mix.dof);
    const double tp = std::max(0.0, (q + 1.0) - fp);
    f1[q] = 2.0 * tp / ((q + 1.0) + inliers);
    bestF1 = std::max(bestF1, f1[q]);
  }
  std::size_t chosen = 0;
  while (f1[chosen] < bestF1) ++chosen;
  const double best = inside[chosen];
  // Between the chosen residual and the next one (inside the window).
  const double edge = chosen + 1 < inside.size() ? 0.5 * (best + inside[chosen + 1])
                                                 : best * (1.0 + 1e-12);
  return std::max(mix.threshold, edge);
}

}  // namespace robustfit
