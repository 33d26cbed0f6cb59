#include "shell/command_line.hpp"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/posix.hpp"

#ifndef ZELK_PROGRAM_VERSION
#error "ZELK_PROGRAM_VERSION must give the program's version"
#endif

namespace zelk {
namespace {

constexpr char kProgram[] = "zelk-install";
enum OptionCode { kHelp = 1, kVersion, kReport };

const option kOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"report", required_argument, nullptr, kReport},
    {nullptr, 0, nullptr, 0},
};

CommandLine wrong(const std::string& problem) {
  return CommandLine{CommandLine::Wrong, "",
                     std::string(kProgram) + ": " + problem + " (see " + kProgram + " --help)"};
}

// The option as written, up to an "=" that gives it a value.
std::string optionName(const char* argument) {
  const char* equals = std::strchr(argument, '=');
  return equals == nullptr ? std::string(argument) : std::string(argument, equals);
}

}  // namespace

CommandLine parseCommandLine(int argc, char* const argv[]) {
  CommandLine line;
  bool help = false;
  bool version = false;
  bool report = false;
  optind = 0;  // getopt starts afresh, its state reset
  opterr = 0;
  // "+": the options end at the first other argument, which is then wrong; ":" tells a missing
  // directory from an unknown option.
  for (int code; (code = getopt_long(argc, argv, "+:hV", kOptions, nullptr)) != -1;) {
    switch (code) {
      case kHelp:
      case 'h':
        help = true;
        break;
      case kVersion:
      case 'V':
        version = true;
        break;
      case kReport:
        report = true;
        line.directory = optarg;
        break;
      case ':':
        return wrong("option '" + optionName(argv[optind - 1]) + "' needs a directory");
      default:
        // optopt holds the letter of an unknown short option, the code of a long option given a
        // value it does not take, or 0 for an unknown or ambiguous long one; a long option is
        // the argument just passed.
        if (optopt > kReport) {
          return wrong(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        }
        if (optopt != 0) {
          return wrong("option '" + optionName(argv[optind - 1]) + "' takes no value");
        }
        return wrong("unknown option '" + optionName(argv[optind - 1]) + "'");
    }
  }
  if (optind < argc) return wrong("unexpected argument '" + std::string(argv[optind]) + "'");
  if (help) {
    line.action = CommandLine::Help;
  } else if (version) {
    line.action = CommandLine::Version;
  } else if (report) {
    line.action = CommandLine::Report;
  }
  return line;
}

std::string usageText() {
  return std::string("Usage: ") + kProgram +
         " [--report DIR | --help | --version]\n"
         "\n"
         "The datafile installation program of the DATA ZELK record-keeping database.\n"
         "Without options it runs full-screen in the terminal (80 columns by 25 rows at\n"
         "the least): define the field layout of a new datafile or edit a stored one,\n"
         "print its maintenance report, and write its definition files into a new\n"
         "directory.\n"
         "\n"
         "Options:\n"
         "  --report DIR   write the maintenance report of the definition stored in DIR\n"
         "                 to standard output, byte for byte as Print hands it to the\n"
         "                 print spooler (CR LF line ends, a form feed after each page)\n"
         "  -h, --help     show this help and exit\n"
         "  -V, --version  show the program's name and version and exit\n"
         "\n"
         "Exit status: 0 on a normal end; 1 when the run-time library RUN_ZELK.EXE\n"
         "cannot be loaded, when the definition in DIR cannot be read or its report\n"
         "cannot be written, or when the run was abandoned after a device error and\n"
         "the launcher START cannot be started; 2 for a wrong option or argument.\n";
}

std::string versionLine() {
  return std::string(kProgram) + " " + ZELK_PROGRAM_VERSION + "\n";
}

int printOutput(const std::string& text) {
  if (util::writeAll(STDOUT_FILENO, text)) return 0;
  const int error = errno;
  std::fprintf(stderr, "%s: write error: %s\n", kProgram,
               error != 0 ? std::strerror(error) : "nothing was written");
  return 1;
}

}  // namespace zelk
