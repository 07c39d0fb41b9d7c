// robustfit._core: the pybind11 extension under the Python package robustfit.
//
// It converts NumPy arrays to the core's column-major layout, takes every size
// from the arrays' shapes, translates 0-based point indices to the core's
// 1-based point numbers and back, runs the core with the GIL released and
// hands the results back as arrays. The Python wrappers in robustfit/ check
// the user's arguments first, with messages naming them; the checks here only
// keep a direct caller of this private module from handing the core
// inconsistent sizes. std::invalid_argument from the core becomes ValueError
// (pybind11's own translation), std::bad_alloc MemoryError, and
// robustfit::EstimationError robustfit.EstimationError, a RuntimeError whose
// `reason` is "noModel" (every failure of the data, as the MATLAB functions
// raise it) and whose message says why. An estimate that the core returns
// without a model (with returnFailures) comes back with None for the model
// and the mask, and its info.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/matrix.h"
#include "robustfit/robustfit.h"

namespace py = pybind11;

namespace {

// Arrays as the core reads them: column-major doubles, converted (copied)
// only when the caller's array is not already so.
using FortranArray = py::array_t<double, py::array::f_style | py::array::forcecast>;
using ContiguousArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
// 0-based point indices.
using IndexArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// Set when the module is imported; the Python class raised for EstimationError.
PyObject* estimationErrorType = nullptr;

// Narrows a NumPy extent to the int the core takes. A size such as 2147483648 throws instead of
// wrapping to a negative count.
int checkedInt(py::ssize_t value, const char* what) {
  if (value < 0 || value > INT_MAX)
    throw std::invalid_argument(std::string(what) + " must lie in 0 ... 2147483647");
  return static_cast<int>(value);
}

// A thread count for the core: 0 (automatic) or a positive count. The core
// takes a negative count for 0; refused here, as the estimators refuse it.
int threadsOf(int numThreads) {
  if (numThreads < 0) throw std::invalid_argument("num_threads must be at least 0");
  return numThreads;
}

// Takes the untyped py::array, so it serves the double and the index arrays alike. Call it before
// reading shape(i), since a 1-D array has no shape(1).
void requireDims(const py::array& array, py::ssize_t dims, const char* name) {
  if (array.ndim() != dims)
    throw std::invalid_argument(std::string(name) + " must be a " + std::to_string(dims) +
                                "-D array; got " + std::to_string(array.ndim()) + " dimensions");
}

// Progress and report lines go to Python's sys.stdout (a redirected or
// captured stdout receives them as print() output would), with the GIL taken
// back for the write. A failing write drops the line: it is progress text and
// must not unwind through the core.
void writeToStdout(const std::string& line) {
  // Declared before any Python object in this function, so it is destroyed after them: dropping
  // the last reference to `out` also needs the GIL.
  py::gil_scoped_acquire gil;
  // pybind11 has already moved the Python error into the C++ exception by the time it is caught,
  // so swallowing it leaves no error pending in the interpreter.
  try {
    py::object out = py::module_::import("sys").attr("stdout");
    // sys.stdout may be None, for instance in an interpreter without a console; the line is then
    // dropped.
    if (out.is_none()) return;
    out.attr("write")(line);
    // Without the flush a buffered stdout could hold progress lines back until long after the step
    // they describe.
    out.attr("flush")();
  } catch (py::error_already_set&) {
  }
}

// Copies the values, so the array owns its memory and outlives the result struct it came from.
// Like the other array builders here, it creates a Python object and must run with the GIL held.
py::array_t<double> vectorArray(const std::vector<double>& values) {
  py::array_t<double> out(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

// rows × columns, from column-major values starting at `values`; the array
// is C-ordered, as NumPy users expect by default.
py::array_t<double> matrixArray(const double* values, py::ssize_t rows, py::ssize_t columns) {
  py::array_t<double> out({rows, columns});
  double* data = out.mutable_data();
  // Transposes the storage while keeping each entry's place. For 3 × 2 values, entry (2, 0) is
  // read from values[2] and written to data[4].
  for (py::ssize_t i = 0; i < rows; ++i)
    for (py::ssize_t j = 0; j < columns; ++j) data[i * columns + j] = values[i + j * rows];
  return out;
}

py::array_t<bool> maskArray(const std::vector<unsigned char>& inliers) {
  py::array_t<bool> out(static_cast<py::ssize_t>(inliers.size()));
  bool* data = out.mutable_data();
  // Any nonzero byte becomes true, so the mask does not depend on the core storing exactly 1.
  for (std::size_t i = 0; i < inliers.size(); ++i) data[i] = inliers[i] != 0;
  return out;
}

// 1-based point numbers (doubles) as 0-based indices.
py::array_t<py::ssize_t> indexArray(const double* numbers, std::size_t count) {
  py::array_t<py::ssize_t> out(static_cast<py::ssize_t>(count));
  py::ssize_t* data = out.mutable_data();
  // The cast truncates toward zero before 1 is taken off, as the core reads point numbers: 3.0
  // gives index 2.
  for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<py::ssize_t>(numbers[i]) - 1;
  return out;
}

py::dict infoDict(const robustfit::EstimateInfo& info) {
  py::dict out;
  out["scale"] = info.noiseScale;
  out["bandwidth"] = info.bandwidth;
  out["threshold"] = info.threshold;
  out["score"] = info.score;
  out["inlier_fraction"] = info.inlierFraction;
  out["n_trials"] = info.trials;
  out["n_refinements"] = info.refinements;
  out["n_polish_iterations"] = info.polishIterations;
  out["n_inliers"] = info.inlierCount;
  out["test"] = std::string(info.test ? info.test : "");
  out["test_value"] = info.testValue;
  out["model_found"] = info.modelFound;
  out["failure"] = info.failure;
  return out;
}

// The estimator options with the progress sink set for `verbose`; a copy, so
// that the call reads nothing of a Python object while the GIL is released.
robustfit::EstimatorOptions withProgress(const robustfit::EstimatorOptions& options,
                                         bool verbose) {
  robustfit::EstimatorOptions copy = options;
  // Overwrites whatever sink the copied options held: an empty ReportSink when not verbose, so the
  // `verbose` argument alone decides whether lines are written.
  copy.progress = verbose ? robustfit::ReportSink(writeToStdout) : robustfit::ReportSink();
  return copy;
}

// points (n × d) as the estimators take them.
struct Points {
  // Borrowed from the NumPy array, not owned: the FortranArray it came from must stay alive until
  // the core returns. Coordinate j of point i is data[i + j·n].
  const double* data;
  int n, d;
};

// Their finiteness is the core's to check (std::invalid_argument).
Points pointsOf(const FortranArray& points, const char* name) {
  requireDims(points, 2, name);
  return {points.data(), checkedInt(points.shape(0), "the number of points"),
          checkedInt(points.shape(1), "the number of coordinates")};
}

py::tuple fitHyperplane(const FortranArray& points, const robustfit::EstimatorOptions& options,
                        bool verbose) {
  const Points p = pointsOf(points, "points");
  const robustfit::EstimatorOptions run = withProgress(options, verbose);
  robustfit::HyperplaneEstimate r;
  {
    py::gil_scoped_release release;
    r = robustfit::fitHyperplaneRobust(p.data, p.n, p.d, run);
  }
  if (!r.info.modelFound)
    return py::make_tuple(py::none(), py::none(), py::none(), infoDict(r.info));
  return py::make_tuple(vectorArray(r.normal), r.offset, maskArray(r.inliers), infoDict(r.info));
}

py::tuple fitSubspace(const FortranArray& points, int dim,
                      const robustfit::EstimatorOptions& options, bool verbose) {
  const Points p = pointsOf(points, "points");
  if (dim < 1 || dim >= p.d) throw std::invalid_argument("dim must lie in 1 ... d - 1");
  const robustfit::EstimatorOptions run = withProgress(options, verbose);
  robustfit::SubspaceEstimate r;
  {
    py::gil_scoped_release release;
    r = robustfit::fitSubspaceRobust(p.data, p.n, p.d, dim, run);
  }
  if (!r.info.modelFound)
    return py::make_tuple(py::none(), py::none(), py::none(), py::none(), infoDict(r.info));
  return py::make_tuple(matrixArray(r.basis.data(), p.d, dim),
                        matrixArray(r.normals.data(), p.d, p.d - dim), vectorArray(r.point),
                        maskArray(r.inliers), infoDict(r.info));
}

py::tuple estimateTwoView(bool homography, const FortranArray& x1, const FortranArray& x2,
                          const robustfit::EstimatorOptions& options, bool verbose) {
  const Points a = pointsOf(x1, "x1"), b = pointsOf(x2, "x2");
  if (a.d != 2 || b.d != 2 || a.n != b.n)
    throw std::invalid_argument("x1 and x2 must both be n x 2");
  const robustfit::EstimatorOptions run = withProgress(options, verbose);
  robustfit::TwoViewEstimate r;
  {
    py::gil_scoped_release release;
    r = homography ? robustfit::estimateHomographyRobust(a.data, b.data, a.n, run)
                   : robustfit::estimateFundamentalRobust(a.data, b.data, a.n, run);
  }
  if (!r.info.modelFound) return py::make_tuple(py::none(), py::none(), infoDict(r.info));
  return py::make_tuple(matrixArray(r.matrix.data(), 3, 3), maskArray(r.inliers),
                        infoDict(r.info));
}

// Structures of `kind` ("hyperplane", "subspace", "homography" or
// "fundamental"); each model comes back as the tuple of its single
// estimator's model fields.
py::tuple fitMultiple(const std::string& kind, const FortranArray& data,
                      const robustfit::MultipleOptions& options, bool verbose) {
  const Points p = pointsOf(data, "data");
  robustfit::ModelKind modelKind;
  if (kind == "hyperplane")
    modelKind = robustfit::ModelKind::Hyperplane;
  else if (kind == "subspace")
    modelKind = robustfit::ModelKind::Subspace;
  else if (kind == "homography")
    modelKind = robustfit::ModelKind::Homography;
  else if (kind == "fundamental")
    modelKind = robustfit::ModelKind::Fundamental;
  else
    throw std::invalid_argument("unknown kind " + kind);
  robustfit::MultipleOptions run = options;
  run.estimator = withProgress(options.estimator, verbose);
  robustfit::MultipleEstimate r;
  {
    py::gil_scoped_release release;
    r = robustfit::fitMultipleRobust(modelKind, p.data, p.n, p.d, run);
  }
  const py::ssize_t d = p.d;
  py::list models, info;
  for (const robustfit::HyperplaneEstimate& e : r.hyperplanes)
    models.append(py::make_tuple(vectorArray(e.normal), e.offset));
  for (const robustfit::SubspaceEstimate& e : r.subspaces) {
    const auto dim = static_cast<py::ssize_t>(e.basis.size()) / d;
    models.append(py::make_tuple(matrixArray(e.basis.data(), d, dim),
                                 matrixArray(e.normals.data(), d, d - dim),
                                 vectorArray(e.point)));
  }
  for (const robustfit::TwoViewEstimate& e : r.twoViews)
    models.append(py::make_tuple(matrixArray(e.matrix.data(), 3, 3)));
  for (std::size_t j = 0; j < r.count(); ++j) info.append(infoDict(r.info(j)));
  // 0 for outliers and j for structure j become -1 and j - 1.
  py::array_t<py::ssize_t> labels(static_cast<py::ssize_t>(r.labels.size()));
  py::ssize_t* out = labels.mutable_data();
  for (std::size_t i = 0; i < r.labels.size(); ++i) out[i] = r.labels[i] - 1;
  return py::make_tuple(models, labels, info);
}

// The carriers (m × columns) and, when given, their covariances (m × m ×
// carriers, column-major: block c is the covariance of carrier c) as a
// CarrierSet of `columns / f` points.
robustfit::CarrierSet carriersOf(const FortranArray& carriers, int carriersPerPoint,
                                 const py::object& covariances, FortranArray& covarianceArray) {
  requireDims(carriers, 2, "carriers");
  // Must precede the division that gives pointCount, which a zero would break.
  if (carriersPerPoint < 1) throw std::invalid_argument("carriers_per_point must be at least 1");
  robustfit::CarrierSet data;
  data.carriers = carriers.data();
  data.carrierDim = checkedInt(carriers.shape(0), "the carrier length");
  data.carriersPerPoint = carriersPerPoint;
  // Integer division, so trailing carriers that do not fill a point are left out: 7 columns with f
  // = 2 give 3 points, and the seventh column belongs to none.
  data.pointCount = checkedInt(carriers.shape(1), "the number of carriers") / carriersPerPoint;
  if (!covariances.is_none()) {
    // The conversion may create a new array. It is stored in the caller's variable because `data`
    // keeps a bare pointer into it; a local here would be destroyed on return and leave that
    // pointer dangling.
    covarianceArray = FortranArray::ensure(covariances);
    if (!covarianceArray) throw py::error_already_set();
    requireDims(covarianceArray, 3, "carrier_covariances");
    // The third extent may be larger than needed, since trailing carriers can be left out above: 7
    // columns with f = 2 need 6 blocks, and an array with 7 passes too.
    if (covarianceArray.shape(0) != data.carrierDim || covarianceArray.shape(1) != data.carrierDim ||
        covarianceArray.shape(2) < data.carrierCount())
      throw std::invalid_argument("carrier_covariances must be m x m x (n*f)");
    // The pointer and the flag are set together, after the shape checks, so the flag is raised
    // here only for an array of fitting shape.
    data.carrierCovariances = covarianceArray.data();
    data.useCovariances = true;
  }
  return data;
}

// 0-based indices as the core's 1-based point numbers, stored as doubles.
// An index outside 0 ... n - 1 gives a number the core rejects.
std::vector<double> pointNumbers(const IndexArray& indices) {
  std::vector<double> numbers(static_cast<std::size_t>(indices.size()));
  const std::int64_t* data = indices.data();
  // Converted to double before 1 is added, so even the largest int64 cannot overflow. Index −1
  // becomes 0 and index n becomes n + 1, both outside 1 … n.
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<double>(data[i]) + 1.0;
  return numbers;
}

// Elemental subsets, D × h: subset t is row t of the C-ordered array, so
// its point numbers lie at t·h ... as the core reads them.
struct Subsets {
  // A copy in C++ memory, so the core can read it while the GIL is released, whatever happens to
  // the caller's index array.
  std::vector<double> numbers;
  int count, size;
};

// IndexArray is C-contiguous, so a transposed or strided input has already been copied into row
// order. With D = 2 and h = 3, the second subset starts at numbers[3].
Subsets subsetsOf(const IndexArray& subsets) {
  requireDims(subsets, 2, "subsets");
  return {pointNumbers(subsets), checkedInt(subsets.shape(0), "the number of subsets"),
          checkedInt(subsets.shape(1), "the subset size")};
}

// Guards arrays that reach the core as a bare pointer, where a short one would be read past its
// end. It compares the total size, not the shape, so 1 × k passes like k; a negative length
// matches nothing and is refused.
void requireLength(const ContiguousArray& values, int length, const char* name) {
  if (values.size() != length)
    throw std::invalid_argument(std::string(name) + " must hold " + std::to_string(length) +
                                " values");
}

// The range test relies on the enumerators being consecutive from Epanechnikov to Tukey. A kernel
// added after Tukey needs this bound and the message changed. Both the direct functions and the
// EstimatorOptions property go through here.
robustfit::KernelType kernelOf(int kernel) {
  if (kernel < robustfit::Epanechnikov || kernel > robustfit::Tukey)
    throw std::invalid_argument("kernel must be 0, 1 or 2");
  return static_cast<robustfit::KernelType>(kernel);
}

// (accepted, theta, alpha, score, inlier indices, best subset); only
// `accepted` is meaningful when it is false.
py::tuple robustFit(const FortranArray& carriers, int constraintCount, const IndexArray& subsets,
                    const py::object& covariances, const ContiguousArray& bandwidths, int kernel,
                    int carriersPerPoint, bool skipCentering, bool refine, bool verbose,
                    int numThreads) {
  // Must live as long as `data`, which points into it when covariances are given; when they are
  // None it stays unused.
  FortranArray covarianceArray;
  const robustfit::CarrierSet data = carriersOf(carriers, carriersPerPoint, covariances,
                                                covarianceArray);
  const Subsets s = subsetsOf(subsets);
  // The number of constraints comes as an argument here, not from a shape, so this is where it is
  // tied to the bandwidths. Its relation to m is left to the core.
  requireLength(bandwidths, constraintCount, "bandwidths");
  robustfit::FitOptions options;
  options.kernel = kernelOf(kernel);
  options.skipCentering = skipCentering;
  options.refineHypotheses = refine;
  options.numThreads = threadsOf(numThreads);
  // Safe to hand over although the core runs without the GIL, because writeToStdout takes it back
  // for each line.
  if (verbose) options.report = writeToStdout;
  robustfit::FitResult r;
  {
    py::gil_scoped_release release;
    // The subset size goes before the count. Both are int, so swapping them would still compile
    // and make the core cut the numbers into wrong subsets.
    r = robustfit::fitFromSubsets(data, constraintCount, s.numbers.data(), s.size, s.count,
                                  bandwidths.data(), options);
  }
  // Six entries here as in the accepted case, so a caller can unpack the tuple before looking at
  // the first.
  if (!r.accepted) return py::make_tuple(false, py::none(), py::none(), py::none(), py::none(),
                                         py::none());
  return py::make_tuple(true, matrixArray(r.theta.data(), data.carrierDim, constraintCount),
                        vectorArray(r.alpha), r.score,
                        indexArray(r.inlierIndices.data(), r.inlierIndices.size()),
                        indexArray(r.bestSubset.data(), r.bestSubset.size()));
}

py::array_t<py::ssize_t> separateInliers(const FortranArray& carriers, const FortranArray& theta,
                                         const ContiguousArray& alpha,
                                         const ContiguousArray& bandwidths, int kernel,
                                         int carriersPerPoint, const py::object& covariances,
                                         int numThreads) {
  requireDims(theta, 2, "theta");
  FortranArray covarianceArray;
  robustfit::CarrierSet data = carriersOf(carriers, carriersPerPoint, covariances,
                                          covarianceArray);
  // k is read off theta's columns; alpha and bandwidths must then match it, since the core is
  // given one k for all three.
  const int k = checkedInt(theta.shape(1), "the number of constraints");
  // With no points the row counts may differ, so an empty carrier array of any height is accepted;
  // with points a mismatch would make the core stride through the carriers wrongly.
  if (data.pointCount > 0 && theta.shape(0) != data.carrierDim)
    throw std::invalid_argument("theta must have as many rows as carriers");
  // Takes m from theta, so that the empty case still hands the core a length that fits theta. When
  // there are points the two are already equal and nothing changes.
  data.carrierDim = checkedInt(theta.shape(0), "the carrier length");
  requireLength(alpha, k, "alpha");
  requireLength(bandwidths, k, "bandwidths");
  const robustfit::KernelType kernelType = kernelOf(kernel);
  const int threads = threadsOf(numThreads);
  std::vector<double> inliers;
  {
    py::gil_scoped_release release;
    // This overload returns the inliers as a vector, so no buffer of n places has to be set up and
    // cut down here.
    inliers = robustfit::separateInliers(data, theta.data(), k, alpha.data(), bandwidths.data(),
                                         kernelType, threads);
  }
  return indexArray(inliers.data(), inliers.size());
}

py::array_t<double> inlierRatio(const FortranArray& carriers, int constraintCount,
                                const IndexArray& subsets, int carriersPerPoint,
                                const py::object& covariances, bool skipCentering,
                                double scoreOffset, int numThreads) {
  FortranArray covarianceArray;
  const robustfit::CarrierSet data = carriersOf(carriers, carriersPerPoint, covariances,
                                                covarianceArray);
  const Subsets s = subsetsOf(subsets);
  // Checked before the score array is allocated, so a negative count fails without that work.
  const int threads = threadsOf(numThreads);
  // The core writes D × 40 column-major: the transpose of a C-ordered array.
  py::array_t<double, py::array::f_style> scores({static_cast<py::ssize_t>(s.count),
                                                  static_cast<py::ssize_t>(robustfit::FRACTION_COUNT)});
  // The core writes straight into the NumPy buffer, with no copy afterwards. The pointer is
  // fetched while the GIL is held, and `scores` keeps the memory alive. With D = 3, the entry for
  // subset 1 and fraction 2 is out[7].
  double* out = scores.mutable_data();
  {
    py::gil_scoped_release release;
    robustfit::scoreFractions(data, constraintCount, s.numbers.data(), s.size, s.count,
                              skipCentering, scoreOffset, out, threads);
  }
  return scores;
}

py::tuple bandFromRatio(const FortranArray& carriers, int constraintCount, double inlierFraction,
                        const IndexArray& subset, int carriersPerPoint,
                        const py::object& covariances, bool skipCentering) {
  FortranArray covarianceArray;
  const robustfit::CarrierSet data = carriersOf(carriers, carriersPerPoint, covariances,
                                                covarianceArray);
  // One subset, so a flat list of indices, unlike the D × h array of the other functions.
  requireDims(subset, 1, "subset");
  const int h = checkedInt(subset.shape(0), "the subset size");
  const std::vector<double> numbers = pointNumbers(subset);
  // Needed before theta is allocated: a negative count cast to std::size_t would ask for an
  // enormous vector.
  if (constraintCount < 1 || constraintCount > data.carrierDim)
    throw std::invalid_argument("constraint_count must lie in 1 ... m");
  // Must come before fractionCount, whose cast to int is undefined for NaN or a product beyond
  // int. Values slightly above 1 pass as long as ⌊n·φ⌋ ≤ n: with n = 10, 1.05 gives 10.5 and still
  // covers 10 points.
  if (!robustfit::fractionFits(data.pointCount, inlierFraction))
    throw std::invalid_argument("inlier_fraction must lie in [0, 1]");
  // Sized by the same function the core uses, because inliersForFraction writes that many entries
  // without being told the length: n = 100 and φ = 0.29 give 28.
  std::vector<double> indices(static_cast<std::size_t>(
      robustfit::fractionCount(data.pointCount, inlierFraction)));
  // Multiplied as std::size_t, since m·k can exceed int: 50000 × 50000 is 2.5e9.
  std::vector<double> theta(static_cast<std::size_t>(data.carrierDim) *
                            static_cast<std::size_t>(constraintCount));
  {
    py::gil_scoped_release release;
    robustfit::inliersForFraction(data, constraintCount, numbers.data(), h, skipCentering,
                                  inlierFraction, indices.data(), theta.data());
  }
  // The indices come in order of increasing residual, not of increasing index.
  return py::make_tuple(indexArray(indices.data(), indices.size()),
                        matrixArray(theta.data(), data.carrierDim, constraintCount));
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The compiled core of robustfit; use the functions of the robustfit package.";

  estimationErrorType = PyErr_NewExceptionWithDoc(
      "robustfit.EstimationError",
      "The data hold no model. The attribute `reason` is 'noModel' for the estimators (the "
      "message says why: every subset drawn was degenerate, no hypothesis could be scored, "
      "...) and 'noHypothesisAccepted' for robust_fit when no hypothesis was accepted.",
      PyExc_RuntimeError, nullptr);
  if (!estimationErrorType) throw py::error_already_set();
  m.add_object("EstimationError", py::handle(estimationErrorType));
  py::register_local_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const robustfit::EstimationError& e) {
      py::object error = py::handle(estimationErrorType)(std::string(e.what()) + ".");
      error.attr("reason") = "noModel";
      PyErr_SetObject(estimationErrorType, error.ptr());
    }
  });

  // Default-constructed, the options structs hold the core's defaults, which
  // the Python signatures take.
  py::class_<robustfit::EstimatorOptions>(
      m, "EstimatorOptions",
      "The estimators' options, as the core takes them; new, they hold its defaults.")
      .def(py::init<>())
      .def_readwrite("noise_sigma", &robustfit::EstimatorOptions::noiseSigma)
      .def_readwrite("bandwidth", &robustfit::EstimatorOptions::bandwidth)
      .def_readwrite("max_distance", &robustfit::EstimatorOptions::maxDistance)
      .def_property(
          "match_scores",
          [](const robustfit::EstimatorOptions& o) { return vectorArray(o.matchScores); },
          [](robustfit::EstimatorOptions& o, const ContiguousArray& scores) {
            requireDims(scores, 1, "match_scores");
            o.matchScores.assign(scores.data(), scores.data() + scores.size());
          })
      .def_readwrite("return_failures", &robustfit::EstimatorOptions::returnFailures)
      .def_property(
          "kernel", [](const robustfit::EstimatorOptions& o) { return static_cast<int>(o.kernel); },
          [](robustfit::EstimatorOptions& o, int kernel) { o.kernel = kernelOf(kernel); })
      .def_readwrite("max_trials", &robustfit::EstimatorOptions::maxTrials)
      .def_readwrite("confidence", &robustfit::EstimatorOptions::confidence)
      .def_readwrite("refine", &robustfit::EstimatorOptions::refine)
      .def_readwrite("polish", &robustfit::EstimatorOptions::polish)
      .def_readwrite("seed", &robustfit::EstimatorOptions::seed)
      .def_readwrite("num_threads", &robustfit::EstimatorOptions::numThreads);

  py::class_<robustfit::MultipleOptions>(
      m, "MultipleOptions",
      "fit_multiple's options, as the core takes them; new, they hold its defaults.")
      .def(py::init<>())
      .def_readwrite("estimator", &robustfit::MultipleOptions::estimator)
      .def_readwrite("max_models", &robustfit::MultipleOptions::maxModels)
      .def_readwrite("min_inliers", &robustfit::MultipleOptions::minInliers)
      .def_readwrite("subspace_dim", &robustfit::MultipleOptions::subspaceDim);

  const auto table = robustfit::fractionTable();
  m.attr("FRACTIONS") = vectorArray(std::vector<double>(table.begin(), table.end()));

  // For tests: the helper threads kept between calls, stopped and joined.
  m.def("release_threads", &robustfit::releaseThreads, py::call_guard<py::gil_scoped_release>());
  m.def("fraction_fits", &robustfit::fractionFits, py::arg("n"), py::arg("inlier_fraction"));
  m.def("largest_fraction", &robustfit::largestFraction, py::arg("n"));
  m.attr("PINV_WORK_FACTOR") = robustfit::PINV_WORK_FACTOR;

  m.def("fit_hyperplane", &fitHyperplane, py::arg("points"), py::arg("options"),
        py::arg("verbose"));
  m.def("fit_subspace", &fitSubspace, py::arg("points"), py::arg("dim"), py::arg("options"),
        py::arg("verbose"));
  m.def(
      "estimate_homography",
      [](const FortranArray& x1, const FortranArray& x2, const robustfit::EstimatorOptions& o,
         bool verbose) { return estimateTwoView(true, x1, x2, o, verbose); },
      py::arg("x1"), py::arg("x2"), py::arg("options"), py::arg("verbose"));
  m.def(
      "estimate_fundamental",
      [](const FortranArray& x1, const FortranArray& x2, const robustfit::EstimatorOptions& o,
         bool verbose) { return estimateTwoView(false, x1, x2, o, verbose); },
      py::arg("x1"), py::arg("x2"), py::arg("options"), py::arg("verbose"));
  m.def("fit_multiple", &fitMultiple, py::arg("kind"), py::arg("data"), py::arg("options"),
        py::arg("verbose"));
  m.def("robust_fit", &robustFit, py::arg("carriers"), py::arg("constraint_count"),
        py::arg("subsets"), py::arg("carrier_covariances"), py::arg("bandwidths"),
        py::arg("kernel"), py::arg("carriers_per_point"), py::arg("skip_centering"),
        py::arg("refine"), py::arg("verbose"), py::arg("num_threads"));
  m.def("separate_inliers", &separateInliers, py::arg("carriers"), py::arg("theta"),
        py::arg("alpha"), py::arg("bandwidths"), py::arg("kernel"), py::arg("carriers_per_point"),
        py::arg("carrier_covariances"), py::arg("num_threads"));
  m.def("inlier_ratio", &inlierRatio, py::arg("carriers"), py::arg("constraint_count"),
        py::arg("subsets"), py::arg("carriers_per_point"), py::arg("carrier_covariances"),
        py::arg("skip_centering"), py::arg("score_offset"), py::arg("num_threads"));
  m.def("band_from_ratio", &bandFromRatio, py::arg("carriers"), py::arg("constraint_count"),
        py::arg("inlier_fraction"), py::arg("subset"), py::arg("carriers_per_point"),
        py::arg("carrier_covariances"), py::arg("skip_centering"));
}
