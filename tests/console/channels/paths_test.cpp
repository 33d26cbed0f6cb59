// The path rules that need no file system.
#include "console/channels/paths.hpp"

#include <gtest/gtest.h>

namespace zelk::detail {
namespace {

TEST(PathsTest, HostPathTurnsBackslashesIntoSlashes) {
  EXPECT_EQ(hostPath("\\"), "/");
  EXPECT_EQ(hostPath("HELPFILS\\INSTALL.HLP"), "HELPFILS/INSTALL.HLP");
  EXPECT_EQ(hostPath("\\KEY.SAD"), "/KEY.SAD");
  EXPECT_EQ(hostPath("a/b\\\\c"), "a/b//c");
}

}  // namespace
}  // namespace zelk::detail
