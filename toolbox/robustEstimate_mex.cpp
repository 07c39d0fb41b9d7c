// The gateway behind the estimator functions (fitHyperplaneRobust,
// fitSubspaceRobust, estimateHomographyRobust, estimateFundamentalRobust,
// fitMultipleRobust), which parse and check the user's arguments first:
//
//   [model, inliers, info, status] = robustEstimate_mex('hyperplane', points, [], options)
//   [model, inliers, info, status] = robustEstimate_mex('subspace', points, dim, options)
//   [H, inliers, info, status]     = robustEstimate_mex('homography', x1, x2, options)
//   [F, inliers, info, status]     = robustEstimate_mex('fundamental', x1, x2, options)
//   [models, labels, info]         = robustEstimate_mex('multiple', data, kind, options)
//   defaults                       = robustEstimate_mex('defaults')
//
// options is a 1 × 1 struct; absent fields take the defaults of
// EstimatorOptions and MultipleOptions: NoiseSigma, Bandwidth, MaxDistance,
// MatchScores (one per point or match), Kernel, MaxNumTrials, Confidence
// (percent), Refine, Polish, Seed, Verbose, NumThreads, ReturnFailures, and
// for 'multiple' MaxModels, MinInliers, Dimension. A failure of the data
// (fewer points than a minimal subset, no model found) raises tooFewPoints,
// badSize or noModel, unless ReturnFailures is set: then it comes back as
// status 1 (too few points) or 2 (no model), with a NaN model, no inliers
// and info.modelFound false; status 0 is a model found.
// robustEstimate_mex('defaults') returns the defaults as a struct
// (MaxDistance and MatchScores [] for none, Confidence in percent), which
// estimatorOptions.m reads.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/mex_args.h"
#include "robustfit/estimators.h"

using robustfit::EstimateInfo;
using robustfit::EstimatorOptions;
using robustfit::mex::Gateway;
using robustfit::mex::RealText;
using robustfit::mex::realData;

namespace {

enum class Kind { Hyperplane, Subspace, Homography, Fundamental, Multiple };

// The status output.
constexpr double STATUS_FOUND = 0.0, STATUS_TOO_FEW_POINTS = 1.0, STATUS_NO_MODEL = 2.0;

// A char row of at most `size` − 1 characters, copied into `text`; false
// for anything else.
bool readText(const mxArray* array, char* text, std::size_t size) {
  if (!mxIsChar(array) || mxGetNumberOfElements(array) >= size) return false;
  if (mxGetString(array, text, static_cast<mwSize>(size)) != 0) return false;
  return std::strlen(text) == mxGetNumberOfElements(array);
}

// What a caller gave, for a message: short text in quotes, a real double
// scalar by its value, else the size and class.
std::string givenText(const mxArray* array) {
  char text[48];
  if (mxIsChar(array) && mxGetNumberOfElements(array) < 40 && mxGetM(array) <= 1 &&
      readText(array, text, sizeof text))
    return std::string("'") + text + "'";
  if (mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array) &&
      mxGetNumberOfElements(array) == 1)
    return RealText(realData(array)[0]).c_str();
  std::snprintf(text, sizeof text, "a %zux%zu %s%s%s", static_cast<std::size_t>(mxGetM(array)),
                static_cast<std::size_t>(mxGetN(array)), mxIsComplex(array) ? "complex " : "",
                mxIsSparse(array) ? "sparse " : "", mxGetClassName(array));
  return text;
}

bool kindFromName(const char* name, Kind& kind, bool multipleAllowed) {
  static constexpr struct {
    const char* name;
    Kind kind;
  } kNames[] = {{"hyperplane", Kind::Hyperplane},
                {"subspace", Kind::Subspace},
                {"homography", Kind::Homography},
                {"fundamental", Kind::Fundamental},
                {"multiple", Kind::Multiple}};
  for (const auto& entry : kNames) {
    if (std::strcmp(name, entry.name) != 0) continue;
    if (entry.kind == Kind::Multiple && !multipleAllowed) return false;
    kind = entry.kind;
    return true;
  }
  return false;
}

// Input `number` as a real, non-sparse, finite double matrix with `columns`
// columns (any when columns < 0) and at least `minRows` rows.
const double* readMatrix(const Gateway& gateway, int number, const char* name, int columns,
                         std::size_t minRows) {
  const double* data = gateway.requireRealDouble(number, name);
  const std::size_t rows = gateway.rows(number), cols = gateway.columns(number);
  if (columns >= 0 && cols != static_cast<std::size_t>(columns))
    gateway.fail("badSize", "%s (input %d) must have %d columns; got %zux%zu.", name, number,
                 columns, rows, cols);
  if (rows < minRows)
    gateway.fail("badSize", "%s (input %d) must have at least %zu rows; got %zu.", name, number,
                 minRows, rows);
  if (rows > static_cast<std::size_t>(INT_MAX) || cols > static_cast<std::size_t>(INT_MAX))
    gateway.fail("tooLarge", "%s (input %d) may have at most %d rows and columns; got %zux%zu.",
                 name, number, INT_MAX, rows, cols);
  const std::size_t count = rows * cols;
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(data[i]))
      gateway.fail("badValue", "%s (input %d) must be finite; element %zu is %s.", name, number,
                   i + 1, RealText(data[i]).c_str());
  return data;
}

// The options struct's fields, each checked when present.
class OptionReader {
 public:
  OptionReader(const Gateway& gateway, const mxArray* options) : gateway_(gateway), options_(options) {
    if (!mxIsStruct(options) || mxGetNumberOfElements(options) != 1)
      gateway.fail("badType", "options (input 4) must be a 1x1 struct; got %s.",
                   givenText(options).c_str());
  }

  const mxArray* field(const char* name) const { return mxGetField(options_, 0, name); }

  double real(const char* name, double fallback, double lowest, double highest) const {
    const mxArray* value = field(name);
    if (!value) return fallback;
    if (!mxIsDouble(value) || mxIsComplex(value) || mxIsSparse(value) ||
        mxGetNumberOfElements(value) != 1)
      gateway_.fail("badType", "options.%s must be a real double scalar; got %s.", name,
                    givenText(value).c_str());
    const double v = realData(value)[0];
    if (!(v >= lowest && v <= highest))
      gateway_.fail("badValue", "options.%s must lie in [%s, %s]; got %s.", name,
                    RealText(lowest).c_str(), RealText(highest).c_str(), RealText(v).c_str());
    return v;
  }

  double integer(const char* name, double fallback, double lowest, double highest) const {
    const double v = real(name, fallback, lowest, highest);
    if (v != std::floor(v))
      gateway_.fail("badValue", "options.%s must be a whole number; got %s.", name,
                    RealText(v).c_str());
    return v;
  }

  // A percentage strictly between 0 and 100.
  double percent(const char* name, double fallback) const {
    const double v = real(name, fallback, 0.0, 100.0);
    if (!(v > 0.0 && v < 100.0))
      gateway_.fail("badValue", "options.%s must lie strictly between 0 and 100; got %s.", name,
                    RealText(v).c_str());
    return v;
  }

  // A real double vector of `count` finite values (absent or empty: none).
  std::vector<double> values(const char* name, std::size_t count) const {
    const mxArray* value = field(name);
    if (!value || mxIsEmpty(value)) return {};
    if (!mxIsDouble(value) || mxIsComplex(value) || mxIsSparse(value) ||
        mxGetNumberOfDimensions(value) != 2 || (mxGetM(value) != 1 && mxGetN(value) != 1))
      gateway_.fail("badType", "options.%s must be a real double vector; got %s.", name,
                    givenText(value).c_str());
    const std::size_t given = mxGetNumberOfElements(value);
    if (given != count)
      gateway_.fail("badSize", "options.%s must have %zu elements (one per point); got %zu.", name,
                    count, given);
    const double* data = realData(value);
    for (std::size_t i = 0; i < count; ++i)
      if (!std::isfinite(data[i]))
        gateway_.fail("badValue", "options.%s must be finite; element %zu is %s.", name, i + 1,
                      RealText(data[i]).c_str());
    return std::vector<double>(data, data + count);
  }

  bool flag(const char* name, bool fallback) const {
    const mxArray* value = field(name);
    if (!value) return fallback;
    if (mxGetNumberOfElements(value) != 1 || (!mxIsLogical(value) && !mxIsDouble(value)) ||
        mxIsComplex(value) || mxIsSparse(value))
      gateway_.fail("badType", "options.%s must be a logical or double scalar; got %s.", name,
                    givenText(value).c_str());
    return mxIsLogical(value) ? mxGetLogicals(value)[0] : realData(value)[0] != 0.0;
  }

  robustfit::KernelType kernel(robustfit::KernelType fallback) const {
    const mxArray* value = field("Kernel");
    robustfit::KernelType kernel = fallback;
    if (!value) return kernel;
    char text[32];
    if (!readText(value, text, sizeof text) || !robustfit::kernelFromName(text, kernel))
      gateway_.fail("badKernel",
                    "options.Kernel must be 'Epanechnikov', 'Gaussian' or 'Tukey'; got %s.",
                    givenText(value).c_str());
    return kernel;
  }

 private:
  const Gateway& gateway_;
  const mxArray* options_;
};

// The kernels' names as options.Kernel takes them, by KernelType.
constexpr const char* kKernelNames[] = {"Epanechnikov", "Gaussian", "Tukey"};

// The options' defaults as the estimator functions take them: the fields of
// the options struct in the order estimatorOptions.m lists them, each the
// default-constructed EstimatorOptions' or MultipleOptions' value in the
// option's own units.
mxArray* defaultsStruct() {
  const EstimatorOptions e;
  const robustfit::MultipleOptions m;
  static const char* fields[] = {"NoiseSigma", "Bandwidth", "MaxDistance", "MatchScores",
                                 "Kernel",     "MaxNumTrials", "Confidence", "Refine",
                                 "Polish",     "Seed",      "Verbose",     "NumThreads",
                                 "MaxModels",  "MinInliers"};
  mxArray* out = mxCreateStructMatrix(1, 1, sizeof fields / sizeof fields[0], fields);
  mxSetField(out, 0, "NoiseSigma", mxCreateDoubleScalar(e.noiseSigma));
  mxSetField(out, 0, "Bandwidth", mxCreateDoubleScalar(e.bandwidth));
  // 0, the core's "found from the data", is no value at all to the functions.
  mxSetField(out, 0, "MaxDistance", e.maxDistance == 0.0
                                        ? mxCreateDoubleMatrix(0, 0, mxREAL)
                                        : mxCreateDoubleScalar(e.maxDistance));
  mxSetField(out, 0, "MatchScores", mxCreateDoubleMatrix(0, 0, mxREAL));
  mxSetField(out, 0, "Kernel", mxCreateString(kKernelNames[e.kernel]));
  mxSetField(out, 0, "MaxNumTrials", mxCreateDoubleScalar(e.maxTrials));
  mxSetField(out, 0, "Confidence", mxCreateDoubleScalar(100.0 * e.confidence));
  mxSetField(out, 0, "Refine", mxCreateLogicalScalar(e.refine));
  mxSetField(out, 0, "Polish", mxCreateLogicalScalar(e.polish));
  mxSetField(out, 0, "Seed", mxCreateDoubleScalar(static_cast<double>(e.seed)));
  mxSetField(out, 0, "Verbose", mxCreateLogicalScalar(static_cast<bool>(e.progress)));
  mxSetField(out, 0, "NumThreads", mxCreateDoubleScalar(e.numThreads));
  mxSetField(out, 0, "MaxModels", mxCreateDoubleScalar(m.maxModels));
  mxSetField(out, 0, "MinInliers", mxCreateDoubleScalar(m.minInliers));
  return out;
}

// Seeds up to 2^53: every whole double below that is exact.
constexpr double SEED_LIMIT = 9007199254740992.0;

// Absent fields keep the default-constructed options' values.
EstimatorOptions readOptions(const OptionReader& reader) {
  EstimatorOptions options;
  options.noiseSigma = reader.real("NoiseSigma", options.noiseSigma, 0.0, DBL_MAX);
  options.bandwidth = reader.real("Bandwidth", options.bandwidth, 0.0, DBL_MAX);
  options.maxDistance = reader.real("MaxDistance", options.maxDistance, 0.0, DBL_MAX);
  options.kernel = reader.kernel(options.kernel);
  options.maxTrials =
      static_cast<int>(reader.integer("MaxNumTrials", options.maxTrials, 1, INT_MAX));
  // A percentage below 100 · DBL_MIN would divide to 0, which the core refuses.
  if (reader.field("Confidence"))
    options.confidence = std::max(reader.percent("Confidence", 0.0) / 100.0, DBL_MIN);
  options.refine = reader.flag("Refine", options.refine);
  options.polish = reader.flag("Polish", options.polish);
  options.seed = static_cast<std::uint64_t>(
      reader.integer("Seed", static_cast<double>(options.seed), 0, SEED_LIMIT));
  options.numThreads =
      static_cast<int>(reader.integer("NumThreads", options.numThreads, 0, INT_MAX));
  options.returnFailures = reader.flag("ReturnFailures", options.returnFailures);
  if (reader.flag("Verbose", static_cast<bool>(options.progress))) {
    options.progress = [](const std::string& line) {
      mexPrintf("%s", line.c_str());
      // Shown as it comes, not when the call returns.
      mexEvalString("drawnow;");
    };
  }
  return options;
}

mxArray* column(const double* values, std::size_t count) {
  mxArray* out = mxCreateDoubleMatrix(static_cast<mwSize>(count), 1, mxREAL);
  std::copy(values, values + count, realData(out));
  return out;
}

mxArray* matrix(const double* values, std::size_t rows, std::size_t cols) {
  mxArray* out =
      mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols), mxREAL);
  std::copy(values, values + rows * cols, realData(out));
  return out;
}

mxArray* scalar(double value) { return mxCreateDoubleScalar(value); }

mxArray* mask(const std::vector<unsigned char>& inliers) {
  mxArray* out = mxCreateLogicalMatrix(static_cast<mwSize>(inliers.size()), 1);
  mxLogical* values = mxGetLogicals(out);
  for (std::size_t i = 0; i < inliers.size(); ++i) values[i] = inliers[i] != 0;
  return out;
}

// The numeric fields, then test, testValue, modelFound and failure.
constexpr const char* kInfoFields[] = {
    "scale",      "bandwidth",      "threshold",           "score",      "inlierFraction",
    "numTrials",  "numRefinements", "numPolishIterations", "numInliers", "test",
    "testValue",  "modelFound",     "failure"};
constexpr int kInfoFieldCount = sizeof kInfoFields / sizeof kInfoFields[0];
constexpr int kNumericInfoFields = 9;

void setInfo(mxArray* info, std::size_t index, const EstimateInfo& i) {
  const double values[kNumericInfoFields] = {i.noiseScale,  i.bandwidth,  i.threshold,
                                             i.score,       i.inlierFraction, double(i.trials),
                                             double(i.refinements), double(i.polishIterations),
                                             double(i.inlierCount)};
  const auto j = static_cast<mwIndex>(index);
  for (int f = 0; f < kNumericInfoFields; ++f)
    mxSetField(info, j, kInfoFields[f], scalar(values[f]));
  mxSetField(info, j, "test", mxCreateString(i.test ? i.test : ""));
  mxSetField(info, j, "testValue", scalar(i.testValue));
  mxSetField(info, j, "modelFound", mxCreateLogicalScalar(i.modelFound));
  mxSetField(info, j, "failure", mxCreateString(i.failure.c_str()));
}

mxArray* infoArray(const std::vector<EstimateInfo>& infos) {
  mxArray* info = mxCreateStructMatrix(1, static_cast<mwSize>(infos.size()), kInfoFieldCount,
                                       const_cast<const char**>(kInfoFields));
  for (std::size_t j = 0; j < infos.size(); ++j) setInfo(info, j, infos[j]);
  return info;
}

// The model fields of element j of a struct array made by modelArray.
void setModel(mxArray* models, std::size_t index, const robustfit::HyperplaneEstimate& e) {
  const auto j = static_cast<mwIndex>(index);
  mxSetField(models, j, "normal", column(e.normal.data(), e.normal.size()));
  mxSetField(models, j, "offset", scalar(e.offset));
}

void setModel(mxArray* models, std::size_t index, const robustfit::SubspaceEstimate& e) {
  const auto j = static_cast<mwIndex>(index);
  const std::size_t d = e.point.size();
  mxSetField(models, j, "basis", matrix(e.basis.data(), d, e.basis.size() / d));
  mxSetField(models, j, "normals", matrix(e.normals.data(), d, e.normals.size() / d));
  mxSetField(models, j, "point", column(e.point.data(), d));
}

void setModel(mxArray* models, std::size_t index, Kind kind,
              const robustfit::TwoViewEstimate& e) {
  mxSetField(models, static_cast<mwIndex>(index), kind == Kind::Homography ? "H" : "F",
             matrix(e.matrix.data(), 3, 3));
}

mxArray* modelArray(Kind kind, std::size_t elements) {
  const auto count = static_cast<mwSize>(elements);
  static const char* hyperplane[] = {"normal", "offset"};
  static const char* subspace[] = {"basis", "normals", "point"};
  static const char* homography[] = {"H"};
  static const char* fundamental[] = {"F"};
  switch (kind) {
    case Kind::Hyperplane:
      return mxCreateStructMatrix(1, count, 2, hyperplane);
    case Kind::Subspace:
      return mxCreateStructMatrix(1, count, 3, subspace);
    case Kind::Homography:
      return mxCreateStructMatrix(1, count, 1, homography);
    default:
      return mxCreateStructMatrix(1, count, 1, fundamental);
  }
}

// The outputs of a call that found no model: NaN in the model's shape, no
// inliers, and `info` (what the core reported, or nothing when it threw)
// with modelFound false and why.
void setFailed(Kind kind, int n, int d, int dim, EstimateInfo info, const std::string& failure,
               robustfit::HyperplaneEstimate& hyperplane, robustfit::SubspaceEstimate& subspace,
               robustfit::TwoViewEstimate& twoView) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto size = [](int count) { return static_cast<std::size_t>(count); };
  info.modelFound = false;
  info.failure = failure;
  info.inlierCount = 0;
  const std::vector<unsigned char> none(size(n), 0);
  switch (kind) {
    case Kind::Hyperplane:
      hyperplane.normal.assign(size(d), nan);
      hyperplane.offset = nan;
      hyperplane.inliers = none;
      hyperplane.info = info;
      break;
    case Kind::Subspace:
      subspace.basis.assign(size(d) * size(dim), nan);
      subspace.normals.assign(size(d) * size(d - dim), nan);
      subspace.point.assign(size(d), nan);
      subspace.inliers = none;
      subspace.info = info;
      break;
    case Kind::Homography:
    case Kind::Fundamental:
      twoView.matrix.assign(9, nan);
      twoView.inliers = none;
      twoView.info = info;
      break;
    case Kind::Multiple:
      break;
  }
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const Gateway gateway("robustEstimate_mex", nlhs, nrhs, prhs);
  char name[16];
  if (nrhs == 1 && readText(prhs[0], name, sizeof name) && std::strcmp(name, "defaults") == 0) {
    gateway.requireOutputCountAtMost(1);
    plhs[0] = defaultsStruct();
    return;
  }
  gateway.requireInputCount(4);
  gateway.requireOutputCountAtMost(4);

  Kind kind = Kind::Hyperplane;
  if (!readText(prhs[0], name, sizeof name) || !kindFromName(name, kind, true))
    gateway.fail("badKind",
                 "kind (input 1) must be 'hyperplane', 'subspace', 'homography', 'fundamental' "
                 "or 'multiple'; got %s.",
                 givenText(prhs[0]).c_str());
  const OptionReader reader(gateway, prhs[3]);
  EstimatorOptions options = readOptions(reader);
  // Failures of the data come back as a status rather than an error.
  const bool lenient = options.returnFailures && kind != Kind::Multiple;

  // The data and what the kind needs beside them; with fewer points than a
  // minimal subset, `tooFew` says so.
  Kind modelKind = kind;
  const double* data = nullptr;
  const double* second = nullptr;
  int n = 0, d = 0, dim = 0;
  char tooFew[128] = "";
  robustfit::MultipleOptions multiple;
  if (kind == Kind::Multiple) {
    if (!readText(prhs[2], name, sizeof name) || !kindFromName(name, modelKind, false))
      gateway.fail("badKind",
                   "kind (input 3) must be 'hyperplane', 'subspace', 'homography' or "
                   "'fundamental'; got %s.",
                   givenText(prhs[2]).c_str());
  }
  const bool twoView = modelKind == Kind::Homography || modelKind == Kind::Fundamental;
  if (kind == Kind::Multiple) {
    data = readMatrix(gateway, 2, "data", twoView ? 4 : -1, 1);
    n = static_cast<int>(gateway.rows(2));
    d = static_cast<int>(gateway.columns(2));
    if (!twoView && d < 2)
      gateway.fail("badSize", "data (input 2) must have at least 2 columns; got %d.", d);
    multiple.maxModels =
        static_cast<int>(reader.integer("MaxModels", multiple.maxModels, 0, INT_MAX));
    multiple.minInliers =
        static_cast<int>(reader.integer("MinInliers", multiple.minInliers, 0, INT_MAX));
    dim = static_cast<int>(
        reader.integer("Dimension", multiple.subspaceDim, 1, twoView ? 1 : d - 1));
    multiple.subspaceDim = dim;
  } else if (twoView) {
    const std::size_t needed = kind == Kind::Homography ? 4 : 8;
    data = readMatrix(gateway, 2, "x1", 2, lenient ? 0 : needed);
    n = static_cast<int>(gateway.rows(2));
    second = readMatrix(gateway, 3, "x2", 2, static_cast<std::size_t>(n));
    if (gateway.rows(3) != static_cast<std::size_t>(n))
      gateway.fail("badSize", "x2 (input 3) must have as many rows as x1 (%d); got %zu.", n,
                   gateway.rows(3));
    // The words of the estimator functions' own checks.
    if (static_cast<std::size_t>(n) < needed)
      std::snprintf(tooFew, sizeof tooFew, "at least %zu matches are needed; got %d", needed, n);
  } else {
    data = readMatrix(gateway, 2, "points", -1, lenient ? 0 : 1);
    n = static_cast<int>(gateway.rows(2));
    d = static_cast<int>(gateway.columns(2));
    if (d < 2) gateway.fail("badSize", "points (input 2) must have at least 2 columns; got %d.", d);
    dim = d - 1;
    if (kind == Kind::Subspace) dim = gateway.readIntScalar(3, "dim", 1, d - 1);
    if (n < dim + 1 && !lenient)
      gateway.fail("tooFewPoints", "points (input 2) must hold at least %d points; got %d.",
                   dim + 1, n);
    if (n < dim + 1 && kind == Kind::Hyperplane)
      std::snprintf(tooFew, sizeof tooFew,
                    "points must hold at least %d points, one per row (n >= d = %d, its columns); "
                    "got %d",
                    d, d, n);
    else if (n < dim + 1)
      std::snprintf(tooFew, sizeof tooFew, "points must hold at least %d points (dim + 1); got %d",
                    dim + 1, n);
  }
  // Read last: the one option that allocates.
  options.matchScores = reader.values("MatchScores", static_cast<std::size_t>(n));
  if (kind == Kind::Multiple) multiple.estimator = std::move(options);

  // The core runs inside the try; its failures are raised after its stack
  // has unwound (a host error skips C++ destructors).
  const char* reason = nullptr;
  std::string message;
  double status = STATUS_FOUND;
  robustfit::HyperplaneEstimate hyperplane;
  robustfit::SubspaceEstimate subspace;
  robustfit::TwoViewEstimate twoViewResult;
  robustfit::MultipleEstimate several;
  EstimateInfo reported;  // the core's info when it returned without a model
  try {
    if (tooFew[0]) {
      status = STATUS_TOO_FEW_POINTS;
      message = tooFew;
    } else {
      switch (kind) {
        case Kind::Hyperplane:
          hyperplane = robustfit::fitHyperplaneRobust(data, n, d, options);
          reported = hyperplane.info;
          break;
        case Kind::Subspace:
          subspace = robustfit::fitSubspaceRobust(data, n, d, dim, options);
          reported = subspace.info;
          break;
        case Kind::Homography:
          twoViewResult = robustfit::estimateHomographyRobust(data, second, n, options);
          reported = twoViewResult.info;
          break;
        case Kind::Fundamental:
          twoViewResult = robustfit::estimateFundamentalRobust(data, second, n, options);
          reported = twoViewResult.info;
          break;
        case Kind::Multiple: {
          const robustfit::ModelKind kinds[] = {
              robustfit::ModelKind::Hyperplane, robustfit::ModelKind::Subspace,
              robustfit::ModelKind::Homography, robustfit::ModelKind::Fundamental};
          several = robustfit::fitMultipleRobust(kinds[static_cast<int>(modelKind)], data, n, d,
                                                 multiple);
          break;
        }
      }
      if (!reported.modelFound) {
        status = STATUS_NO_MODEL;
        message = reported.failure;
      }
    }
    if (status != STATUS_FOUND)
      setFailed(kind, n, d, dim, reported, message, hyperplane, subspace, twoViewResult);
  } catch (const robustfit::EstimationError& e) {
    // Every failure of the data is the same to a caller: no model, and why.
    if (lenient) {
      status = STATUS_NO_MODEL;
      setFailed(kind, n, d, dim, EstimateInfo{}, e.what(), hyperplane, subspace, twoViewResult);
    } else {
      reason = "noModel";
      message = e.what();
    }
  } catch (const std::bad_alloc&) {
    reason = "outOfMemory";
    message = "not enough memory for the working arrays";
  } catch (const std::exception& e) {
    reason = "failed";
    message = e.what();
  } catch (...) {
    reason = "failed";
    message = "unexpected failure";
  }
  if (reason) {
    char text[512];
    std::snprintf(text, sizeof text, "%s", message.c_str());
    // Nothing the error would leak: the strings and vectors that hold memory.
    std::string().swap(message);
    std::vector<double>().swap(options.matchScores);
    std::vector<double>().swap(multiple.estimator.matchScores);
    hyperplane = {};
    subspace = {};
    twoViewResult = {};
    several = {};
    reported = {};
    gateway.fail(reason, "%s.", text);
  }

  mxArray* out[4] = {nullptr, nullptr, nullptr, nullptr};
  switch (kind) {
    case Kind::Hyperplane:
      out[0] = modelArray(kind, 1);
      setModel(out[0], 0, hyperplane);
      out[1] = mask(hyperplane.inliers);
      out[2] = infoArray({hyperplane.info});
      break;
    case Kind::Subspace:
      out[0] = modelArray(kind, 1);
      setModel(out[0], 0, subspace);
      out[1] = mask(subspace.inliers);
      out[2] = infoArray({subspace.info});
      break;
    case Kind::Homography:
    case Kind::Fundamental:
      out[0] = matrix(twoViewResult.matrix.data(), 3, 3);
      out[1] = mask(twoViewResult.inliers);
      out[2] = infoArray({twoViewResult.info});
      break;
    case Kind::Multiple: {
      const std::size_t count = several.count();
      out[0] = modelArray(modelKind, count);
      std::vector<EstimateInfo> infos;
      for (std::size_t j = 0; j < count; ++j) {
        if (modelKind == Kind::Hyperplane)
          setModel(out[0], j, several.hyperplanes[j]);
        else if (modelKind == Kind::Subspace)
          setModel(out[0], j, several.subspaces[j]);
        else
          setModel(out[0], j, modelKind, several.twoViews[j]);
        infos.push_back(several.info(j));
      }
      mxArray* labels =
          mxCreateDoubleMatrix(static_cast<mwSize>(several.labels.size()), 1, mxREAL);
      std::copy(several.labels.begin(), several.labels.end(), realData(labels));
      out[1] = labels;
      out[2] = infoArray(infos);
      break;
    }
  }
  out[3] = scalar(status);
  // Slot 0 exists even when no output is requested (for ans).
  const int wanted = nlhs < 1 ? 1 : nlhs;
  for (int i = 0; i < 4; ++i) {
    if (i < wanted)
      plhs[i] = out[i];
    else
      mxDestroyArray(out[i]);
  }
}
