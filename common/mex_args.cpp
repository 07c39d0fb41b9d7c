// Argument checks of the MEX gateways.
#include "common/mex_args.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "common/matrix.h"
#include "common/mex_carriers.h"
#include "common/parallel.h"

extern "C" {
// The host calls this before it unloads the plug-in (clear mex, clear all,
// exit): the kept threads wait in the plug-in's code.
static void releaseKeptThreads(void) { robustfit::releaseThreads(); }
}

namespace robustfit {
namespace mex {

// On every call: a plug-in that was cleared but stayed mapped keeps its
// statics, while the host forgets the handler of the cleared one.
void releaseThreadsOnUnload() { mexAtExit(releaseKeptThreads); }

// NaN and the infinities are handled before the search for digits: their spelling by printf varies
// between platforms, and a NaN never equals itself, so the read-back test below could not accept
// it.
RealText::RealText(double value) {
  if (std::isnan(value)) {
    std::snprintf(text_, sizeof text_, "NaN");
  } else if (std::isinf(value)) {
    std::snprintf(text_, sizeof text_, "%s", value > 0 ? "Inf" : "-Inf");
  } else {
    // Seventeen significant digits are enough for a double to read back exactly, so the last pass
    // succeeds if no earlier one did. 0.1 stops at once with "0.1", while 1.0000000000000004
    // prints as 1 until the 17-digit pass.
    for (int digits = 6; digits <= 17; ++digits) {
      std::snprintf(text_, sizeof text_, "%.*g", digits, value);
      if (std::strtod(text_, nullptr) == value) break;
    }
  }
}

namespace {

// The identifier "<routine>:<reason>" and the formatted message of an error
// or a warning.
struct Notice {
  // Fixed arrays keep the reporting path off the heap and leave nothing for a destructor to free
  // when the host ends the call from inside its error function.
  char identifier[96];
  char message[512];
};

// The 0 tells the compiler that the arguments come as a va_list, so it can check only the format
// string here; the variadic callers have theirs checked in full.
ROBUSTFIT_PRINTF_LIKE(4, 0)
void compose(Notice& notice, const char* routine, const char* reason, const char* format,
             va_list args) {
  // Both calls are bounded and terminate their output, so an overlong identifier or message is cut
  // rather than written past its array.
  std::snprintf(notice.identifier, sizeof notice.identifier, "%s:%s", routine, reason);
  std::vsnprintf(notice.message, sizeof notice.message, format, args);
}

}  // namespace

// The checks below rely on this not returning: code after a failed condition assumes the condition
// held, and some functions end in a call to it without a return value.
void Gateway::fail(const char* reason, const char* format, ...) const {
  Notice notice;
  va_list args;
  va_start(args, format);
  compose(notice, routine_, reason, format, args);
  va_end(args);
  // The finished message goes in as the argument of "%s". As the format itself, a percent sign in
  // an exception text or a quoted input would be read as a conversion.
  mexErrMsgIdAndTxt(notice.identifier, "%s", notice.message);
  std::abort();  // not reached: the host ends the call
}

// Control normally comes back to the caller, but it may leave here as it does in fail(), so a
// caller should hold nothing that needs a destructor at this point.
void Gateway::warn(const char* reason, const char* format, ...) const {
  Notice notice;
  va_list args;
  va_start(args, format);
  compose(notice, routine_, reason, format, args);
  va_end(args);
  mexWarnMsgIdAndTxt(notice.identifier, "%s", notice.message);
}

// runCore uses this to keep the text of e.what() beyond the catch block, where the exception
// object ends. A null text becomes an empty message and a long one is cut to fit.
void Gateway::copyMessage(char* out, std::size_t size, const char* text) {
  std::snprintf(out, size, "%s", text ? text : "");
}

// Yields text such as "complex double 3x4". mxGetN multiplies all dimensions after the first, so a
// 2x3x4 array is shown as 2x12.
void Gateway::describe(const mxArray* array, char* out, std::size_t size) const {
  std::snprintf(out, size, "%s%s%s %zux%zu", mxIsComplex(array) ? "complex " : "",
                mxIsSparse(array) ? "sparse " : "", mxGetClassName(array), mxGetM(array),
                mxGetN(array));
}

// Call this before any check that takes an input number: input(), rows() and columns() index prhs_
// without a bounds test.
void Gateway::requireInputCount(int expected) const {
  if (nrhs_ != expected)
    fail("wrongInputCount", "%s takes %d inputs; got %d.", routine_, expected, nrhs_);
}

void Gateway::requireOutputCountAtMost(int most) const {
  if (nlhs_ > most)
    fail("wrongOutputCount", "%s returns at most %d outputs; %d were requested.", routine_, most,
         nlhs_);
}

const double* Gateway::requireRealDouble(int number, const char* name) const {
  const mxArray* array = input(number);
  // The callers index the data as one dense run of doubles. A sparse array stores only part of its
  // elements, and a complex one has imaginary parts that the callers would not expect.
  if (!mxIsDouble(array) || mxIsComplex(array) || mxIsSparse(array)) {
    char given[96];
    describe(array, given, sizeof given);
    fail("badType", "%s (input %d) must be a real, non-sparse double array; got a %s array.",
         name, number, given);
  }
  return realData(array);
}

// Only the total number of elements counts, not the shape, and surplus elements are accepted. With
// a count of 0 an empty array passes, so the returned pointer may be null.
const double* Gateway::requireElements(int number, const char* name, std::size_t count) const {
  const double* data = requireRealDouble(number, name);
  const std::size_t have = mxGetNumberOfElements(input(number));
  if (have < count)
    fail("badSize", "%s (input %d) must have at least %zu elements; got %zu.", name, number,
         count, have);
  return data;
}

double Gateway::readRealScalar(int number, const char* name, double lowest,
                               double highest) const {
  // Asking for one element rules out the null data of an empty array before [0] is read. A larger
  // array is accepted, and its first element is used.
  const double value = requireElements(number, name, 1)[0];
  if (!std::isfinite(value))
    fail("badValue", "%s (input %d) must be a finite number; got %s.", name, number,
         RealText(value).c_str());
  if (!(value >= lowest && value <= highest))
    fail("badValue", "%s (input %d) must lie in [%s, %s]; got %s.", name, number,
         RealText(lowest).c_str(), RealText(highest).c_str(), RealText(value).c_str());
  return value;
}

int Gateway::readIntScalar(int number, const char* name, int lowest, int highest) const {
  const double value = requireElements(number, name, 1)[0];
  if (!std::isfinite(value))
    fail("badValue", "%s (input %d) must be a finite number; got %s.", name, number,
         RealText(value).c_str());
  // Truncation comes before the range test, so with limits 1 ... 5 the value 5.9 passes as 5 and
  // 0.9 fails as 0.
  const double whole = std::trunc(value);
  // The comparison is made in double, before the cast: converting a value outside int's range,
  // such as 3e9, is undefined behaviour.
  if (!(whole >= lowest && whole <= highest))
    fail("badValue", "%s (input %d) must be an integer in %d ... %d after truncation; got %s.",
         name, number, lowest, highest, RealText(value).c_str());
  return static_cast<int>(whole);
}

bool Gateway::readFlag(int number, const char* name) const {
  const mxArray* array = input(number);
  // Logical arrays are taken first because the double test below would reject them. A sparse
  // logical falls through to that test and fails there.
  if (mxIsLogical(array) && !mxIsSparse(array)) {
    if (mxGetNumberOfElements(array) == 0)
      fail("badSize", "%s (input %d) must be a flag (a scalar); got an empty array.", name,
           number);
    return mxGetLogicals(array)[0];
  }
  if (!mxIsDouble(array) || mxIsComplex(array) || mxIsSparse(array)) {
    char given[96];
    describe(array, given, sizeof given);
    fail("badType", "%s (input %d) must be a real double or logical flag; got a %s array.",
         name, number, given);
  }
  if (mxGetNumberOfElements(array) == 0)
    fail("badSize", "%s (input %d) must be a flag (a scalar); got an empty array.", name,
         number);
  // Only the first element decides. Negative zero compares equal to 0.0 and therefore reads as
  // false.
  return realData(array)[0] != 0.0;
}

KernelType Gateway::readKernelName(int number, const char* name) const {
  const mxArray* array = input(number);
  KernelType kernel = Epanechnikov;
  char text[32] = {0};
  if (mxIsChar(array)) {
    const std::size_t length = mxGetNumberOfElements(array);
    // The strict comparison leaves room for the terminating null: up to 31 characters fit in the
    // 32 bytes.
    if (length < sizeof text) {
      mxGetString(array, text, static_cast<mwSize>(sizeof text));
      // Comparing lengths rejects text with an embedded null. 'Tukey' followed by a null and an
      // 'x' has 7 elements but a strlen of 5, and would otherwise match by its prefix.
      if (std::strlen(text) == length && kernelFromName(text, kernel)) return kernel;
    }
    // Show what was given, without control characters, cut at 24 characters.
    char shown[32] = {0};
    // For a longer text the buffer was never filled, so a fixed phrase stands in for it.
    const char* source = length < sizeof text ? text : "(a longer text)";
    std::size_t j = 0;
    // The index j stops at 24, so the zero-filled array keeps its terminator. Bytes above 126
    // become '?' whether char is signed or not.
    for (std::size_t i = 0; source[i] != '\0' && j + 1 < 25; ++i)
      shown[j++] = (source[i] >= 32 && source[i] < 127) ? source[i] : '?';
    fail("badKernel",
         "%s (input %d) must be one of 'Epanechnikov', 'Gaussian' or 'Tukey' (exact, "
         "case-sensitive); got '%s'.",
         name, number, shown);
  }
  char given[96];
  describe(array, given, sizeof given);
  fail("badKernel",
       "%s (input %d) must be one of 'Epanechnikov', 'Gaussian' or 'Tukey' as text; got a %s "
       "array.",
       name, number, given);
}

void Gateway::requirePointNumbers(int number, const char* name, const double* values,
                                  std::size_t count, int pointCount) const {
  for (std::size_t i = 0; i < count; ++i) {
    const double v = values[i];
    // The upper bound is exclusive and one higher because the values are truncated later: with 10
    // points, 10.9 passes as 10, while 11 and 0.9 fail. The negated form also rejects NaN, for
    // which both comparisons are false.
    if (!(v >= 1.0 && v < static_cast<double>(pointCount) + 1.0))
      fail("badIndex",
           "%s (input %d) element %zu must be a point number in 1 ... %d after truncation; "
           "got %s.",
           name, number, i + 1, pointCount, RealText(v).c_str());
  }
}

void Gateway::requireLapackSizes(int carrierDim, int constraintCount, int carriersPerPoint,
                                 int subsetSize) const {
  // digits leaves out the sign bit, so adding one gives the full width that the messages name.
  constexpr int bits = std::numeric_limits<LapackInt>::digits + 1;
  // The limits are divided down instead of multiplying the sizes up, so the test itself cannot
  // overflow. For a maximum of 2147483647 the widest size allowed is 429496729.
  constexpr long long widestAllowed = LAPACK_INT_MAX / 5;
  constexpr long long constraintsAllowed = LAPACK_INT_MAX / PINV_WORK_FACTOR;
  // Widened before multiplying: 100000 times 100000 is 10000000000, which an int cannot hold.
  const long long fh = static_cast<long long>(carriersPerPoint) * subsetSize;
  const long long widest = fh > carrierDim ? fh : carrierDim;
  if (widest > widestAllowed)
    fail("tooLarge",
         "carrierDim and carriersPerPoint*subsetSize must be at most %lld for LAPACK's %d-bit "
         "interface; got %d and %lld.",
         widestAllowed, bits, carrierDim, fh);
  if (static_cast<long long>(constraintCount) > constraintsAllowed)
    fail("tooLarge", "constraintCount must be at most %lld for LAPACK's %d-bit interface; got %d.",
         constraintsAllowed, bits, constraintCount);
}

CarrierSet readCarriers(const Gateway& gateway, int carriersInput, int carrierDim,
                        int carriersPerPoint) {
  CarrierSet data;
  data.carriers = gateway.requireRealDouble(carriersInput, "carriers");
  const std::size_t rows = gateway.rows(carriersInput), columns = gateway.columns(carriersInput);
  if (rows != static_cast<std::size_t>(carrierDim))
    gateway.fail("badSize", "carriers (input %d) must have carrierDim = %d rows; got %zu.",
                 carriersInput, carrierDim, rows);
  // carriersPerPoint must be at least 1 here. The division rounds down, so 7 columns at 2 per
  // point give 3 points and the last column is left out.
  const std::size_t points = columns / static_cast<std::size_t>(carriersPerPoint);
  if (points < 1)
    gateway.fail("badSize",
                 "carriers (input %d) must hold at least one point: carriersPerPoint = %d "
                 "columns or more; got %zu.",
                 carriersInput, carriersPerPoint, columns);
  // The product is at most columns, so it cannot wrap. Bounding it by INT_MAX also bounds points,
  // which makes the cast to int below lossless.
  if (points * static_cast<std::size_t>(carriersPerPoint) > static_cast<std::size_t>(INT_MAX))
    gateway.fail("tooLarge", "carriers (input %d) may have at most %d used columns; got %zu.",
                 carriersInput, INT_MAX, points * static_cast<std::size_t>(carriersPerPoint));
  data.carrierDim = carrierDim;
  data.carriersPerPoint = carriersPerPoint;
  data.pointCount = static_cast<int>(points);
  return data;
}

// Call this after readCarriers, since the required size comes from the dimensions stored in data.
// With m = 3 and 20 carrier columns, 9 * 20 = 180 values are needed.
void readCovariances(const Gateway& gateway, int covariancesInput, bool useCovariances,
                     CarrierSet& data) {
  // Unused covariances are never read, so any placeholder ([] usually) will do.
  data.useCovariances = useCovariances;
  if (!useCovariances) return;
  // Converted before squaring, so that m * m is computed in size_t and not in int.
  const auto m = static_cast<std::size_t>(data.carrierDim);
  std::size_t count = 0;
  if (!multiplyCount(m * m, static_cast<std::size_t>(data.carrierCount()), count))
    gateway.fail("tooLarge", "carrierCovariances (input %d) would need more than 2^64 values.",
                 covariancesInput);
  data.carrierCovariances = gateway.requireElements(covariancesInput, "carrierCovariances", count);
}

const double* readSubsets(const Gateway& gateway, int subsetsInput, int subsetSize,
                          int pointCount, int& subsetCount) {
  const double* numbers = gateway.requireRealDouble(subsetsInput, "hypotheses");
  const std::size_t columns = gateway.columns(subsetsInput);
  if (columns > static_cast<std::size_t>(INT_MAX))
    gateway.fail("tooLarge", "hypotheses (input %d) may have at most %d columns; got %zu.",
                 subsetsInput, INT_MAX, columns);
  std::size_t count = 0;
  // The size is worked out from the columns and subsetSize alone. A 3x4 array read with subsetSize
  // 4 needs 16 elements but has 12, so the next check fails; a 5x4 one passes, with 16 of its 20
  // read.
  if (!multiplyCount(columns, static_cast<std::size_t>(subsetSize), count))
    gateway.fail("tooLarge", "hypotheses (input %d) is too large.", subsetsInput);
  gateway.requireElements(subsetsInput, "hypotheses", count);
  // This must follow the element count check, because it reads count values without a bound of its
  // own. With zero columns it reads nothing.
  gateway.requirePointNumbers(subsetsInput, "hypotheses", numbers, count, pointCount);
  subsetCount = static_cast<int>(columns);
  // The pointer refers to the input array's own data, with the numbers still untruncated; whoever
  // uses them has to truncate.
  return numbers;
}

void warnSubsetShape(const Gateway& gateway, int subsetsInput, int subsetSize, int subsetCount) {
  const std::size_t rows = gateway.rows(subsetsInput);
  // An empty set of subsets has no shape worth a warning. As an example of the other case, a 100x3
  // array with subsetSize 3 is read as 3 subsets from its first 9 elements.
  if (subsetCount == 0 || rows == static_cast<std::size_t>(subsetSize)) return;
  const long long used = static_cast<long long>(subsetCount) * subsetSize;
  gateway.warn("subsetShape",
               "hypotheses (input %d) has %zu row%s but subsetSize is %d: its elements are read "
               "as %d-long columns, one subset per column of hypotheses, so %d subset%s from its "
               "first %lld elements. Pass the subsets as the columns of an h x D matrix "
               "(transpose subsets stored as rows).",
               subsetsInput, rows, rows == 1 ? "" : "s", subsetSize, subsetSize, subsetCount,
               subsetCount == 1 ? "" : "s", used);
}

namespace {

// The first point number that `subset` (h checked numbers) holds twice after
// truncation, or 0; `sorted` has room for h values.
int repeatedPoint(const double* subset, int subsetSize, int* sorted) {
  // Truncating before the comparison makes 3.2 and 3.9 count as the same point 3. The copy also
  // leaves the caller's input unsorted.
  for (int i = 0; i < subsetSize; ++i) sorted[i] = static_cast<int>(subset[i]);
  // Sorting puts equal numbers side by side, so the result is the smallest repeated one: 7, 2.5,
  // 7, 2 becomes 2, 2, 7, 7 and gives 2.
  std::sort(sorted, sorted + subsetSize);
  const int* twice = std::adjacent_find(sorted, sorted + subsetSize);
  // 0 can mean "none" because checked point numbers start at 1.
  return twice == sorted + subsetSize ? 0 : *twice;
}

}  // namespace

void warnRepeatedPoints(const Gateway& gateway, int subsetsInput, const char* name,
                        const double* numbers, int subsetSize, int subsetCount) {
  // A subset of one point cannot repeat any.
  if (subsetSize < 2 || subsetCount == 0) return;
  int first = -1, firstPoint = 0, count = 0;
  {
    // Small subsets are sorted on the stack; a larger one needs a buffer, and
    // without memory for it the warning is skipped (it changes no result).
    // The buffer is gone before the warning is raised: a warning the user
    // has turned into an error ends the call without running destructors.
    constexpr int STACK_SIZE = 64;
    int onStack[STACK_SIZE];
    std::vector<int> onHeap;
    int* sorted = onStack;
    if (subsetSize > STACK_SIZE) {
      try {
        // One buffer serves all subsets, as repeatedPoint overwrites it on each call.
        onHeap.resize(static_cast<std::size_t>(subsetSize));
      } catch (const std::bad_alloc&) {
        return;
      }
      sorted = onHeap.data();
    }
    for (int t = 0; t < subsetCount; ++t) {
      const int point =
          repeatedPoint(numbers + static_cast<std::size_t>(t) * subsetSize, subsetSize, sorted);
      if (point == 0) continue;
      // Every subset with a repeat is counted, but only the first one's index and point are kept
      // for the message.
      if (count++ == 0) {
        first = t;
        firstPoint = point;
      }
    }
  }
  if (count == 0) return;
  // Element numbers in the message are 1-based: for first = 2 and subsetSize = 4 the subset spans
  // elements 9 to 12.
  const long long start = static_cast<long long>(first) * subsetSize + 1;
  if (subsetCount == 1)
    gateway.warn("repeatedPoint",
                 "%s (input %d) names point %d more than once; the subset is used as given, "
                 "with fewer than subsetSize = %d distinct points.",
                 name, subsetsInput, firstPoint, subsetSize);
  else
    gateway.warn("repeatedPoint",
                 "%s (input %d) subset %d (elements %lld to %lld) names point %d more than once; "
                 "%d of the %d subsets %s a point and %s used as given, with fewer than "
                 "subsetSize = %d distinct points.",
                 name, subsetsInput, first + 1, start, start + subsetSize - 1, firstPoint, count,
                 subsetCount, count == 1 ? "repeats" : "repeat", count == 1 ? "is" : "are",
                 subsetSize);
}

bool multiplyCount(std::size_t count, std::size_t factor, std::size_t& product) {
  // Dividing the maximum detects overflow without causing it, and the zero test avoids a division
  // by zero. On false, product keeps its earlier value.
  if (factor != 0 && count > std::numeric_limits<std::size_t>::max() / factor) return false;
  product = count * factor;
  return true;
}

}  // namespace mex
}  // namespace robustfit
