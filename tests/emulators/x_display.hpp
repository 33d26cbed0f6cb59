// Real terminal emulators for end-to-end runs: a private X server (Xvfb) on a display of its
// own, an emulator window on it that runs a command, keys pressed in that window as a keyboard
// presses them (XTEST key events, NumLock a lock of the X server), and the window's pixels
// (XGetImage), with the installer's cells found in them by its frame.
//
// Keys are named as X names their keysyms, with the modifiers in front: "a", "shift+a",
// "ctrl+alt+F1", "KP_7" (the keypad's 7 key: with NumLock off it is its Home). Every wait is
// bounded and throws a std::runtime_error that says what did not come.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace emulators {

// The connection to the X server; only x_display.cpp sees into it.
struct XConnection;

// Thrown where Xvfb or an emulator is not installed: the test that needs it is skipped.
class Unavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An emulator as installed on Debian, and how it is told to open 80 x 25 and run a command.
struct Emulator {
  std::string name;      // as tests and reports name it: xterm, urxvt, st, vte
  std::string program;   // the executable
  std::string terminal;  // the TERM it sets for the command
  std::vector<std::string> (*commandLine)(const std::string& program,
                                          const std::vector<std::string>& command);
};

// xterm, xterm with modifyOtherKeys at level 2, rxvt-unicode, st (Debian's stterm) and VTE
// (sakura), in that order; all but the second on their default settings.
const std::vector<Emulator>& allEmulators();
const Emulator& emulatorNamed(const std::string& name);

// Xvfb on a free display, with its screen 1024 x 768 in 24-bit colour.
class XServer {
 public:
  XServer();  // throws Unavailable without Xvfb
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }
  XConnection& connection() const { return *connection_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
  std::unique_ptr<XConnection> connection_;
};

// A rectangle of pixels, its corners included; it may reach past the picture's edges.
struct Box {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
};

// A screenshot: rows of pixels, each 0xRRGGBB.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  // The pixels of the box that lie in the picture, row by row.
  std::vector<std::uint32_t> pixelsIn(const Box& box) const;
  // How many of them are light in all three colours (a white or grey cursor).
  int lightPixels(const Box& box) const;
  bool operator==(const Image& other) const = default;
};

// Where the installer's 80 x 25 cells stand in a screenshot of its screen: the bounds of its
// frame, in the terminal's cyan, which runs along the outer rows and columns.
struct Grid {
  double left = 0;
  double top = 0;
  double cellWidth = 0;
  double cellHeight = 0;

  // The pixels of a cell (row and column from 1), `slackX` and `slackY` more of them at each
  // side (fewer when negative, so that a neighbour's edge stays out).
  Box cell(int row, int column, int slackX, int slackY) const;
};
std::optional<Grid> findGrid(const Image& image);

struct Launch {
  std::vector<std::string> command;                              // run in the emulator
  std::filesystem::path directory;                               // its current directory
  std::vector<std::pair<std::string, std::string>> environment;  // set over the fixed ones
};

// The built installer's command line for a Launch: its title screen does not pause (the wall
// clock of the end-to-end runs, preloaded into the installer alone, never into the emulator).
std::vector<std::string> installerCommand();

// One emulator window on the server, with the command running in it. The emulator gets a fixed
// environment (DISPLAY, HOME and XDG_RUNTIME_DIR the launch's directory, PATH /usr/bin:/bin,
// LANG and LC_ALL C.UTF-8, no accessibility bus) with the launch's variables over it, whatever
// the test's own. Ends the emulator and all it started when it goes.
class EmulatorWindow {
 public:
  // Starts the emulator and waits for its window; throws Unavailable when it is not installed.
  EmulatorWindow(XServer& server, const Emulator& emulator, const Launch& launch);
  ~EmulatorWindow();
  EmulatorWindow(const EmulatorWindow&) = delete;
  EmulatorWindow& operator=(const EmulatorWindow&) = delete;

  // Presses and releases the key with its modifiers, as one keystroke.
  void press(const std::string& chord);
  void pressAll(const std::vector<std::string>& chords);
  // Types text of letters, digits and punctuation of the US keyboard, Shift where it needs it.
  void type(const std::string& text);
  void setNumLock(bool on);

  // True once the emulator has ended (its command ended and it closed).
  bool ended();
  Image screenshot();
  // A screenshot once the window shows more than one colour and has stopped changing: the same
  // in two shots a little apart.
  Image settledScreenshot();
  const Emulator& emulator() const { return emulator_; }

 private:
  XServer& server_;
  const Emulator& emulator_;
  pid_t pid_ = 0;
  unsigned long window_ = 0;
};

// Polls every `interval` until the condition holds; false when the timeout passes first.
bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = std::chrono::milliseconds(20));
// Polls every 20 ms until the condition holds; throws naming `what` after the timeout.
void waitFor(const std::function<bool()>& condition, const std::string& what,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));

}  // namespace emulators
