// Inside the library: the console's backend for a run without a terminal.
#pragma once

#include <memory>

#include "console/core/backend.hpp"

namespace zelk::detail {

// The report backend: no terminal, no keys, the printed jobs on standard output.
std::unique_ptr<Backend> makeReportBackend();

}  // namespace zelk::detail
