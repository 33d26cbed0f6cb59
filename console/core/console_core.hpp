// Inside the library: the one console implementation, over a backend and file channels.
#pragma once

#include <memory>

#include "console/core/backend.hpp"
#include "console/core/file_channels.hpp"
#include "console/core/steps.hpp"

namespace zelk::detail {

// The console over the given backend and channels, which it owns; the hook outlives it.
std::unique_ptr<Console> makeCoreConsole(std::unique_ptr<Backend> backend,
                                         std::unique_ptr<FileChannels> channels, StepHook& steps);

}  // namespace zelk::detail
