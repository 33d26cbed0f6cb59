#include "shell/command_line.hpp"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "files/formats.hpp"
#include "shell/data_internal.hpp"
#include "util/posix.hpp"
#include "util/text.hpp"

#ifndef ZELK_PROGRAM_VERSION
#error "ZELK_PROGRAM_VERSION must give the program's version"
#endif

namespace zelk {
namespace {

constexpr char kProgram[] = "zelk-install";
// Past every byte, so that getopt's optopt tells a long option from any short one.
enum OptionCode {
  kHelp = 256,
  kVersion,
  kReport,
  kCheck,
  kExport,
  kCreate,
  kFrom,
  kReserve,
  kCheckJson
};

const option kOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"report", required_argument, nullptr, kReport},
    {"check", required_argument, nullptr, kCheck},
    {"export", required_argument, nullptr, kExport},
    {"create", required_argument, nullptr, kCreate},
    {"from", required_argument, nullptr, kFrom},
    {"reserve", required_argument, nullptr, kReserve},
    {"check-json", required_argument, nullptr, kCheckJson},
    {nullptr, 0, nullptr, 0},
};

// The line names what was given as it was typed, each control character in it shown as "?".
CommandLine wrong(const std::string& problem) {
  CommandLine line;
  line.action = CommandLine::Wrong;
  line.problem = text::controlsShown(std::string(kProgram) + ": " + problem + " (see " + kProgram +
                                     " --help)");
  return line;
}

// The option as written, up to an "=" that gives it a value.
std::string optionName(const char* argument) {
  const char* equals = std::strchr(argument, '=');
  return equals == nullptr ? std::string(argument) : std::string(argument, equals);
}

// What the option's value names, for the line that says it is missing.
const char* valueOf(int code) {
  switch (code) {
    case kFrom:
    case kCheckJson:
      return "a file";
    case kReserve:
      return "a number of records";
    default:
      return "a directory";
  }
}

// The number of records: digits alone, 1 to MaxReservedRecords; 0 when it is none.
long recordsOf(const char* text) {
  long value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return 0;
    value = value * 10 + (*at - '0');
    if (value > MaxReservedRecords) return 0;
  }
  return value;
}

// The long options that the abbreviation begins, "--check, --check-json", when it begins more
// than one; "" otherwise.
std::string optionsBegunBy(const std::string& given) {
  if (given.size() <= 2 || given.compare(0, 2, "--") != 0) return "";
  const std::string_view start = std::string_view(given).substr(2);
  std::string names;
  int count = 0;
  for (const option* known = kOptions; known->name != nullptr; ++known) {
    if (!std::string_view(known->name).starts_with(start)) continue;
    names += std::string(count++ == 0 ? "--" : ", --") + known->name;
  }
  return count > 1 ? names : "";
}

}  // namespace

CommandLine parseCommandLine(int argc, char* const argv[]) {
  CommandLine line;
  bool help = false;
  bool version = false;
  std::string mode;        // the first mode's option, once one is given
  std::string conflict;    // another mode's, given after it
  std::string from;        // "--from", when given
  std::string reserve;     // "--reserve", when given
  std::string badRecords;  // a value of --reserve that is no number of records
  optind = 0;              // getopt starts afresh, its state reset
  opterr = 0;
  // "+": the options end at the first other argument, which is then wrong; ":" tells a missing
  // value from an unknown option.
  int index = 0;
  for (;;) {
    const int before = optind;
    const int code = getopt_long(argc, argv, "+:hV", kOptions, &index);
    if (code == -1) {
      if (optind >= argc || line.action != CommandLine::Check) break;
      // More directories to check. After a "--", which getopt_long has just stepped over, every
      // argument is one, and getopt_long is not asked again (it would start over at the first
      // of them); otherwise this argument is one, and options may follow it.
      if (optind >= 2 && optind - 1 >= before && std::strcmp(argv[optind - 1], "--") == 0) {
        while (optind < argc) line.directories.emplace_back(argv[optind++]);
        break;
      }
      line.directories.emplace_back(argv[optind++]);
      continue;
    }
    // The long option just read (when it is one), by its full name.
    const std::string given = std::string("--") + kOptions[index].name;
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
      case kCheck:
      case kExport:
      case kCreate:
      case kCheckJson: {
        const CommandLine::Action action = code == kReport   ? CommandLine::Report
                                           : code == kCheck  ? CommandLine::Check
                                           : code == kExport ? CommandLine::Export
                                           : code == kCreate ? CommandLine::Create
                                                             : CommandLine::CheckJson;
        if (mode.empty()) {
          mode = given;
          line.action = action;
        } else if (action != line.action) {
          if (conflict.empty()) conflict = given;
          break;
        }
        // The same mode given again: --check checks one more directory; of the others, the last
        // one counts.
        if (action == CommandLine::Check) {
          line.directories.emplace_back(optarg);
        } else if (action == CommandLine::CheckJson) {
          line.from = optarg;
        } else {
          line.directory = optarg;
        }
        break;
      }
      case kFrom:
        from = given;
        line.from = optarg;
        break;
      case kReserve:
        reserve = given;
        line.records = recordsOf(optarg);
        badRecords = line.records == 0 ? optarg : "";
        break;
      case ':':
        return wrong("option '" + optionName(argv[optind - 1]) + "' needs " + valueOf(optopt));
      default:
        // optopt holds the code of a long option given a value it does not take, the character
        // of an unknown short option, or 0 for an unknown or ambiguous long one; a long option is
        // the argument just passed.
        if (optopt >= kHelp) {
          return wrong("option '" + optionName(argv[optind - 1]) + "' takes no value");
        }
        if (optopt != 0) {
          return wrong(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        }
        if (const std::string begun = optionsBegunBy(optionName(argv[optind - 1]));
            !begun.empty()) {
          return wrong("option '" + optionName(argv[optind - 1]) + "' is ambiguous: " + begun);
        }
        return wrong("unknown option '" + optionName(argv[optind - 1]) + "'");
    }
  }
  if (optind < argc) return wrong("unexpected argument '" + std::string(argv[optind]) + "'");
  if (help || version) {
    CommandLine only;
    only.action = help ? CommandLine::Help : CommandLine::Version;
    return only;
  }
  if (!conflict.empty()) {
    return wrong("options '" + mode + "' and '" + conflict + "' cannot be given together");
  }
  const bool create = line.action == CommandLine::Create;
  for (const std::string* given : {&from, &reserve}) {
    if (!given->empty() && !create) return wrong("option '" + *given + "' goes with '--create'");
  }
  if (create && from.empty()) return wrong("option '" + mode + "' needs '--from FILE'");
  if (!reserve.empty() && line.records == 0) {
    return wrong("option '" + reserve + "' takes a whole number of records from 1 to " +
                 std::to_string(MaxReservedRecords) + ", not '" + badRecords + "'");
  }
  return line;
}

std::string usageText() {
  const std::string indent = std::string("\n       ") + kProgram;
  return std::string("Usage: ") + kProgram + " [--help | --version]" + indent +
         " --report DIR | --check DIR... | --export DIR" + indent +
         " --create DIR --from FILE [--reserve N]" + indent +
         " --check-json FILE\n"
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
         "  --check DIR... read the definition stored in each DIR as the program opens it\n"
         "                 and write a line \"DIR/FILE:LINE: problem\" for each problem\n"
         "                 found, the directories in the order given\n"
         "  --export DIR   write the definition stored in DIR, with its description, as\n"
         "                 JSON to standard output\n"
         "  --create DIR --from FILE\n"
         "                 make the new directory DIR and write into it the definition\n"
         "                 files of the JSON in FILE (- for standard input), as Write\n"
         "                 writes them\n"
         "  --reserve N    with --create: also pad the record files with N empty\n"
         "                 records (1 to 32000), as Write's reservation does\n"
         "  --check-json FILE\n"
         "                 check the JSON in FILE (- for standard input) as --create\n"
         "                 checks it, and make nothing: a line \"FILE:LINE:COLUMN:\n"
         "                 problem\" for each problem found\n"
         "  -h, --help     show this help and exit\n"
         "  -V, --version  show the program's name and version and exit\n"
         "\n"
         "Exit status: 0 on a normal end, when --check finds no problem, or when\n"
         "--check-json accepts its JSON; 1 when the run-time library RUN_ZELK.EXE cannot\n"
         "be loaded, when a definition in DIR cannot be read or the output cannot be\n"
         "written, when --check finds a problem in any DIR, when --create refuses its\n"
         "JSON or DIR or cannot write the files (it then leaves nothing), when\n"
         "--check-json refuses its JSON, or when the run was abandoned after a device\n"
         "error and the launcher START cannot be started; 2 for a wrong option or\n"
         "argument.\n";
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
