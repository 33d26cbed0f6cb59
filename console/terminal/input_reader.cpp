/*
 * Turns what poll finds on the terminal into a queue of decoded inputs. A wait notes what poll
 * saw, and the next collect uses that result once, either feeding bytes to the decoder or letting
 * its deadline run out, then queues the finished inputs for take. Once the terminal is lost,
 * waiting and collecting stop at once, but inputs already queued can still be taken.
 */
#include "console/terminal/input_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "util/posix.hpp"

namespace zelk::detail {
namespace {

int pollTimeout(long long milliseconds) {
  if (milliseconds < 0) return 0;
  return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

// Whether poll reports the terminal hung up or broken, now.
bool hungUp(int fd) {
  pollfd watched{fd, POLLIN, 0};
  return poll(&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

InputReader::InputReader(int inputFd, int wakeFd, KeyDecoder decoder)
    : inputFd_(inputFd), wakeFd_(wakeFd), decoder_(std::move(decoder)) {}

bool InputReader::wait(long long limit) {
  polled_ = false;
  inputEvents_ = 0;
  if (lost_) return false;
  long long timeout = limit;
  const long long deadline = decoder_.deadline();
  if (deadline >= 0) {
    // A deadline already past gives 0, so poll only looks. With a deadline 50 ms off, a limit of
    // 500 or of -1 becomes 50, and a limit of 20 stays.
    const long long left = std::max(0LL, deadline - util::monotonicMilliseconds());
    if (timeout < 0 || left < timeout) timeout = left;
  }
  pollfd watched[2] = {{inputFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  const int ready = poll(watched, 2, timeout < 0 ? -1 : pollTimeout(timeout));
  if (ready < 0) {
    if (errno != EINTR && errno != EAGAIN) lost_ = true;
    return false;
  }
  polled_ = true;
  inputEvents_ = watched[0].revents;
  if ((watched[1].revents & POLLIN) == 0) return false;
  char bytes[64];
  // Emptied so that old wake-ups do not end the next wait too. The loop stops only when a read
  // gives nothing or fails, so wakeFd_ must be non-blocking.
  while (read(wakeFd_, bytes, sizeof bytes) > 0) {
  }
  return true;
}

int InputReader::collect(bool refuseInput, std::string* heard) {
  if (lost_ || !polled_) return 0;
  polled_ = false;
  if ((inputEvents_ & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    lost_ = true;
    return 0;
  }
  const long long now = util::monotonicMilliseconds();
  if ((inputEvents_ & POLLIN) != 0) {
    unsigned char bytes[4096];
    const ssize_t got = read(inputFd_, bytes, sizeof bytes);
    if (got > 0) {
      for (ssize_t i = 0; i < got; ++i) decoder_.feedByte(bytes[i], now);
      if (heard != nullptr) heard->append(reinterpret_cast<const char*>(bytes), got);
    } else if (got == 0 ? hungUp(inputFd_) : errno != EINTR && errno != EAGAIN) {
      lost_ = true;  // the end of the terminal's input, or a terminal that cannot be read
      return 0;
    }
  } else {
    decoder_.expire(now);
  }
  // Counted after the bytes or the expiry, since either can make the decoder refuse a sequence.
  int bells = decoder_.takeRefused();
  while (std::optional<TerminalInput> input = decoder_.take()) {
    if (refuseInput) {
      ++bells;
    } else {
      queue_.push_back(std::move(*input));
    }
  }
  return bells;
}

std::optional<TerminalInput> InputReader::take() {
  if (queue_.empty()) return std::nullopt;
  TerminalInput input = std::move(queue_.front());
  queue_.pop_front();
  return input;
}

}  // namespace zelk::detail
