/*
 * Runs terminal emulators on a private X server and drives them as a user would. An XServer is
 * made first, since each EmulatorWindow works through its connection and must not be used after
 * it. Opening a window starts the emulator as a child process, polls the X server until its window
 * shows and gives it the focus; key presses then go in as XTEST events and pixels come back as an
 * Image. findGrid turns such an image into cell positions. Child processes lead their own process
 * groups, which is how they are ended together with what they started.
 */
#include "emulators/x_display.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <thread>

#include "e2e/tmux_session.hpp"

namespace emulators {

// Holds Xlib's pointer without owning it: nothing closes the display when this goes, so XServer
// does that by hand. Defined here so that the Xlib headers stay out of x_display.hpp.
struct XConnection {
  Display* display = nullptr;
};

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The command goes behind the emulator's own options, so `line` has to end with the option that
// introduces a command: {xterm, -geometry, 80x25, -e} and {pty_tap, LOG} become one line with
// pty_tap right after -e.
std::vector<std::string> withCommand(std::vector<std::string> line,
                                     const std::vector<std::string>& command) {
  line.insert(line.end(), command.begin(), command.end());
  return line;
}

// The program's path in the system's folders, or empty.
std::string findProgram(const std::string& program) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    std::string path = dir + program;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// Starts a program (a path) in a session of its own with exactly this environment; its pid.
// Its standard streams are /dev/null, standard error too unless ZELK_EMULATOR_STDERR is set.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& directory,
            const std::vector<std::string>& environment, int keepFd = -1) {
  // Both lists and the getenv answer are made before the fork, so the child needs only system
  // calls between fork and exec.
  const std::vector<char*> args = e2e::execStrings(argv);
  const std::vector<char*> env = e2e::execStrings(environment);
  const bool keepErrors = std::getenv("ZELK_EMULATOR_STDERR") != nullptr;
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The new session makes the child the leader of a process group numbered as its pid, which is
    // what lets endGroup and ended() signal the whole group with kill(-pid).
    setsid();
    sigset_t none;
    sigemptyset(&none);
    // A blocked signal mask and an ignored SIGPIPE both outlive an exec, so they are put back to
    // the defaults here or the program would inherit the test's settings.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    if (!keepErrors) dup2(devNull, 2);
    // Closes what the test has open, such as its X connection, and the first /dev/null descriptor
    // too. Only keepFd stays, the pipe end that Xvfb is to write its display number to.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keepFd) close(fd);
    }
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  return pid;
}

// Asks the group to end with SIGTERM, gives its leader about 2 seconds (100 looks 20 ms apart),
// then kills the group and reaps the leader. A pid of 0 means there is nothing left to end;
// without the check, kill(-0) would signal the test's own process group.
void endGroup(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    // Zero means the leader still runs; its pid means it was reaped just now, and -1 that there is
    // no such child to wait for, so both end the wait.
    if (waitpid(pid, nullptr, WNOHANG) != 0) return;
    std::this_thread::sleep_for(milliseconds(20));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The first direct child of the root window that is mapped, drawable and over 200 pixels each way,
// which passes over small helper windows; 0 when there is none yet. Nothing ties the window to a
// process, so the display should show one such window at a time.
unsigned long viewableWindow(Display* x) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) return 0;
  unsigned long found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes{};
    // A window may vanish after the list was made; the call then returns 0 and the window is
    // passed over.
    if (XGetWindowAttributes(x, children[i], &attributes) != 0 &&
        attributes.map_state == IsViewable && attributes.c_class == InputOutput &&
        attributes.width > 200 && attributes.height > 200) {
      found = children[i];
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The modifier bits the current keyboard map binds to the keysym, or 0 when it binds none.
unsigned int modifierMask(Display* x, KeySym keysym) {
  return XkbKeysymToModifiers(x, keysym);
}

// An X error (a window that went while it was read or given the focus) fails the request that
// caused it, never the whole test program as Xlib's own handler does.
int keepXError(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

const std::vector<Emulator>& allEmulators() {
  // Static, so the references that emulatorNamed returns and EmulatorWindow keeps stay valid
  // between calls.
  static const std::vector<Emulator> emulators = {
      {"xterm", "xterm", "xterm",
       [](const std::string& program, const std::vector<std::string>& command) {
         return withCommand({program, "-geometry", "80x25", "-e"}, command);
       }},
      {"xterm-modifyOtherKeys", "xterm", "xterm",
       [](const std::string& program, const std::vector<std::string>& command) {
         return withCommand({program, "-xrm", "*modifyOtherKeys: 2", "-geometry", "80x25", "-e"},
                            command);
       }},
      {"urxvt", "urxvt", "rxvt-unicode-256color",
       [](const std::string& program, const std::vector<std::string>& command) {
         return withCommand({program, "-geometry", "80x25", "-e"}, command);
       }},
      {"st", "stterm", "st-256color",
       [](const std::string& program, const std::vector<std::string>& command) {
         return withCommand({program, "-g", "80x25", "-e"}, command);
       }},
      {"vte", "sakura", "xterm-256color",
       [](const std::string& program, const std::vector<std::string>& command) {
         return withCommand({program, "--columns", "80", "--rows", "25", "-e"}, command);
       }},
  };
  return emulators;
}

// Looks up the test's name for the emulator, not its executable: "st" is found, "stterm" throws.
const Emulator& emulatorNamed(const std::string& name) {
  for (const Emulator& emulator : allEmulators()) {
    if (emulator.name == name) return emulator;
  }
  throw std::invalid_argument("no emulator " + name);
}

bool pollUntil(const std::function<bool()>& condition, milliseconds timeout,
               milliseconds interval) {
  const Clock::time_point due = Clock::now() + timeout;
  // The condition is tried before the clock, so it runs at least once even with a zero timeout,
  // and a success on the last look still counts. The wait may overrun by one interval and the time
  // the condition takes.
  while (!condition()) {
    if (Clock::now() > due) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

void waitFor(const std::function<bool()>& condition, const std::string& what,
             milliseconds timeout) {
  if (!pollUntil(condition, timeout)) throw std::runtime_error("waited in vain for " + what);
}

XServer::XServer() {
  const std::string xvfb = findProgram("Xvfb");
  if (xvfb.empty()) throw Unavailable("Xvfb is not installed (Debian package xvfb)");
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // With -displayfd Xvfb picks a free display itself and writes its number and a newline to the
  // pipe once it is up. With -noreset it keeps its state when the last client leaves.
  pid_ = spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                "-nolisten", "tcp", "-noreset"},
               {}, {"PATH=/usr/bin:/bin"}, fds[1]);
  // With the test's copy of the write end closed, Xvfb's death shows as end of file on the pipe,
  // and the loop below stops at once instead of running to its deadline.
  close(fds[1]);
  std::string number;
  pollfd ready = {fds[0], POLLIN, 0};
  const Clock::time_point due = Clock::now() + milliseconds(15000);
  // The number may come in pieces, so only the newline proves it complete. Each poll lasts at most
  // 100 ms, so the 15 second deadline is looked at again even when nothing arrives.
  while (number.find('\n') == std::string::npos && Clock::now() < due) {
    if (poll(&ready, 1, 100) <= 0) continue;
    char bytes[16];
    const ssize_t got = read(fds[0], bytes, sizeof bytes);
    if (got <= 0) break;
    number.append(bytes, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    endGroup(pid_);
    throw std::runtime_error("Xvfb did not start");
  }
  // "99\n" from the pipe becomes the display name ":99".
  display_ = ":" + number.substr(0, number.find('\n'));
  Display* x = XOpenDisplay(display_.c_str());
  if (x == nullptr) {
    endGroup(pid_);
    throw std::runtime_error("cannot open the display " + display_);
  }
  XSetErrorHandler(keepXError);
  connection_ = std::make_unique<XConnection>(XConnection{x});
  int event = 0, error = 0, major = 0, minor = 0;
  if (XTestQueryExtension(x, &event, &error, &major, &minor) == 0) {
    // A constructor that throws gets no destructor call, so the display and the server have to be
    // ended by hand here.
    XCloseDisplay(x);
    endGroup(pid_);
    throw std::runtime_error("Xvfb has no XTEST extension");
  }
}

XServer::~XServer() {
  // The connection is closed before the server ends, because Xlib exits the whole program when it
  // finds a connection broken.
  XCloseDisplay(connection_->display);
  endGroup(pid_);
}

EmulatorWindow::EmulatorWindow(XServer& server, const Emulator& emulator, const Launch& launch)
    : server_(server), emulator_(emulator) {
  const std::string program = findProgram(emulator.program);
  if (program.empty()) throw Unavailable(emulator.program + " is not installed");
  const std::string home = launch.directory.string();
  std::map<std::string, std::string> variables = {
      {"DISPLAY", server.display()}, {"HOME", home},      {"XDG_RUNTIME_DIR", home},
      {"PATH", "/usr/bin:/bin"},     {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"},
      {"NO_AT_BRIDGE", "1"}};
  // Assigning replaces a fixed value of the same name, so each variable is passed once: a launch
  // that sets PATH gets its own PATH in place of /usr/bin:/bin.
  for (const auto& [name, value] : launch.environment) variables[name] = value;
  std::vector<std::string> environment;
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  pid_ = spawn(emulator.commandLine(program, launch.command), launch.directory, environment);
  Display* x = server_.connection().display;
  try {
    waitFor(
        [&] {
          window_ = viewableWindow(x);
          // An emulator that dies early ends the wait at once; window_ is then still 0, which the
          // check below turns into an error of its own.
          return window_ != 0 || ended();
        },
        "the window of " + emulator.name);
    if (window_ == 0) throw std::runtime_error(emulator.name + " ended before it showed a window");
  } catch (...) {
    // The destructor does not run for a window whose constructor throws. If ended() has already
    // reaped the emulator, pid_ is 0 and this does nothing.
    endGroup(pid_);
    throw;
  }
  XSetInputFocus(x, window_, RevertToPointerRoot, CurrentTime);
  XSync(x, False);
}

EmulatorWindow::~EmulatorWindow() {
  endGroup(pid_);
}

// Also reaps the emulator. Setting pid_ to 0 makes later calls answer true without waiting again,
// and keeps the destructor from signalling a pid the system may have given to another process.
bool EmulatorWindow::ended() {
  if (pid_ <= 0) return true;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    kill(-pid_, SIGKILL);  // what it started and left
    pid_ = 0;
    return true;
  }
  return false;
}

// Splits off modifiers from the left: "ctrl+alt+F1" gives ctrl, then alt, and leaves F1 as the
// key. The whole chord is checked before the first event is sent, so a bad one throws with no key
// left held down.
void EmulatorWindow::press(const std::string& chord) {
  Display* x = server_.connection().display;
  std::vector<KeyCode> modifiers;
  std::string rest = chord;
  for (std::size_t plus = rest.find('+'); plus != std::string::npos && plus + 1 < rest.size();
       plus = rest.find('+')) {
    const std::string name = rest.substr(0, plus);
    rest = rest.substr(plus + 1);
    const KeySym modifier = name == "shift"  ? XK_Shift_L
                            : name == "ctrl" ? XK_Control_L
                            : name == "alt"  ? XK_Alt_L
                                             : NoSymbol;
    if (modifier == NoSymbol) throw std::invalid_argument("no modifier " + name + " in " + chord);
    modifiers.push_back(XKeysymToKeycode(x, modifier));
  }
  const KeySym keysym = XStringToKeysym(rest.c_str());
  // A keycode names a physical key, the same for "a" and "A", so Shift has to be asked for in the
  // chord: "A" alone would type a small a.
  const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(x, keysym);
  if (code == 0) throw std::invalid_argument("no key " + rest + " on the keyboard");
  XSetInputFocus(x, window_, RevertToPointerRoot, CurrentTime);
  // Modifiers go down before the key and come up after it, so that the emulator sees both key
  // events with them held. XSync then waits until the server has processed the requests.
  for (KeyCode modifier : modifiers) XTestFakeKeyEvent(x, modifier, True, CurrentTime);
  XTestFakeKeyEvent(x, code, True, CurrentTime);
  XTestFakeKeyEvent(x, code, False, CurrentTime);
  for (KeyCode modifier : modifiers) XTestFakeKeyEvent(x, modifier, False, CurrentTime);
  XSync(x, False);
}

void EmulatorWindow::pressAll(const std::vector<std::string>& chords) {
  for (const std::string& chord : chords) press(chord);
}

void EmulatorWindow::type(const std::string& text) {
  // The two strings run in step: the character at a place in `shifted` is typed with Shift and the
  // key at the same place in `plain`. '(' is at index 9, where `plain` has '9', so it becomes
  // "shift+9".
  static const std::string shifted = "~!@#$%^&*()_+{}|:\"<>?";
  static const std::string plain = "`1234567890-=[]\\;',./";
  for (char c : text) {
    if (std::isupper(static_cast<unsigned char>(c)) != 0) {
      press("shift+" + std::string(1, static_cast<char>(std::tolower(c))));
    } else if (const std::size_t at = shifted.find(c); at != std::string::npos) {
      // Latin-1 characters have their own code as keysym, and press wants the keysym's name: ':'
      // pairs with ';' and becomes "shift+semicolon". Names also keep a '+' in the text from being
      // read as a separator, as it becomes "shift+equal".
      press("shift+" + std::string(XKeysymToString(static_cast<KeySym>(plain[at]))));
    } else if (c == ' ') {
      press("space");
    } else {
      press(XKeysymToString(static_cast<KeySym>(static_cast<unsigned char>(c))));
    }
  }
}

void EmulatorWindow::setNumLock(bool on) {
  Display* x = server_.connection().display;
  const unsigned int mask = modifierMask(x, XK_Num_Lock);
  if (mask == 0) throw std::runtime_error("the keyboard has no NumLock modifier");
  // Sets the lock to the wanted state instead of toggling it, so repeated calls do no harm; the
  // mask leaves other locks, such as Caps Lock, as they are.
  XkbLockModifiers(x, XkbUseCoreKbd, mask, on ? mask : 0);
  XSync(x, False);
}

Image EmulatorWindow::screenshot() {
  Display* x = server_.connection().display;
  XWindowAttributes attributes{};
  XImage* image = XGetWindowAttributes(x, window_, &attributes) == 0
                      ? nullptr
                      : XGetImage(x, window_, 0, 0, static_cast<unsigned int>(attributes.width),
                                  static_cast<unsigned int>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) throw std::runtime_error("cannot read the window of " + emulator_.name);
  Image shot;
  shot.width = attributes.width;
  shot.height = attributes.height;
  shot.pixels.reserve(static_cast<std::size_t>(shot.width) * shot.height);
  for (int row = 0; row < shot.height; ++row) {
    for (int column = 0; column < shot.width; ++column) {
      // Only the low 24 bits are kept, so that pixels compare equal by colour alone.
      shot.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row)) & 0xFFFFFF);
    }
  }
  XDestroyImage(image);
  return shot;
}

Image EmulatorWindow::settledScreenshot() {
  Image last;
  // `last` starts as an empty image, so the first shot can't match and at least two are taken, 150
  // ms apart. A window all in one colour is not accepted however still it is, as nothing has been
  // drawn in it yet.
  const auto settled = [&] {
    Image next = screenshot();
    const bool same =
        next == last && std::any_of(next.pixels.begin(), next.pixels.end(),
                                    [&](std::uint32_t pixel) { return pixel != next.pixels[0]; });
    last = std::move(next);
    return same;
  };
  if (!pollUntil(settled, milliseconds(15000), milliseconds(150))) {
    throw std::runtime_error("waited in vain for the window of " + emulator_.name + " to settle");
  }
  return last;
}

std::vector<std::uint32_t> Image::pixelsIn(const Box& box) const {
  std::vector<std::uint32_t> inside;
  // The loops are clipped to the picture, which `at` needs since it checks no bounds; a box wholly
  // outside gives an empty list.
  for (int y = std::max(0, box.y0); y <= std::min(height - 1, box.y1); ++y) {
    for (int x = std::max(0, box.x0); x <= std::min(width - 1, box.x1); ++x) {
      inside.push_back(at(x, y));
    }
  }
  return inside;
}

int Image::lightPixels(const Box& box) const {
  const std::vector<std::uint32_t> inside = pixelsIn(box);
  return static_cast<int>(std::count_if(inside.begin(), inside.end(), [](std::uint32_t pixel) {
    // The darkest channel decides: grey 0xAAAAAA has 170 and counts, while cyan 0x00CDCD has 0 in
    // red and does not.
    return std::min({pixel >> 16, (pixel >> 8) & 0xFF, pixel & 0xFF}) >= 120;
  }));
}

// Both edges are worked out from the grid's origin, so fractional cell sizes add up no error and
// neighbours without slack neither overlap nor leave a gap. With left 2 and cellWidth 6, column 3
// covers x 14 to 19, and 15 to 18 with a slackX of -1.
Box Grid::cell(int row, int column, int slackX, int slackY) const {
  return Box{static_cast<int>(left + (column - 1) * cellWidth) - slackX,
             static_cast<int>(top + (row - 1) * cellHeight) - slackY,
             static_cast<int>(left + column * cellWidth) - 1 + slackX,
             static_cast<int>(top + row * cellHeight) - 1 + slackY};
}

std::optional<Grid> findGrid(const Image& image) {
  // The bounds start inside out, so the first matching pixel sets all four, and `right` still at
  // -1 afterwards means none matched.
  int left = image.width, right = -1, top = image.height, bottom = -1;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t pixel = image.at(x, y);
      const int red = static_cast<int>(pixel >> 16), green = static_cast<int>((pixel >> 8) & 0xFF),
                blue = static_cast<int>(pixel & 0xFF);
      // Passes over what is not cyan: red must be under 100, green and blue over 100 and less than
      // 60 apart. 0x00CDCD passes. One matching pixel outside the frame would stretch the grid, so
      // the picture should hold no other cyan beyond it.
      if (red >= 100 || green <= 100 || blue <= 100 || std::abs(green - blue) >= 60) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  // Both bounds are included, hence the + 1: a frame from x 2 to 481 is 480 pixels wide, which
  // makes 6 a cell over 80 columns.
  return Grid{static_cast<double>(left), static_cast<double>(top),
              (right - left + 1) / static_cast<double>(e2e::kColumns),
              (bottom - top + 1) / static_cast<double>(e2e::kRows)};
}

std::vector<std::string> installerCommand() {
  std::vector<std::string> command = {"/usr/bin/env"};
  for (const auto& [name, value] : e2e::withoutTitlePause({})) {
    // env takes the leading NAME=value words as settings and the first other word as the program,
    // so the installer's path has to come after them.
    command.push_back(name + "=" + value);
  }
  command.push_back((e2e::binDir() / "zelk-install").string());
  return command;
}

}  // namespace emulators
