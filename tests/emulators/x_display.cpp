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

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace emulators {

struct XConnection {
  Display* display = nullptr;
};

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::vector<std::string> withCommand(std::vector<std::string> line,
                                     const std::vector<std::string>& command) {
  line.insert(line.end(), command.begin(), command.end());
  return line;
}

bool installed(const std::string& program) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    if (access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Starts a program in a session of its own with these variables added; its pid.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& directory,
            const std::vector<std::pair<std::string, std::string>>& environment, int keepFd = -1) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    if (std::getenv("ZELK_EMULATOR_STDERR") == nullptr) dup2(devNull, 2);
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keepFd) close(fd);
    }
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void endGroup(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) != 0) return;
    std::this_thread::sleep_for(milliseconds(20));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

unsigned long viewableWindow(Display* x) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) return 0;
  unsigned long found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x, children[i], &attributes) != 0 &&
        attributes.map_state == IsViewable && attributes.c_class == InputOutput &&
        attributes.width > 200 && attributes.height > 200) {
      found = children[i];
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

unsigned int modifierMask(Display* x, KeySym keysym) {
  return XkbKeysymToModifiers(x, keysym);
}

}  // namespace

const std::vector<Emulator>& allEmulators() {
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

const Emulator& emulatorNamed(const std::string& name) {
  for (const Emulator& emulator : allEmulators()) {
    if (emulator.name == name) return emulator;
  }
  throw std::invalid_argument("no emulator " + name);
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void waitFor(const std::function<bool()>& condition, const std::string& what,
             milliseconds timeout) {
  const Clock::time_point due = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > due) throw std::runtime_error("waited in vain for " + what);
    std::this_thread::sleep_for(milliseconds(20));
  }
}

XServer::XServer() {
  if (!installed("Xvfb")) throw Unavailable("Xvfb is not installed (Debian package xvfb)");
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                "-nolisten", "tcp", "-noreset"},
               {}, {}, fds[1]);
  close(fds[1]);
  std::string number;
  pollfd ready = {fds[0], POLLIN, 0};
  const Clock::time_point due = Clock::now() + milliseconds(15000);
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
  display_ = ":" + number.substr(0, number.find('\n'));
  Display* x = XOpenDisplay(display_.c_str());
  if (x == nullptr) {
    endGroup(pid_);
    throw std::runtime_error("cannot open the display " + display_);
  }
  connection_ = std::make_unique<XConnection>(XConnection{x});
  int event = 0, error = 0, major = 0, minor = 0;
  if (XTestQueryExtension(x, &event, &error, &major, &minor) == 0) {
    XCloseDisplay(x);
    endGroup(pid_);
    throw std::runtime_error("Xvfb has no XTEST extension");
  }
}

XServer::~XServer() {
  XCloseDisplay(connection_->display);
  endGroup(pid_);
}

EmulatorWindow::EmulatorWindow(XServer& server, const Emulator& emulator, const Launch& launch)
    : server_(server), emulator_(emulator) {
  if (!installed(emulator.program)) {
    throw Unavailable(emulator.program + " is not installed");
  }
  std::vector<std::pair<std::string, std::string>> environment = {
      {"DISPLAY", server.display()}, {"HOME", launch.directory.string()}};
  environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());
  pid_ =
      spawn(emulator.commandLine(emulator.program, launch.command), launch.directory, environment);
  Display* x = server_.connection().display;
  waitFor(
      [&] {
        window_ = viewableWindow(x);
        return window_ != 0 || ended();
      },
      "the window of " + emulator.name);
  if (window_ == 0) throw std::runtime_error(emulator.name + " ended before it showed a window");
  XSetInputFocus(x, window_, RevertToPointerRoot, CurrentTime);
  XSync(x, False);
}

EmulatorWindow::~EmulatorWindow() {
  endGroup(pid_);
}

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
  const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(x, keysym);
  if (code == 0) throw std::invalid_argument("no key " + rest + " on the keyboard");
  XSetInputFocus(x, window_, RevertToPointerRoot, CurrentTime);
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
  static const std::string shifted = "~!@#$%^&*()_+{}|:\"<>?";
  static const std::string plain = "`1234567890-=[]\\;',./";
  for (char c : text) {
    if (std::isupper(static_cast<unsigned char>(c)) != 0) {
      press("shift+" + std::string(1, static_cast<char>(std::tolower(c))));
    } else if (const std::size_t at = shifted.find(c); at != std::string::npos) {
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
  XkbLockModifiers(x, XkbUseCoreKbd, mask, on ? mask : 0);
  XSync(x, False);
}

Image EmulatorWindow::screenshot() {
  Display* x = server_.connection().display;
  XWindowAttributes attributes{};
  XGetWindowAttributes(x, window_, &attributes);
  XImage* image = XGetImage(x, window_, 0, 0, static_cast<unsigned int>(attributes.width),
                            static_cast<unsigned int>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) throw std::runtime_error("cannot read the window of " + emulator_.name);
  Image shot;
  shot.width = attributes.width;
  shot.height = attributes.height;
  shot.pixels.reserve(static_cast<std::size_t>(shot.width) * shot.height);
  for (int row = 0; row < shot.height; ++row) {
    for (int column = 0; column < shot.width; ++column) {
      shot.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row)) & 0xFFFFFF);
    }
  }
  XDestroyImage(image);
  return shot;
}

}  // namespace emulators
