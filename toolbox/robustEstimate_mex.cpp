// The gateway behind the estimator functions (fitHyperplaneRobust,
// fitSubspaceRobust, estimateHomographyRobust, estimateFundamentalRobust,
// fitMultipleRobust). They pass it their name, their nargout and the user's
// arguments, which it checks as they document (see the functions' form
// below); its own form takes the options as a struct:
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
// (MaxDistance and MatchScores [] for none, Confidence in percent).
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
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

// The first four enumerators double as indexes into the kinds table in mexFunction, so their order
// must match that table. Multiple stays last because it has no entry there.
enum class Kind { Hyperplane, Subspace, Homography, Fundamental, Multiple };

// The status output.
constexpr double STATUS_FOUND = 0.0, STATUS_TOO_FEW_POINTS = 1.0, STATUS_NO_MODEL = 2.0;

// A char row of at most `size` − 1 characters, copied into `text`; false
// for anything else.
bool readText(const mxArray* array, char* text, std::size_t size) {
  // Using >= keeps one byte for the terminator: a 16-byte buffer takes at most 15 characters.
  if (!mxIsChar(array) || mxGetNumberOfElements(array) >= size) return false;
  if (mxGetString(array, text, static_cast<mwSize>(size)) != 0) return false;
  // A null character inside the array would end the C string early and let a longer text pass as a
  // valid name. For example, 3 elements with a null in the middle give strlen 1, and the text is
  // refused.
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

// Matching is exact and case-sensitive. On failure kind keeps its old value. The flag is false
// when reading the kind nested inside 'multiple', which may not itself be 'multiple'.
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
  // Inputs are numbered from 1, as in the error messages, so number 2 is prhs[1].
  const double* data = gateway.requireRealDouble(number, name);
  const std::size_t rows = gateway.rows(number), cols = gateway.columns(number);
  // A negative columns skips this test; the cast to size_t is reached only for values of zero or
  // more.
  if (columns >= 0 && cols != static_cast<std::size_t>(columns))
    gateway.fail("badSize", "%s (input %d) must have %d columns; got %zux%zu.", name, number,
                 columns, rows, cols);
  if (rows < minRows)
    gateway.fail("badSize", "%s (input %d) must have at least %zu rows; got %zu.", name, number,
                 minRows, rows);
  // Callers narrow the row and column counts to int without checking again, so larger sizes have
  // to stop here.
  if (rows > static_cast<std::size_t>(INT_MAX) || cols > static_cast<std::size_t>(INT_MAX))
    gateway.fail("tooLarge", "%s (input %d) may have at most %d rows and columns; got %zux%zu.",
                 name, number, INT_MAX, rows, cols);
  const std::size_t count = rows * cols;
  // One pass over the storage, which MATLAB lays out column by column. The message reports i + 1,
  // the user's one-based linear index: in a 5-row matrix, element 7 is row 2 of column 2.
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

  // Null means the field is absent, and the readers below then use their fallback. A field present
  // with zero elements is different: real() and flag() refuse it for its element count.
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

  // The result stays a double so that the range is checked before any narrowing; callers pass
  // limits that fit the integer type they cast to.
  double integer(const char* name, double fallback, double lowest, double highest) const {
    const double v = real(name, fallback, lowest, highest);
    if (v != std::floor(v))
      gateway_.fail("badValue", "options.%s must be a whole number; got %s.", name,
                    RealText(v).c_str());
    return v;
  }

  // A percentage strictly between 0 and 100.
  double percent(const char* name, double fallback) const {
    // real() checks a closed interval, so 0 and 100 pass it and are turned away by the strict test
    // that follows.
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
// the options struct in the order the functions' messages list them, each the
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

// The values are copied, so the source vector may be destroyed once the array is made.
mxArray* column(const double* values, std::size_t count) {
  mxArray* out = mxCreateDoubleMatrix(static_cast<mwSize>(count), 1, mxREAL);
  std::copy(values, values + count, realData(out));
  return out;
}

// The copy does not transpose: values must already be in MATLAB's column-major order.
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
  // One struct element per entry, giving a 1x0 struct for an empty list. The cast only satisfies
  // the parameter type; the names are not modified.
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

// Hyperplane models with `coefficients` get that field too (the functions'
// models).
mxArray* modelArray(Kind kind, std::size_t elements, bool coefficients) {
  const auto count = static_cast<mwSize>(elements);
  static const char* hyperplane[] = {"normal", "offset", "coefficients"};
  static const char* subspace[] = {"basis", "normals", "point"};
  static const char* homography[] = {"H"};
  static const char* fundamental[] = {"F"};
  switch (kind) {
    case Kind::Hyperplane:
      return mxCreateStructMatrix(1, count, coefficients ? 3 : 2, hyperplane);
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

// ---------------------------------------------------------------------------
// The estimator functions' own form:
//
//   [...] = robustEstimate_mex(caller, nargout, <caller's arguments>)
//
// caller is the function the user called (fitHyperplaneRobust, ...), nargout
// the number of outputs the user asked of it (4: the status output). The
// arguments are checked here with the functions' documented rules, in their
// order, and every error or warning carries the caller's identifier
// (caller:reason) and a message that starts with "caller: ". They are raised
// through the host's error and warning functions (mexCallMATLAB), whose text
// is exactly the message given, where mexErrMsgIdAndTxt would prefix this
// plug-in's name in Octave. Nothing is allocated before the checks pass.

// The estimator functions, the kind each estimates, its arguments before the
// options and what its checks call a unit of data.
struct Caller {
  const char* name;
  Kind kind;
  int positional;
  const char* unit;
};
constexpr Caller kCallers[] = {
    {"fitHyperplaneRobust", Kind::Hyperplane, 1, "point"},
    {"fitSubspaceRobust", Kind::Subspace, 2, "point"},
    {"estimateHomographyRobust", Kind::Homography, 2, "match"},
    {"estimateFundamentalRobust", Kind::Fundamental, 2, "match"},
    {"fitMultipleRobust", Kind::Multiple, 2, "row of data"}};

const Caller* callerFromName(const char* name) {
  for (const Caller& caller : kCallers)
    if (std::strcmp(name, caller.name) == 0) return &caller;
  return nullptr;
}

// A message of any length in memory the host frees when a call ends (an
// error skips destructors); characters of the user's text, NUL included,
// are kept as given.
class Message {
 public:
  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message() {
    if (text_) mxFree(text_);
  }

  void add(const char* format, ...) ROBUSTFIT_PRINTF_LIKE(2, 3) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
      reserve(static_cast<std::size_t>(length));
      std::vsnprintf(text_ + length_, capacity_ - length_, format, again);
      length_ += static_cast<std::size_t>(length);
    }
    va_end(again);
  }

  // The characters of a char array, column by column.
  void addChars(const mxArray* chars) {
    const std::size_t count = mxGetNumberOfElements(chars);
    const mxChar* c = mxGetChars(chars);
    reserve(count);
    for (std::size_t i = 0; i < count; ++i) text_[length_ + i] = static_cast<char>(c[i]);
    length_ += count;
    text_[length_] = '\0';
  }

  // The message as a 1 × length char array.
  mxArray* toArray() const {
    const mwSize dims[2] = {1, static_cast<mwSize>(length_)};
    mxArray* out = mxCreateCharArray(2, dims);
    mxChar* c = mxGetChars(out);
    for (std::size_t i = 0; i < length_; ++i) c[i] = static_cast<mxChar>(text_[i]);
    return out;
  }

 private:
  void reserve(std::size_t more) {
    if (length_ + more + 1 <= capacity_) return;
    const std::size_t capacity = std::max<std::size_t>(2 * capacity_, length_ + more + 1);
    text_ = static_cast<char*>(text_ ? mxRealloc(text_, capacity) : mxMalloc(capacity));
    capacity_ = capacity;
  }

  char* text_ = nullptr;
  std::size_t length_ = 0, capacity_ = 0;
};

// A real number as Octave's printf writes it with %g (or %.17g): NaN, Inf
// and -Inf by name.
struct PrintedReal {
  PrintedReal(double value, bool allDigits) {
    if (std::isnan(value))
      std::snprintf(text, sizeof text, "NaN");
    else if (std::isinf(value))
      std::snprintf(text, sizeof text, "%s", value > 0 ? "Inf" : "-Inf");
    else
      std::snprintf(text, sizeof text, allDigits ? "%.17g" : "%g", value);
  }
  char text[40];
};

bool isRow(const mxArray* a) { return mxGetNumberOfDimensions(a) == 2 && mxGetM(a) == 1; }

bool isText(const mxArray* a) { return mxIsChar(a) && isRow(a); }

// The characters of a char array equal `word` (ASCII letters in any case
// when anyCase).
bool sameText(const mxArray* chars, const char* word, bool anyCase) {
  const std::size_t count = mxGetNumberOfElements(chars);
  if (count != std::strlen(word)) return false;
  const mxChar* c = mxGetChars(chars);
  const auto lower = [](unsigned v) { return v >= 'A' && v <= 'Z' ? v + ('a' - 'A') : v; };
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned a = static_cast<unsigned>(c[i]), b = static_cast<unsigned char>(word[i]);
    if (anyCase ? lower(a) != lower(b) : a != b) return false;
  }
  return true;
}

// A real numeric array that is neither sparse nor complex (any class).
bool isRealFull(const mxArray* a) { return mxIsNumeric(a) && !mxIsComplex(a) && !mxIsSparse(a); }

// A real, full numeric scalar (any class).
bool isRealScalar(const mxArray* a) { return isRealFull(a) && mxGetNumberOfElements(a) == 1; }

// Element i of a real numeric or logical array, as a double (the real part
// when complex; element 0 only of a sparse array).
double valueAt(const mxArray* a, std::size_t i) {
  if (mxIsSparse(a)) {
    if (mxGetJc(a)[mxGetN(a)] == 0) return 0.0;
    return mxIsLogical(a) ? (mxGetLogicals(a)[0] ? 1.0 : 0.0) : realData(a)[0];
  }
  const void* data = mxGetData(a);
  switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS: return static_cast<const double*>(data)[i];
    case mxSINGLE_CLASS: return static_cast<const float*>(data)[i];
    case mxINT8_CLASS: return static_cast<const std::int8_t*>(data)[i];
    case mxUINT8_CLASS: return static_cast<const std::uint8_t*>(data)[i];
    case mxINT16_CLASS: return static_cast<const std::int16_t*>(data)[i];
    case mxUINT16_CLASS: return static_cast<const std::uint16_t*>(data)[i];
    case mxINT32_CLASS: return static_cast<const std::int32_t*>(data)[i];
    case mxUINT32_CLASS: return static_cast<const std::uint32_t*>(data)[i];
    case mxINT64_CLASS: return static_cast<double>(static_cast<const std::int64_t*>(data)[i]);
    case mxUINT64_CLASS: return static_cast<double>(static_cast<const std::uint64_t*>(data)[i]);
    case mxLOGICAL_CLASS: return static_cast<const mxLogical*>(data)[i] ? 1.0 : 0.0;
    default: return 0.0;
  }
}

// The first non-finite element of a real full numeric array (linear
// index), or its element count; only doubles and singles hold any.
std::size_t firstNonFinite(const mxArray* a) {
  const std::size_t count = mxGetNumberOfElements(a);
  if (mxIsDouble(a)) {
    const double* v = static_cast<const double*>(mxGetData(a));
    for (std::size_t i = 0; i < count; ++i)
      if (!std::isfinite(v[i])) return i;
  } else if (mxIsSingle(a)) {
    const float* v = static_cast<const float*>(mxGetData(a));
    for (std::size_t i = 0; i < count; ++i)
      if (!std::isfinite(v[i])) return i;
  }
  return count;
}

// The size as Octave's size() lists it, joined by x: 40x2, 4x2x2.
void addSize(Message& m, const mxArray* a) {
  const mwSize* dims = mxGetDimensions(a);
  const mwSize count = mxGetNumberOfDimensions(a);
  for (mwSize k = 0; k < count; ++k)
    m.add("%s%zu", k ? "x" : "", static_cast<std::size_t>(dims[k]));
}

// A short description of a value for a message: text in quotes, a real
// scalar with all its digits, or its size and class.
void addValue(Message& m, const mxArray* a) {
  if (mxIsChar(a) && (isRow(a) || (mxGetNumberOfDimensions(a) == 2 && mxGetM(a) == 0 &&
                                   mxGetN(a) == 0))) {
    m.add("'");
    m.addChars(a);
    m.add("'");
  } else if ((mxIsNumeric(a) || mxIsLogical(a)) && mxGetNumberOfElements(a) == 1 &&
             !mxIsComplex(a)) {
    m.add("%s", PrintedReal(valueAt(a, 0), true).text);
  } else {
    m.add("a ");
    addSize(m, a);
    m.add(" %s", mxGetClassName(a));
  }
}

// The kind of value received for a matrix of points, as precisely as a user
// needs to fix it.
void addType(Message& m, const mxArray* a) {
  const bool complexNumber = mxIsNumeric(a) && mxIsComplex(a);
  m.add("a ");
  addSize(m, a);
  if (mxIsSparse(a))
    m.add(" sparse %s", mxGetClassName(a));
  else if (complexNumber)
    m.add(" complex %s", mxGetClassName(a));
  else if (mxIsLogical(a))
    m.add(" logical (true/false)");
  else if (mxIsCell(a))
    m.add(" cell array");
  else if (mxIsChar(a))
    m.add(" char (text)");
  else
    m.add(" %s", mxGetClassName(a));
  if (mxGetNumberOfDimensions(a) > 2) m.add(" array");
  if (complexNumber)
    m.add(" (take real(...) if the imaginary parts are zero)");
  else if (mxIsSparse(a))
    m.add(" (use full(...))");
}

// Raises and warns under the calling function's name.
class FunctionNotices {
 public:
  explicit FunctionNotices(const char* caller) : caller_(caller) {}

  const char* caller() const { return caller_; }

  // A message that starts with the caller's name.
  void start(Message& m) const { m.add("%s: ", caller_); }

  [[noreturn]] void fail(const char* reason, const Message& m) const {
    notify("error", reason, m);
    std::abort();  // not reached: the host ends the call
  }

  // A message of plain text after the caller's name.
  [[noreturn]] void failText(const char* reason, const char* text) const {
    Message m;
    start(m);
    m.add("%s", text);
    fail(reason, m);
  }

  // The call goes on unless the user has turned the warning into an error.
  void warn(const char* reason, const Message& m) const { notify("warning", reason, m); }

 private:
  void notify(const char* function, const char* reason, const Message& m) const {
    char identifier[96];
    std::snprintf(identifier, sizeof identifier, "%s:%s", caller_, reason);
    mxArray* args[3] = {mxCreateString(identifier), mxCreateString("%s"), m.toArray()};
    mexCallMATLAB(0, nullptr, 3, args, function);
    for (mxArray* arg : args) mxDestroyArray(arg);
  }

  const char* caller_;
};

// The name-value options of the estimator functions, in the order their
// messages list them; the last three only for fitMultipleRobust.
enum Option {
  NOISE_SIGMA, BANDWIDTH, MAX_DISTANCE, MATCH_SCORES, KERNEL, MAX_NUM_TRIALS, CONFIDENCE,
  REFINE, POLISH, SEED, VERBOSE, NUM_THREADS, MAX_MODELS, MIN_INLIERS, DIMENSION, OPTION_COUNT
};
constexpr const char* kOptionNames[OPTION_COUNT] = {
    "NoiseSigma", "Bandwidth", "MaxDistance", "MatchScores", "Kernel",
    "MaxNumTrials", "Confidence", "Refine", "Polish", "Seed",
    "Verbose", "NumThreads", "MaxModels", "MinInliers", "Dimension"};
constexpr int kCommonOptions = MAX_MODELS;

constexpr double INT32_LIMIT = 2147483647.0;

// Each option's value as given (null: absent), checked.
struct GivenOptions {
  const mxArray* value[OPTION_COUNT] = {};
  double number[OPTION_COUNT] = {};  // the value of a scalar option, as a double
  robustfit::KernelType kernel = robustfit::Epanechnikov;
};

// A real scalar above 2^53: 64-bit integers compared exactly, as Octave does.
bool aboveSeedLimit(const mxArray* a) {
  const void* data = mxGetData(a);
  if (mxGetClassID(a) == mxINT64_CLASS)
    return *static_cast<const std::int64_t*>(data) > (std::int64_t{1} << 53);
  if (mxGetClassID(a) == mxUINT64_CLASS)
    return *static_cast<const std::uint64_t*>(data) > (std::uint64_t{1} << 53);
  return valueAt(a, 0) > 9007199254740992.0;
}

class FunctionOptions {
 public:
  FunctionOptions(const FunctionNotices& notices, bool multiple)
      : notices_(notices), count_(multiple ? OPTION_COUNT : kCommonOptions) {}

  // The pairs args[0], args[1], ...; args[0] is argument `first` of the
  // caller's call.
  void read(const mxArray* const* args, int count, int first, GivenOptions& given) const {
    if (count == 0) return;
    if (count % 2 != 0) {
      Message m;
      notices_.start(m);
      m.add("options must come in name-value pairs; got %d trailing arguments.", count);
      notices_.fail("wrongInputCount", m);
    }
    for (int i = 0; i < count; i += 2) {
      const mxArray* name = args[i];
      if (!isText(name)) {
        Message m;
        notices_.start(m);
        m.add("argument %d must be an option name (text); got ", first + i);
        addValue(m, name);
        m.add("; the options are ");
        addNames(m);
        m.add(".");
        notices_.fail("unknownOption", m);
      }
      int option = 0;
      while (option < count_ && !sameText(name, kOptionNames[option], true)) ++option;
      if (option == count_) {
        Message m;
        notices_.start(m);
        m.add("unknown option '");
        m.addChars(name);
        m.add("'; the options are ");
        addNames(m);
        m.add(".");
        notices_.fail("unknownOption", m);
      }
      check(static_cast<Option>(option), args[i + 1], given);
    }
  }

 private:
  void addNames(Message& m) const {
    for (int k = 0; k < count_; ++k) m.add("%s%s", k ? ", " : "", kOptionNames[k]);
  }

  [[noreturn]] void bad(Option option, const mxArray* value, const char* expected) const {
    Message m;
    notices_.start(m);
    m.add("option '%s' must be %s; got ", kOptionNames[option], expected);
    addValue(m, value);
    m.add(".");
    notices_.fail("badOptionValue", m);
  }

  // A whole number in lowest ... 2^31 - 1.
  void wholeNumber(Option option, const mxArray* value, double v, int lowest) const {
    if (!isRealScalar(value) || v < lowest || v != std::trunc(v))
      bad(option, value, lowest == 0 ? "a whole number >= 0" : "a whole number >= 1");
    if (v > INT32_LIMIT)
      bad(option, value,
          lowest == 0 ? "a whole number in 0 ... 2147483647"
                      : "a whole number in 1 ... 2147483647");
  }

  void check(Option option, const mxArray* value, GivenOptions& given) const {
    const bool realScalar = isRealScalar(value);
    const double v = realScalar || (mxIsLogical(value) && mxGetNumberOfElements(value) == 1)
                         ? valueAt(value, 0)
                         : 0.0;
    switch (option) {
      case NOISE_SIGMA:
      case BANDWIDTH:
        if (!realScalar || !std::isfinite(v) || v < 0)
          bad(option, value, "a finite number >= 0 (0 finds it from the data)");
        break;
      case MAX_DISTANCE:
        if (!(mxIsNumeric(value) && mxIsEmpty(value)) &&
            (!realScalar || !std::isfinite(v) || !(v > 0)))
          bad(option, value,
              "a finite number > 0 in the model's units ([] finds the threshold from the data)");
        break;
      case MATCH_SCORES: {
        const bool vector = mxGetNumberOfDimensions(value) == 2 &&
                            (mxGetM(value) == 1 || mxGetN(value) == 1);
        if (!(isRealFull(value) && (vector || mxIsEmpty(value))))
          bad(option, value, "a vector of real numbers, one per point or match (higher = better)");
        const std::size_t k = firstNonFinite(value);
        if (k < mxGetNumberOfElements(value)) {
          Message m;
          notices_.start(m);
          m.add("option 'MatchScores' must be finite; its entry %zu is %s.", k + 1,
                PrintedReal(valueAt(value, k), false).text);
          notices_.fail("badOptionValue", m);
        }
        break;
      }
      case KERNEL: {
        int k = 0;
        if (isText(value))
          while (k < 3 && !sameText(value, kKernelNames[k], true)) ++k;
        if (!isText(value) || k == 3)
          bad(option, value, "'Epanechnikov', 'Gaussian' or 'Tukey'");
        given.kernel = static_cast<robustfit::KernelType>(k);
        break;
      }
      case MAX_NUM_TRIALS:
      case DIMENSION:
        wholeNumber(option, value, v, 1);
        break;
      case MAX_MODELS:
      case MIN_INLIERS:
      case NUM_THREADS:
        wholeNumber(option, value, v, 0);
        break;
      case CONFIDENCE:
        if (!realScalar || !(v > 0 && v < 100))
          bad(option, value, "a percentage strictly between 0 and 100");
        if (v <= 1) {
          // 100 times the value in its own class, as Octave computes it (single stays single).
          const double hundred = mxIsSingle(value)
                                     ? static_cast<double>(100.0f * static_cast<float>(v))
                                     : 100.0 * v;
          Message m;
          notices_.start(m);
          const PrintedReal text(v, false);
          m.add("option 'Confidence' is a percentage: %s asks for %s %% confidence. "
                "For a probability of %s, write 'Confidence', %s.",
                text.text, text.text, text.text, PrintedReal(hundred, false).text);
          notices_.warn("confidencePercent", m);
        }
        break;
      case REFINE:
      case POLISH:
      case VERBOSE:
        if (!((mxIsLogical(value) || realScalar) && mxGetNumberOfElements(value) == 1 &&
              (v == 0 || v == 1)))
          bad(option, value, "true or false");
        break;
      case SEED:
        if (!realScalar || v < 0 || v != std::trunc(v) || aboveSeedLimit(value))
          bad(option, value, "a whole number in 0 ... 2^53");
        break;
      case OPTION_COUNT:
        break;
    }
    given.value[option] = value;
    given.number[option] = v;
  }

  const FunctionNotices& notices_;
  int count_;
};

// The checks of a matrix of points, one per row: `columns` columns exactly,
// or at least `columns` when atLeast; at least neededPerColumn × d rows
// (fitHyperplaneRobust asks for n >= d) or none.
struct PointsShape {
  int columns;
  bool atLeast;
  std::size_t neededPerColumn;
};

bool columnsFit(const PointsShape& shape, std::size_t c) {
  return shape.atLeast ? c >= static_cast<std::size_t>(shape.columns)
                       : c == static_cast<std::size_t>(shape.columns);
}

// The size errors' hint when the transposed matrix would pass.
void addTransposedHint(Message& m, const mxArray* x, const char* name, const PointsShape& shape) {
  const std::size_t r = mxGetM(x), c = mxGetN(x);
  if (!(columnsFit(shape, r) && c >= shape.neededPerColumn * r && c > r)) return;
  if (shape.atLeast)
    m.add(" The input looks transposed: give %s as rows, an n x d matrix (%s.').", name, name);
  else
    m.add(" The input looks transposed: give %s as rows, an n x %d matrix (%s.').", name,
          shape.columns, name);
}

void checkPoints(const FunctionNotices& notices, const mxArray* x, const char* name,
                 const PointsShape& shape) {
  if (!(isRealFull(x) && mxGetNumberOfDimensions(x) == 2)) {
    Message m;
    notices.start(m);
    m.add("%s must be a real, full numeric matrix; got ", name);
    addType(m, x);
    m.add(".");
    notices.fail("badType", m);
  }
  const std::size_t r = mxGetM(x), c = mxGetN(x);
  if (!columnsFit(shape, c)) {
    Message m;
    notices.start(m);
    if (shape.atLeast)
      m.add("%s must be n x d with d >= %d (one point per row); got ", name, shape.columns);
    else
      m.add("%s must be n x %d (one point per row); got ", name, shape.columns);
    addSize(m, x);
    m.add(".");
    addTransposedHint(m, x, name, shape);
    notices.fail("badSize", m);
  }
  const std::size_t k = firstNonFinite(x);
  if (k < r * c) {
    Message m;
    notices.start(m);
    m.add("%s must be finite; its entry (%zu, %zu) is %s.", name, k % r + 1, k / r + 1,
          PrintedReal(valueAt(x, k), false).text);
    notices.fail("nonFinite", m);
  }
  const std::size_t needed = shape.neededPerColumn * c;
  if (r < needed) {
    Message m;
    notices.start(m);
    m.add("%s must hold at least %zu points, one per row (n >= d = %zu, its columns); got %zu.",
          name, needed, c, r);
    addTransposedHint(m, x, name, shape);
    notices.fail("tooFewPoints", m);
  }
}

// The caller's form of the gateway's check of the data's size, which the
// functions' checks leave to it: at most INT_MAX rows and columns, at least
// minRows rows.
void checkGatewayRows(const FunctionNotices& notices, const mxArray* x, const char* name,
                      int number, std::size_t minRows) {
  const std::size_t rows = mxGetM(x), cols = mxGetN(x);
  if (rows < minRows) {
    Message m;
    notices.start(m);
    m.add("%s (input %d) must have at least %zu rows; got %zu.", name, number, minRows, rows);
    notices.fail("badSize", m);
  }
  if (rows > static_cast<std::size_t>(INT_MAX) || cols > static_cast<std::size_t>(INT_MAX)) {
    Message m;
    notices.start(m);
    m.add("%s (input %d) may have at most %d rows and columns; got %zux%zu.", name, number,
          INT_MAX, rows, cols);
    notices.fail("tooLarge", m);
  }
}

// A checked matrix of points as doubles: its own data, or a copy when it
// holds another class (the host frees the copy if the call ends in error).
const double* pointsData(const mxArray* x, mxArray*& copy) {
  if (mxIsDouble(x)) return realData(x);
  const std::size_t count = mxGetNumberOfElements(x);
  copy = mxCreateDoubleMatrix(mxGetM(x), mxGetN(x), mxREAL);
  double* out = realData(copy);
  for (std::size_t i = 0; i < count; ++i) out[i] = valueAt(x, i);
  return out;
}

// What a call estimates and with what, read from either form.
struct Call {
  Kind kind = Kind::Hyperplane;
  Kind modelKind = Kind::Hyperplane;
  const double* data = nullptr;
  const double* second = nullptr;
  int n = 0, d = 0, dim = 0;
  // Failures of the data come back as a status rather than an error.
  bool lenient = false;
  // With fewer points than a minimal subset, what the status reports.
  char tooFew[128] = "";
  // Hyperplane models also get their coefficients [normal; -offset].
  bool coefficients = false;
  // MatchScores checked but not yet copied into options (any numeric class).
  const mxArray* scores = nullptr;
  EstimatorOptions options;
  robustfit::MultipleOptions multiple;
};

// The defaults as the functions pass them: read through the option's own
// units (Confidence in percent), as from robustEstimate_mex('defaults').
void setOptions(const GivenOptions& given, EstimatorOptions& options) {
  const double* v = given.number;
  if (given.value[NOISE_SIGMA]) options.noiseSigma = v[NOISE_SIGMA];
  if (given.value[BANDWIDTH]) options.bandwidth = v[BANDWIDTH];
  if (given.value[MAX_DISTANCE] && !mxIsEmpty(given.value[MAX_DISTANCE]))
    options.maxDistance = v[MAX_DISTANCE];
  if (given.value[KERNEL]) options.kernel = given.kernel;
  if (given.value[MAX_NUM_TRIALS]) options.maxTrials = static_cast<int>(v[MAX_NUM_TRIALS]);
  const double percent = given.value[CONFIDENCE] ? v[CONFIDENCE] : 100.0 * options.confidence;
  options.confidence = std::max(percent / 100.0, DBL_MIN);
  if (given.value[REFINE]) options.refine = v[REFINE] != 0.0;
  if (given.value[POLISH]) options.polish = v[POLISH] != 0.0;
  if (given.value[SEED]) options.seed = static_cast<std::uint64_t>(v[SEED]);
  if (given.value[NUM_THREADS]) options.numThreads = static_cast<int>(v[NUM_THREADS]);
  if (given.value[VERBOSE] && v[VERBOSE] != 0.0) {
    options.progress = [](const std::string& line) {
      mexPrintf("%s", line.c_str());
      // Shown as it comes, not when the call returns.
      mexEvalString("drawnow;");
    };
  }
}

// The flags the functions pass on as they are and the gateway takes as a
// logical or double scalar: a sparse logical one is refused there, after
// every other check.
void checkFlagsAsGateway(const FunctionNotices& notices, const GivenOptions& given) {
  for (const Option option : {REFINE, POLISH, VERBOSE}) {
    const mxArray* value = given.value[option];
    if (value && mxIsSparse(value)) {
      Message m;
      notices.start(m);
      m.add("options.%s must be a logical or double scalar; got a 1x1 sparse logical.",
            kOptionNames[option]);
      notices.fail("badType", m);
    }
  }
}

// fitSubspaceRobust's dim: a whole number in 1 ... d - 1 of any numeric
// class; dim + 1 as that class computes it (integers saturate).
int checkDimension(const FunctionNotices& notices, const mxArray* dim, std::size_t d,
                   double& dimPlusOne) {
  const double v = mxIsNumeric(dim) && mxGetNumberOfElements(dim) == 1 ? valueAt(dim, 0) : 0.0;
  if (!(mxIsNumeric(dim) && !mxIsComplex(dim) && mxGetNumberOfElements(dim) == 1 &&
        v == std::trunc(v) && v >= 1 && v < static_cast<double>(d))) {
    Message m;
    notices.start(m);
    m.add("dim must be a whole number in 1 ... %zu (d - 1); got ", d - 1);
    addValue(m, dim);
    m.add(".");
    notices.fail("badDimension", m);
  }
  dimPlusOne = v + 1;
  if ((mxGetClassID(dim) == mxINT8_CLASS && v == 127) ||
      (mxGetClassID(dim) == mxUINT8_CLASS && v == 255) ||
      (mxGetClassID(dim) == mxINT16_CLASS && v == 32767) ||
      (mxGetClassID(dim) == mxUINT16_CLASS && v == 65535))
    dimPlusOne = v;
  return static_cast<int>(v);
}

// The estimator functions' form: every check of the function `caller`, in
// its order, then the call as the gateway's own form would read it.
void readFunctionCall(const Caller& caller, int nrhs, const mxArray* prhs[], int wanted,
                      Call& call, mxArray*& firstCopy, mxArray*& secondCopy) {
  const FunctionNotices notices(caller.name);
  const mxArray* const* args = prhs + 2;
  const int given = nrhs - 2;
  call.kind = caller.kind;
  call.modelKind = caller.kind;
  const bool raises = wanted < 4 || caller.kind == Kind::Multiple;
  call.lenient = !raises;

  const mxArray* kindName = args[0];
  if (caller.kind == Kind::Multiple) {
    static constexpr const char* kinds[] = {"hyperplane", "subspace", "homography",
                                           "fundamental"};
    int k = 0;
    if (isText(kindName))
      while (k < 4 && !sameText(kindName, kinds[k], true)) ++k;
    if (!isText(kindName) || k == 4) {
      Message m;
      notices.start(m);
      m.add("kind must be one of 'hyperplane', 'subspace', 'homography', 'fundamental'; got ");
      addValue(m, kindName);
      m.add(".");
      notices.fail("badKind", m);
    }
    call.modelKind = static_cast<Kind>(k);
  }

  GivenOptions options;
  FunctionOptions(notices, caller.kind == Kind::Multiple)
      .read(args + caller.positional, given - caller.positional, caller.positional + 1, options);

  const bool twoView = call.modelKind == Kind::Homography || call.modelKind == Kind::Fundamental;
  const mxArray* first = nullptr;
  const mxArray* second = nullptr;
  double dimPlusOne = 0;
  switch (caller.kind) {
    case Kind::Hyperplane:
      first = args[0];
      checkPoints(notices, first, "points", {2, true, raises ? 1u : 0u});
      break;
    case Kind::Subspace: {
      first = args[0];
      checkPoints(notices, first, "points", {2, true, 0});
      call.dim = checkDimension(notices, args[1], mxGetN(first), dimPlusOne);
      if (static_cast<double>(mxGetM(first)) < dimPlusOne && raises) {
        Message m;
        notices.start(m);
        m.add("points must hold at least %.0f points (dim + 1); got %zu.", dimPlusOne,
              static_cast<std::size_t>(mxGetM(first)));
        notices.fail("tooFewPoints", m);
      }
      break;
    }
    case Kind::Homography:
    case Kind::Fundamental: {
      first = args[0];
      second = args[1];
      checkPoints(notices, first, "x1", {2, false, 0});
      checkPoints(notices, second, "x2", {2, false, 0});
      const std::size_t n1 = mxGetM(first), n2 = mxGetM(second);
      if (n1 != n2) {
        Message m;
        notices.start(m);
        m.add("x1 and x2 must have as many rows; got %zu and %zu.", n1, n2);
        notices.fail("badSize", m);
      }
      const std::size_t needed = caller.kind == Kind::Homography ? 4 : 8;
      if (raises && n1 < needed) {
        Message m;
        notices.start(m);
        m.add("at least %zu matches are needed; got %zu.", needed, n1);
        notices.fail("tooFewPoints", m);
      }
      break;
    }
    case Kind::Multiple: {
      first = args[1];
      checkPoints(notices, first, "data", {twoView ? 4 : 2, !twoView, 0});
      const double d = static_cast<double>(mxGetN(first));
      if (call.modelKind == Kind::Subspace) {
        if (!options.value[DIMENSION]) {
          Message m;
          notices.start(m);
          m.add("kind 'subspace' needs the option 'Dimension' (1 ... %.0f).", d - 1);
          notices.fail("missingOption", m);
        }
        if (options.number[DIMENSION] >= d) {
          Message m;
          notices.start(m);
          m.add("option 'Dimension' must lie in 1 ... %.0f (d - 1); got %.0f.", d - 1,
                options.number[DIMENSION]);
          notices.fail("badOptionValue", m);
        }
      }
      break;
    }
  }
  const std::size_t n = mxGetM(first);
  const mxArray* scores = options.value[MATCH_SCORES];
  if (scores && !mxIsEmpty(scores) && mxGetNumberOfElements(scores) != n) {
    Message m;
    notices.start(m);
    m.add("option 'MatchScores' must hold one score per %s (%zu); got %zu.", caller.unit, n,
          static_cast<std::size_t>(mxGetNumberOfElements(scores)));
    notices.fail("badSize", m);
  }
  // The checks the gateway's own form makes beyond the functions'.
  checkFlagsAsGateway(notices, options);
  if (caller.kind == Kind::Subspace && mxIsSparse(args[1]))
    notices.failText("badType",
                     "dim (input 3) must be a real, non-sparse double array; got a sparse double "
                     "1x1 array.");
  if (caller.kind == Kind::Multiple)
    checkGatewayRows(notices, first, "data", 2, 1);
  else
    checkGatewayRows(notices, first, twoView ? "x1" : "points", 2, 0);

  // Checked: from here on the call only converts.
  setOptions(options, call.options);
  call.options.returnFailures = call.lenient;
  call.n = static_cast<int>(n);
  call.d = static_cast<int>(mxGetN(first));
  call.data = pointsData(first, firstCopy);
  if (second) call.second = pointsData(second, secondCopy);
  call.coefficients = call.modelKind == Kind::Hyperplane;
  if (caller.kind == Kind::Hyperplane) {
    call.dim = call.d - 1;
    if (call.n < call.d)
      std::snprintf(call.tooFew, sizeof call.tooFew,
                    "points must hold at least %d points, one per row (n >= d = %d, its columns); "
                    "got %d",
                    call.d, call.d, call.n);
  } else if (caller.kind == Kind::Subspace) {
    if (call.n < call.dim + 1)
      std::snprintf(call.tooFew, sizeof call.tooFew,
                    "points must hold at least %d points (dim + 1); got %d", call.dim + 1, call.n);
  } else if (twoView && caller.kind != Kind::Multiple) {
    const int needed = caller.kind == Kind::Homography ? 4 : 8;
    if (call.n < needed)
      std::snprintf(call.tooFew, sizeof call.tooFew, "at least %d matches are needed; got %d",
                    needed, call.n);
  } else if (caller.kind == Kind::Multiple) {
    robustfit::MultipleOptions& multiple = call.multiple;
    if (options.value[MAX_MODELS])
      multiple.maxModels = static_cast<int>(options.number[MAX_MODELS]);
    if (options.value[MIN_INLIERS])
      multiple.minInliers = static_cast<int>(options.number[MIN_INLIERS]);
    if (call.modelKind == Kind::Subspace)
      multiple.subspaceDim = static_cast<int>(options.number[DIMENSION]);
    call.dim = multiple.subspaceDim;
  }
  // The one option that allocates: copied where the core's errors are caught.
  if (scores && !mxIsEmpty(scores)) call.scores = scores;
}

// The gateway's own form: the kind, the data, what the kind needs beside
// them, and the options struct.
void readGatewayCall(const Gateway& gateway, const mxArray* prhs[], Call& call) {
  char name[16];
  Kind& kind = call.kind;
  if (!readText(prhs[0], name, sizeof name) || !kindFromName(name, kind, true))
    gateway.fail("badKind",
                 "kind (input 1) must be 'hyperplane', 'subspace', 'homography', 'fundamental' "
                 "or 'multiple'; got %s.",
                 givenText(prhs[0]).c_str());
  const OptionReader reader(gateway, prhs[3]);
  EstimatorOptions& options = call.options;
  options = readOptions(reader);
  call.lenient = options.returnFailures && kind != Kind::Multiple;
  const bool lenient = call.lenient;

  Kind& modelKind = call.modelKind;
  modelKind = kind;
  int& n = call.n;
  int& d = call.d;
  int& dim = call.dim;
  char* tooFew = call.tooFew;
  const std::size_t tooFewSize = sizeof call.tooFew;
  robustfit::MultipleOptions& multiple = call.multiple;
  if (kind == Kind::Multiple) {
    if (!readText(prhs[2], name, sizeof name) || !kindFromName(name, modelKind, false))
      gateway.fail("badKind",
                   "kind (input 3) must be 'hyperplane', 'subspace', 'homography' or "
                   "'fundamental'; got %s.",
                   givenText(prhs[2]).c_str());
  }
  const bool twoView = modelKind == Kind::Homography || modelKind == Kind::Fundamental;
  if (kind == Kind::Multiple) {
    call.data = readMatrix(gateway, 2, "data", twoView ? 4 : -1, 1);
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
    call.data = readMatrix(gateway, 2, "x1", 2, lenient ? 0 : needed);
    n = static_cast<int>(gateway.rows(2));
    call.second = readMatrix(gateway, 3, "x2", 2, static_cast<std::size_t>(n));
    if (gateway.rows(3) != static_cast<std::size_t>(n))
      gateway.fail("badSize", "x2 (input 3) must have as many rows as x1 (%d); got %zu.", n,
                   gateway.rows(3));
    // The words of the estimator functions' own checks.
    if (static_cast<std::size_t>(n) < needed)
      std::snprintf(tooFew, tooFewSize, "at least %zu matches are needed; got %d", needed, n);
  } else {
    call.data = readMatrix(gateway, 2, "points", -1, lenient ? 0 : 1);
    n = static_cast<int>(gateway.rows(2));
    d = static_cast<int>(gateway.columns(2));
    if (d < 2) gateway.fail("badSize", "points (input 2) must have at least 2 columns; got %d.", d);
    dim = d - 1;
    if (kind == Kind::Subspace) dim = gateway.readIntScalar(3, "dim", 1, d - 1);
    if (n < dim + 1 && !lenient)
      gateway.fail("tooFewPoints", "points (input 2) must hold at least %d points; got %d.",
                   dim + 1, n);
    if (n < dim + 1 && kind == Kind::Hyperplane)
      std::snprintf(tooFew, tooFewSize,
                    "points must hold at least %d points, one per row (n >= d = %d, its columns); "
                    "got %d",
                    d, d, n);
    else if (n < dim + 1)
      std::snprintf(tooFew, tooFewSize, "points must hold at least %d points (dim + 1); got %d",
                    dim + 1, n);
  }
  // Read last: the one option that allocates.
  options.matchScores = reader.values("MatchScores", static_cast<std::size_t>(n));
}

// The hyperplane models' coefficients [normal; -offset].
void setCoefficients(mxArray* models, std::size_t index, const robustfit::HyperplaneEstimate& e) {
  const std::size_t d = e.normal.size();
  mxArray* c = mxCreateDoubleMatrix(static_cast<mwSize>(d + 1), 1, mxREAL);
  double* out = realData(c);
  std::copy(e.normal.begin(), e.normal.end(), out);
  out[d] = -e.offset;
  mxSetField(models, static_cast<mwIndex>(index), "coefficients", c);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const Gateway gateway("robustEstimate_mex", nlhs, nrhs, prhs);
  char name[32];
  if (nrhs == 1 && readText(prhs[0], name, sizeof name) && std::strcmp(name, "defaults") == 0) {
    gateway.requireOutputCountAtMost(1);
    plhs[0] = defaultsStruct();
    return;
  }
  // The estimator functions name themselves first; their arguments follow.
  const Caller* caller =
      nrhs >= 1 && readText(prhs[0], name, sizeof name) ? callerFromName(name) : nullptr;
  Call call;
  mxArray* firstCopy = nullptr;
  mxArray* secondCopy = nullptr;
  if (caller) {
    if (nrhs < 2 + caller->positional)
      gateway.fail("wrongInputCount", "%s takes at least %d inputs for %s; got %d.",
                   "robustEstimate_mex", 2 + caller->positional, caller->name, nrhs);
    gateway.requireOutputCountAtMost(caller->kind == Kind::Multiple ? 3 : 4);
    const int wanted = gateway.readIntScalar(2, "nargout", 0, INT_MAX);
    readFunctionCall(*caller, nrhs, prhs, wanted, call, firstCopy, secondCopy);
  } else {
    gateway.requireInputCount(4);
    gateway.requireOutputCountAtMost(4);
    readGatewayCall(gateway, prhs, call);
  }
  const Kind kind = call.kind;
  const Kind modelKind = call.modelKind;
  const double* data = call.data;
  const double* second = call.second;
  const int n = call.n, d = call.d, dim = call.dim;
  const bool lenient = call.lenient;
  EstimatorOptions& options = call.options;
  robustfit::MultipleOptions& multiple = call.multiple;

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
    if (call.scores) {
      options.matchScores.resize(static_cast<std::size_t>(n));
      for (std::size_t i = 0; i < options.matchScores.size(); ++i)
        options.matchScores[i] = valueAt(call.scores, i);
    }
    if (kind == Kind::Multiple) multiple.estimator = std::move(options);
    if (call.tooFew[0]) {
      status = STATUS_TOO_FEW_POINTS;
      message = call.tooFew;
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
    options.progress = nullptr;
    multiple.estimator.progress = nullptr;
    hyperplane = {};
    subspace = {};
    twoViewResult = {};
    several = {};
    reported = {};
    if (caller) {
      Message m;
      m.add("%s: %s.", caller->name, text);
      FunctionNotices(caller->name).fail(reason, m);
    }
    gateway.fail(reason, "%s.", text);
  }
  if (firstCopy) mxDestroyArray(firstCopy);
  if (secondCopy) mxDestroyArray(secondCopy);

  mxArray* out[4] = {nullptr, nullptr, nullptr, nullptr};
  switch (kind) {
    case Kind::Hyperplane:
      out[0] = modelArray(kind, 1, call.coefficients);
      setModel(out[0], 0, hyperplane);
      if (call.coefficients) setCoefficients(out[0], 0, hyperplane);
      out[1] = mask(hyperplane.inliers);
      out[2] = infoArray({hyperplane.info});
      break;
    case Kind::Subspace:
      out[0] = modelArray(kind, 1, false);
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
      const bool coefficients = call.coefficients && caller;
      out[0] = modelArray(modelKind, count, coefficients);
      std::vector<EstimateInfo> infos;
      for (std::size_t j = 0; j < count; ++j) {
        if (modelKind == Kind::Hyperplane) {
          setModel(out[0], j, several.hyperplanes[j]);
          if (coefficients) setCoefficients(out[0], j, several.hyperplanes[j]);
        } else if (modelKind == Kind::Subspace) {
          setModel(out[0], j, several.subspaces[j]);
        } else {
          setModel(out[0], j, modelKind, several.twoViews[j]);
        }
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
