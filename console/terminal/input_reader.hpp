// Inside the library: the terminal's input as the terminal backend waits for it and takes it. A
// wait is one poll(2) on the terminal and on the wake-up pipe, with no time limit but the one
// asked for and the key decoder's; what comes is read with read(2) and decoded by the KeyDecoder.
// The terminal's modes make a read take what has come without waiting (the backend's, and the
// continue sets them again before any read after a stop). A terminal that goes away is seen at
// once: a hang-up reported by poll, a read error; a read of nothing only when poll then reports
// the hang-up (in the modes a stop gave back for a moment, Ctrl-D reads as nothing too).
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "console/core/backend.hpp"
#include "console/terminal/keys.hpp"

namespace zelk::detail {

class InputReader {
 public:
  // Reads the terminal on inputFd; wakeFd is the read end of the wake-up pipe (-1: none).
  InputReader(int inputFd, int wakeFd, KeyDecoder decoder);

  // Waits at most `limit` milliseconds (-1: no limit, 0: not at all), but never past the
  // decoder's deadline, for the terminal to send something, the wake-up pipe to be written or the
  // terminal to go away. True when the pipe was written; what it holds is read.
  bool wait(long long limit);
  // Reads what the last wait found and queues the inputs it makes; when the wait found nothing,
  // the decoder's wait may run out. The decoder's wait runs out only when the terminal has sent
  // nothing by its deadline: bytes already waiting to be read came in time, however long the
  // program took to read them. While `refuseInput`, each input is dropped instead of queued.
  // Returns the bells owed: one for each sequence that is no key and for each input dropped.
  // The bytes read are also appended to `heard`, when given.
  int collect(bool refuseInput, std::string* heard = nullptr);

  // The oldest input queued, or nothing.
  std::optional<TerminalInput> take();
  bool empty() const { return queue_.empty(); }
  // True once the terminal has gone away or cannot be read.
  bool lost() const { return lost_; }

 private:
  int inputFd_;
  int wakeFd_;
  KeyDecoder decoder_;
  bool polled_ = false;    // the last wait's poll succeeded
  short inputEvents_ = 0;  // what it found on the terminal
  bool lost_ = false;
  std::deque<TerminalInput> queue_;
};

}  // namespace zelk::detail
