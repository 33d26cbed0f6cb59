// The terminal's input as the terminal backend waits for it, read from pipes (one for the
// terminal, one for the wake-up) and from a pseudo-terminal.
#include "console/terminal/input_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "util/posix.hpp"

namespace zelk::detail {
namespace {

constexpr int kEscapeDelay = 30;

class InputReaderTest : public ::testing::Test {
 public:
  InputReaderTest(const InputReaderTest&) = delete;
  InputReaderTest& operator=(const InputReaderTest&) = delete;

 protected:
  InputReaderTest() {
    EXPECT_EQ(pipe2(terminal_, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(wake_, O_CLOEXEC | O_NONBLOCK), 0);
    reader_ = InputReader(terminal_[0], wake_[0], KeyDecoder(false, {}, kEscapeDelay));
  }
  ~InputReaderTest() override {
    for (int fd : {terminal_[0], terminal_[1], wake_[0], wake_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  void type(const std::string& bytes) { ASSERT_TRUE(util::writeAll(terminal_[1], bytes)); }

  std::vector<std::string> taken() {
    std::vector<std::string> keys;
    while (std::optional<TerminalInput> input = reader_.take()) keys.push_back(input->text);
    return keys;
  }

  int terminal_[2] = {-1, -1};
  int wake_[2] = {-1, -1};
  InputReader reader_{-1, -1, KeyDecoder(false)};
};

TEST_F(InputReaderTest, QueuesTheKeysThatCameAndRingsForSequencesThatAreNoKey) {
  type("1\x1b[A\x1b[99z2");
  EXPECT_FALSE(reader_.wait(-1));
  EXPECT_EQ(reader_.collect(false), 1);
  EXPECT_EQ(taken(), (std::vector<std::string>{"1", std::string("\0H", 2), "2"}));
  EXPECT_TRUE(reader_.empty());
  EXPECT_FALSE(reader_.lost());
}

TEST_F(InputReaderTest, InputRefusedRingsOnceForEachKeyAndQueuesNothing) {
  type("12\x1b[B");
  EXPECT_FALSE(reader_.wait(-1));
  EXPECT_EQ(reader_.collect(true), 3);
  EXPECT_TRUE(reader_.empty());
}

// A lone Escape is Escape once the escape delay has passed: a wait with no limit of its own
// ends at the decoder's deadline.
TEST_F(InputReaderTest, AWaitWithoutALimitEndsWhenALoneEscapeIsDue) {
  type("\x1b");
  EXPECT_FALSE(reader_.wait(-1));
  EXPECT_EQ(reader_.collect(false), 0);
  EXPECT_TRUE(reader_.empty());
  const long long before = util::monotonicMilliseconds();
  EXPECT_FALSE(reader_.wait(-1));
  EXPECT_GE(util::monotonicMilliseconds() - before, kEscapeDelay - 1);
  EXPECT_EQ(reader_.collect(false), 0);
  EXPECT_EQ(taken(), (std::vector<std::string>{"\x1b"}));
}

TEST_F(InputReaderTest, AWriteToTheWakeUpPipeEndsTheWaitAndIsReadWhole) {
  ASSERT_TRUE(util::writeAll(wake_[1], "www"));
  EXPECT_TRUE(reader_.wait(-1));
  EXPECT_EQ(reader_.collect(false), 0);
  EXPECT_FALSE(reader_.wait(0));
  EXPECT_TRUE(reader_.empty());
}

// What a terminal that has gone away still held is of no use: the run ends.
TEST_F(InputReaderTest, ATerminalThatGoesAwayIsLostAndNoLongerWaitedFor) {
  type("1");
  close(terminal_[1]);
  terminal_[1] = -1;
  EXPECT_FALSE(reader_.wait(-1));
  EXPECT_EQ(reader_.collect(false), 0);
  EXPECT_TRUE(reader_.lost());
  EXPECT_TRUE(reader_.empty());
  EXPECT_FALSE(reader_.wait(-1));  // returns at once
  EXPECT_EQ(reader_.collect(false), 0);
}

TEST_F(InputReaderTest, TheBytesReadAreHandedOutWhenAsked) {
  type("1\x1bP1$r2 q\x1b\\2");
  std::string heard;
  EXPECT_FALSE(reader_.wait(-1));
  EXPECT_EQ(reader_.collect(false, &heard), 0);
  EXPECT_EQ(heard, "1\x1bP1$r2 q\x1b\\2");
  EXPECT_EQ(taken(), (std::vector<std::string>{"1", "2"}));
}

// A pseudo-terminal, its slave side read as the program reads its terminal; in the modes a shell
// gives it (canonical), as a stop leaves them for a moment.
class PseudoTerminalReaderTest : public ::testing::Test {
 public:
  PseudoTerminalReaderTest(const PseudoTerminalReaderTest&) = delete;
  PseudoTerminalReaderTest& operator=(const PseudoTerminalReaderTest&) = delete;

 protected:
  PseudoTerminalReaderTest() {
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios modes{};
    EXPECT_EQ(tcgetattr(slave_, &modes), 0);
    modes.c_lflag |= ICANON;
    EXPECT_EQ(tcsetattr(slave_, TCSANOW, &modes), 0);
    reader_ = InputReader(slave_, -1, KeyDecoder(false, {}, kEscapeDelay));
  }
  ~PseudoTerminalReaderTest() override {
    for (int fd : {master_, slave_}) {
      if (fd >= 0) close(fd);
    }
  }

  int master_ = -1;
  int slave_ = -1;
  InputReader reader_{-1, -1, KeyDecoder(false)};
};

// Ctrl-D at the start of a line reads as nothing: the terminal is still there.
TEST_F(PseudoTerminalReaderTest, AReadOfNothingIsNoHangUpWhileTheTerminalIsThere) {
  ASSERT_TRUE(util::writeAll(master_, "\x04"));
  EXPECT_FALSE(reader_.wait(-1));
  EXPECT_EQ(reader_.collect(false), 0);
  EXPECT_FALSE(reader_.lost());
  ASSERT_TRUE(util::writeAll(master_, "7\n"));
  EXPECT_FALSE(reader_.wait(-1));
  EXPECT_EQ(reader_.collect(false), 0);
  ASSERT_FALSE(reader_.lost());
  EXPECT_EQ(reader_.take()->text, "7");
}

TEST_F(PseudoTerminalReaderTest, ATerminalWhoseOtherSideClosedIsLost) {
  close(master_);
  master_ = -1;
  EXPECT_FALSE(reader_.wait(-1));
  EXPECT_EQ(reader_.collect(false), 0);
  EXPECT_TRUE(reader_.lost());
}

}  // namespace
}  // namespace zelk::detail
