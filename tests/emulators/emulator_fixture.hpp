// The fixture of a test in a real emulator: a directory of the test's own, an X server of its
// own and one emulator window on it. A test whose Xvfb or emulator is not installed is skipped.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emulators/x_display.hpp"
#include "support/temp_dir.hpp"

namespace emulators {

class EmulatorFixture : public ::testing::Test {
 protected:
  // Starts the emulator with the command; the test is skipped (IsSkipped()) where Xvfb or the
  // emulator is not installed.
  void open(const std::string& emulator, const Launch& launch) {
    try {
      server_ = std::make_unique<XServer>();
      window_ = std::make_unique<EmulatorWindow>(*server_, emulatorNamed(emulator), launch);
    } catch (const Unavailable& missing) {
      GTEST_SKIP() << missing.what();
    }
  }

  zelk::test::TempDir work_;
  std::unique_ptr<XServer> server_;
  std::unique_ptr<EmulatorWindow> window_;
};

}  // namespace emulators
