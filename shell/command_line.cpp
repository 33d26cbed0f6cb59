#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "formats/formats.hpp"
#include "modes/modes.hpp"
#include "shell/command_line_internal.hpp"
#include "util/posix.hpp"
#include "util/text.hpp"

#ifndef ZELK_PROGRAM_VERSION
#error "ZELK_PROGRAM_VERSION must give the program's version"
#endif

namespace zelk {
namespace {

constexpr char kProgram[] = "zelk-install";

// The number of records: digits alone, 1 to MaxReservedRecords; 0 when it is none.
long recordsOf(const std::string& text) {
  long value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return 0;
    value = value * 10 + (digit - '0');
    if (value > MaxReservedRecords) return 0;
  }
  return value;
}

// ---- The modes, in the order of the usage and of --help. A mode is one row here and the
// function it runs (modes/modes.hpp).
const Mode kModes[] = {
    {.name = "report",
     .value = "DIR",
     .valueIs = "a directory",
     .run = [](Console& console, const ModeArguments& given) { RunReport(console, given.value()); },
     .help = "write the maintenance report of the definition stored in DIR\n"
             "to standard output, byte for byte as Print hands it to the\n"
             "print spooler (CR LF line ends, a form feed after each page)"},
    {.name = "check",
     .value = "DIR",
     .valueIs = "a directory",
     .takesMore = true,
     .sameUsageLine = true,
     .run = [](Console& console, const ModeArguments& given) { RunCheck(console, given.values); },
     .help = "read the definition stored in each DIR as the program opens it\n"
             "and write a line \"DIR/FILE:LINE: problem\" for each problem\n"
             "found, the directories in the order given"},
    {.name = "export",
     .value = "DIR",
     .valueIs = "a directory",
     .sameUsageLine = true,
     .run = [](Console& console, const ModeArguments& given) { RunExport(console, given.value()); },
     .help = "write the definition stored in DIR, with its description, as\n"
             "JSON to standard output"},
    {.name = "create",
     .value = "DIR",
     .valueIs = "a directory",
     .run =
         [](Console& console, const ModeArguments& given) {
           RunCreate(console,
                     {given.value(), given.option("from"), recordsOf(given.option("reserve"))});
         },
     .help = "make the new directory DIR and write into it the definition\n"
             "files of the JSON in FILE (- for standard input), as Write\n"
             "writes them"},
    // Reading and checking a text needs neither the library nor a terminal.
    {.name = "check-json",
     .value = "FILE",
     .valueIs = "a file",
     .runAlone = [](const ModeArguments& given) { return CheckJson(given.value()); },
     .help = "check the JSON in FILE (- for standard input) as --create\n"
             "checks it, and make nothing: a line \"FILE:LINE:COLUMN:\n"
             "problem\" for each problem found"},
};

// An option that goes with one mode.
struct ModeOption {
  const char* name;
  const char* value;
  const char* valueIs;
  const char* mode;     // the name of the mode it goes with
  bool needed = false;  // the mode needs it: --help shows it in the mode's own line
  // Why it does not take the value ("takes ..."); nothing when it takes it.
  std::optional<std::string> (*refusal)(const std::string& value) = nullptr;
  const char* help = nullptr;  // its lines in --help, after its mode's; none when needed
};

const ModeOption kModeOptions[] = {
    {.name = "from", .value = "FILE", .valueIs = "a file", .mode = "create", .needed = true},
    {.name = "reserve",
     .value = "N",
     .valueIs = "a number of records",
     .mode = "create",
     .refusal = [](const std::string& value) -> std::optional<std::string> {
       if (recordsOf(value) != 0) return std::nullopt;
       return "takes a whole number of records from 1 to " + std::to_string(MaxReservedRecords) +
              ", not '" + value + "'";
     },
     .help = "with --create: also pad the record files with N empty\n"
             "records (1 to 32000), as Write's reservation does"},
};

bool goesWith(const ModeOption& option, const Mode* mode) {
  return mode != nullptr && std::string_view(option.mode) == mode->name;
}

// The options that go with the mode, in the order of their table.
std::vector<const ModeOption*> optionsOf(const Mode& mode) {
  std::vector<const ModeOption*> options;
  for (const ModeOption& option : kModeOptions) {
    if (goesWith(option, &mode)) options.push_back(&option);
  }
  return options;
}

// Every long option, with what it is: --help and --version first, then each mode followed by the
// options that go with it. Each has its index, past every byte, as its code, so that getopt's
// optopt tells a long option from any short one.
struct LongOption {
  option getopt;
  const char* valueIs = nullptr;
  const Mode* mode = nullptr;
  const ModeOption* with = nullptr;
};
constexpr int kHelp = 256;
constexpr int kVersion = kHelp + 1;

std::vector<LongOption> makeLongOptions() {
  std::vector<LongOption> options = {{{"help", no_argument, nullptr, kHelp}},
                                     {{"version", no_argument, nullptr, kVersion}}};
  auto add = [&options](const char* name, const char* valueIs, const Mode* mode,
                        const ModeOption* with) {
    const int code = kHelp + static_cast<int>(options.size());
    options.push_back({{name, required_argument, nullptr, code}, valueIs, mode, with});
  };
  for (const Mode& mode : kModes) {
    add(mode.name, mode.valueIs, &mode, nullptr);
    for (const ModeOption* option : optionsOf(mode)) {
      add(option->name, option->valueIs, nullptr, option);
    }
  }
  return options;
}

const std::vector<LongOption>& longOptions() {
  static const std::vector<LongOption> options = makeLongOptions();
  return options;
}

// The table getopt_long reads, ending in its empty entry.
std::vector<option> getoptTable() {
  std::vector<option> table;
  for (const LongOption& known : longOptions()) table.push_back(known.getopt);
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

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

// The long options that the abbreviation begins, "--check, --check-json", when it begins more
// than one; "" otherwise.
std::string optionsBegunBy(const std::string& given) {
  if (given.size() <= 2 || given.compare(0, 2, "--") != 0) return "";
  const std::string_view start = std::string_view(given).substr(2);
  std::string names;
  int count = 0;
  for (const LongOption& known : longOptions()) {
    if (!std::string_view(known.getopt.name).starts_with(start)) continue;
    names += std::string(count++ == 0 ? "--" : ", --") + known.getopt.name;
  }
  return count > 1 ? names : "";
}

// The line of an argument that getopt_long refuses, `code` what it answered.
CommandLine refused(int code, const char* argument) {
  const std::string name = optionName(argument);
  if (code == ':') {
    return wrong("option '" + name + "' needs " + longOptions().at(optopt - kHelp).valueIs);
  }
  // optopt holds the code of a long option given a value it does not take, the character of an
  // unknown short option, or 0 for an unknown or ambiguous long one; a long option is the
  // argument just passed.
  if (optopt >= kHelp) return wrong("option '" + name + "' takes no value");
  if (optopt != 0) return wrong(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
  if (const std::string begun = optionsBegunBy(name); !begun.empty()) {
    return wrong("option '" + name + "' is ambiguous: " + begun);
  }
  return wrong("unknown option '" + name + "'");
}

// What is wrong with the options that go with a mode, once every argument is read: one given
// without its mode, one its mode needs and lacks, or a value it does not take; "" when nothing.
std::string companionProblem(const CommandLine& line) {
  const auto given = [&line](const ModeOption& option) {
    return line.arguments.options.contains(option.name);
  };
  for (const ModeOption& option : kModeOptions) {
    if (given(option) && !goesWith(option, line.mode)) {
      return "option '--" + std::string(option.name) + "' goes with '--" + option.mode + "'";
    }
  }
  for (const ModeOption& option : kModeOptions) {
    if (option.needed && goesWith(option, line.mode) && !given(option)) {
      return "option '--" + std::string(line.mode->name) + "' needs '--" + option.name + " " +
             option.value + "'";
    }
  }
  for (const ModeOption& option : kModeOptions) {
    if (option.refusal == nullptr || !given(option)) continue;
    if (auto why = option.refusal(line.arguments.option(option.name))) {
      return "option '--" + std::string(option.name) + "' " + *why;
    }
  }
  return "";
}

// ---- --help's text.

// A mode's option with its value, and those of the options it needs: "--create DIR --from FILE".
std::string optionForm(const Mode& mode) {
  std::string form =
      std::string("--") + mode.name + " " + mode.value + (mode.takesMore ? "..." : "");
  for (const ModeOption* option : optionsOf(mode)) {
    if (option->needed) form += std::string(" --") + option->name + " " + option->value;
  }
  return form;
}

// The mode's form in the usage: its option form and the other options that go with it.
std::string usageForm(const Mode& mode) {
  std::string form = optionForm(mode);
  for (const ModeOption* option : optionsOf(mode)) {
    if (!option->needed) form += std::string(" [--") + option->name + " " + option->value + "]";
  }
  return form;
}

// An entry of the list of options: the option in the first 17 columns, or on a line of its own
// when it is longer, and its lines beside it.
std::string optionEntry(const std::string& form, std::string_view help) {
  constexpr std::size_t kHelpColumn = 17;
  const std::string indent(kHelpColumn, ' ');
  std::string entry = "  " + form;
  entry += form.size() + 3 <= kHelpColumn ? std::string(kHelpColumn - 2 - form.size(), ' ')
                                          : "\n" + indent;
  for (std::size_t at = 0;;) {
    const std::size_t end = help.find('\n', at);
    entry += help.substr(at, end - at);
    entry += '\n';
    if (end == std::string_view::npos) return entry;
    entry += indent;
    at = end + 1;
  }
}

}  // namespace

CommandLine parseCommandLine(int argc, char* const argv[]) {
  static const std::vector<option> table = getoptTable();
  CommandLine line;
  bool help = false;
  bool version = false;
  std::string conflict;  // another mode's option, given after the first mode's
  optind = 0;            // getopt starts afresh, its state reset
  opterr = 0;
  // "+": the options end at the first other argument, which is then wrong; ":" tells a missing
  // value from an unknown option.
  int index = 0;
  for (;;) {
    const int before = optind;
    const int code = getopt_long(argc, argv, "+:hV", table.data(), &index);
    if (code == -1) {
      if (optind >= argc || line.mode == nullptr || !line.mode->takesMore) break;
      // More values of the mode. After a "--", which getopt_long has just stepped over, every
      // argument is one, and getopt_long is not asked again (it would start over at the first
      // of them); otherwise this argument is one, and options may follow it.
      if (optind >= 2 && optind - 1 >= before && std::strcmp(argv[optind - 1], "--") == 0) {
        while (optind < argc) line.arguments.values.emplace_back(argv[optind++]);
        break;
      }
      line.arguments.values.emplace_back(argv[optind++]);
      continue;
    }
    if (code == kHelp || code == 'h') {
      help = true;
    } else if (code == kVersion || code == 'V') {
      version = true;
    } else if (code < kHelp) {
      return refused(code, argv[optind - 1]);
    } else if (const LongOption& known = longOptions().at(code - kHelp); known.with != nullptr) {
      line.arguments.options[known.with->name] = optarg;
    } else if (line.mode == nullptr || line.mode == known.mode) {
      // The same mode given again: one more value of a mode that takes more; of the others, the
      // last one counts.
      line.mode = known.mode;
      if (!known.mode->takesMore) line.arguments.values.clear();
      line.arguments.values.emplace_back(optarg);
    } else if (conflict.empty()) {
      conflict = std::string("--") + known.mode->name;
    }
  }
  if (optind < argc) return wrong("unexpected argument '" + std::string(argv[optind]) + "'");
  if (help || version) {
    CommandLine only;
    only.action = help ? CommandLine::Help : CommandLine::Version;
    return only;
  }
  if (!conflict.empty()) {
    return wrong("options '--" + std::string(line.mode->name) + "' and '" + conflict +
                 "' cannot be given together");
  }
  if (const std::string problem = companionProblem(line); !problem.empty()) return wrong(problem);
  return line;
}

std::string usageText() {
  const std::string program = kProgram;
  std::string text = "Usage: " + program + " [--help | --version]";
  for (const Mode& mode : kModes) {
    text += (mode.sameUsageLine ? " | " : "\n       " + program + " ") + usageForm(mode);
  }
  text +=
      "\n"
      "\n"
      "The datafile installation program of the DATA ZELK record-keeping database.\n"
      "Without options it runs full-screen in the terminal (80 columns by 25 rows at\n"
      "the least): define the field layout of a new datafile or edit a stored one,\n"
      "print its maintenance report, and write its definition files into a new\n"
      "directory.\n"
      "\n"
      "Options:\n";
  for (const Mode& mode : kModes) {
    text += optionEntry(optionForm(mode), mode.help);
    for (const ModeOption* option : optionsOf(mode)) {
      if (option->help == nullptr) continue;
      text += optionEntry(std::string("--") + option->name + " " + option->value, option->help);
    }
  }
  text += optionEntry("-h, --help", "show this help and exit") +
          optionEntry("-V, --version", "show the program's name and version and exit") +
          "\n"
          "Exit status: 0 on a normal end, when --check finds no problem, or when\n"
          "--check-json accepts its JSON; 1 when the run-time library RUN_ZELK.EXE cannot\n"
          "be loaded, when a definition in DIR cannot be read or the output cannot be\n"
          "written, when --check finds a problem in any DIR, when --create refuses its\n"
          "JSON or DIR or cannot write the files (it then leaves nothing), when\n"
          "--check-json refuses its JSON, or when the run was abandoned after a device\n"
          "error and the launcher START cannot be started; 2 for a wrong option or\n"
          "argument.\n";
  return text;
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
