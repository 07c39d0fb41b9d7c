// The exception the estimators (robustfit/estimators.h) throw when the data
// hold no model they accept: a failure of the data, not of the call, which a
// caller may expect and handle (bad arguments throw std::invalid_argument).
#pragma once

#include <stdexcept>
#include <string>

namespace robustfit {

// what(): why no model was found, in words (no model stands out from chance,
// the one that does is degenerate, or every subset drawn was degenerate, as
// when all points are equal or on one line). reason(): a short name, a
// string with static storage: "noModel". The MATLAB/Octave functions raise
// it as <function>:noModel, and the Python module as robustfit.EstimationError
// with reason "noModel"; both keep this message.
class EstimationError : public std::runtime_error {
 public:
  EstimationError(const char* reason, const std::string& message)
      : std::runtime_error(message), reason_(reason) {}
  const char* reason() const noexcept { return reason_; }

 private:
  const char* reason_;
};

}  // namespace robustfit
