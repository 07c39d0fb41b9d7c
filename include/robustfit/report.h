// Where the core's report lines go: the caller supplies the sink (a gateway
// prints through its host, a C++ caller may collect or drop them).
#pragma once

#include <functional>
#include <string>

namespace robustfit {

// Receives one complete report line, newline included. An empty sink drops it.
using ReportSink = std::function<void(const std::string& line)>;

}  // namespace robustfit
