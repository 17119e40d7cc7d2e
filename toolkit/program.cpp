#include "toolkit/program.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/console.h"
#include "toolkit/doserror.h"
#include "toolkit/fsys.h"
#include "toolkit/internalfault.h"
#include "toolkit/numtext.h"
#include "toolkit/product.h"
#include "toolkit/runlog.h"
#include "toolkit/terminal.h"

namespace melka {

namespace {

std::vector<std::string> arguments;
const char* programName = "MELKA";
bool quietPlain = false;

// Lines for standard error held while a console is open.
bool consoleOpen = false;
std::vector<std::string> heldLines;

void WriteHeldLines() {
  for (const std::string& line : heldLines) std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  heldLines.clear();
}

// The program's name as it was started, for messages on standard error.
const char* BaseName(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return "MELKA";
  const char* slash = std::strrchr(argv[0], '/');
  return slash ? slash + 1 : argv[0];
}

// "--help" or "--version" as the first argument: printed, with the status
// in status; false for any other command line.
bool AnswerAbout(const ProgramAbout& about, int argc, char** argv, int& status) {
  if (argc < 2 || argv[1] == nullptr) return false;
  const std::string first = argv[1];
  std::string text;
  if (first == "--help") {
    text = about.help;
  } else if (first == "--version") {
    text = VersionLine(about.name) + "\n" + TitleLine() + "\n";
  } else {
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  status = std::fflush(stdout) == 0 && written ? 0 : 1;
  return true;
}

// Runs the body on the console; the console is closed (the terminal
// restored) before any error is reported.
int RunOn(std::unique_ptr<Console> console, const char* name, int argc, char** argv, ProgramMain body) {
  InstallConsole(console.get());
  consoleOpen = true;
  arguments.assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  int result = 1;
  const char* failure = nullptr;
  std::string what;
  bool internal = false;
  try {
    result = body(CommandLineOf(argc, argv));
  } catch (const InternalFault& e) {
    what = std::string("internal fault: ") + e.what();
    failure = what.c_str();
    internal = true;
  } catch (const KeysExhausted&) {
    failure = "no more keys";
  } catch (const std::exception& e) {
    what = e.what();
    failure = what.c_str();
  } catch (...) {
    failure = "unexpected failure";
  }
  InstallConsole(nullptr);
  console.reset();
  consoleOpen = false;
  WriteHeldLines();
  if (failure != nullptr) {
    std::fprintf(stderr, "%s: %s\n", name, failure);
    if (internal) {
      LogEnd("end, exit status " + std::to_string(kExitInternal), true);
      CloseRunLog();
      return kExitInternal;
    }
    return 1;
  }
  return result;
}

// The command line with its -C options taken out; their directories are
// entered after --help and --version have had their turn.
struct Arguments {
  std::vector<std::string> words;  // the program name first
  std::vector<char*> argv;
  std::vector<std::string> dirs;

  // False (with 64 and a line on standard error) for a -C without its
  // directory.
  bool Take(const char* name, int argc, char** given, int& status) {
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) rest.emplace_back(given[i] != nullptr ? given[i] : "");
    std::string problem;
    const bool taken = TakeDirectoryOptions(rest, dirs, problem);
    words.emplace_back(argc > 0 && given[0] != nullptr ? given[0] : name);
    words.insert(words.end(), rest.begin(), rest.end());
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (!taken) return Refuse(name, problem, status);
    return true;
  }
  bool Enter(const char* name, int& status) {
    std::string problem;
    return EnterDirectories(dirs, problem) || Refuse(name, problem, status);
  }
  int Count() const { return static_cast<int>(words.size()); }

 private:
  static bool Refuse(const char* name, const std::string& problem, int& status) {
    std::fprintf(stderr, "%s: %s\n", name, problem.c_str());
    status = 64;
    return false;
  }
};

}  // namespace

const char* ProgramName() { return programName; }
void QuietWithoutTerminal() { quietPlain = true; }
void SetProgramName(const char* name) { programName = name; }

bool TakeDirectoryOptions(std::vector<std::string>& args, std::vector<std::string>& dirs, std::string& problem) {
  size_t i = 0;
  while (i < args.size() && args[i].rfind("-C", 0) == 0) {
    if (args[i].size() > 2) {
      dirs.push_back(args[i].substr(2));
      ++i;
    } else if (i + 1 < args.size()) {
      dirs.push_back(args[i + 1]);
      i += 2;
    } else {
      problem = "-C needs a directory";
      return false;
    }
  }
  args.erase(args.begin(), args.begin() + static_cast<long>(i));
  return true;
}

bool EnterDirectories(const std::vector<std::string>& dirs, std::string& problem) {
  for (const std::string& dir : dirs) {
    if (dir.empty()) continue;  // "-C ''" stays where it is, as git does
    if (CurrentFileSys().ChangeDir(dir.c_str()) != 0) {
      problem = "cannot enter the directory " + dir + " (-C): " + ErrnoInWords(errno);
      return false;
    }
  }
  return true;
}

std::string VersionLine(const char* programName) {
  return std::string(programName) + " (MELKA System)" + NumText(kVersion);
}

void SayOnStandardError(const std::string& line) {
  heldLines.push_back(line);
  if (!consoleOpen) WriteHeldLines();
}

const std::vector<std::string>& ProgramArguments() { return arguments; }

std::string CommandLineOf(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

namespace {

// The command line before the program's own work: -C DIR taken and
// entered, --help and --version answered. False, with the exit status, when
// the program ends here; else argc and argv are the program's own arguments
// (held by args).
bool TakeCommandLine(const ProgramAbout& about, Arguments& args, int& argc, char**& argv, int& status) {
  programName = about.name;
  if (!args.Take(about.name, argc, argv, status)) return false;
  argc = args.Count();
  argv = args.argv.data();
  if (AnswerAbout(about, argc, argv, status)) return false;
  return args.Enter(about.name, status);
}

}  // namespace

int RunInteractive(const ProgramAbout& about, int argc, char** argv, ProgramMain body) {
  int status = 0;
  Arguments args;
  if (!TakeCommandLine(about, args, argc, argv, status)) return status;
  const char* programName = about.name;
  if (!HaveTerminal()) {
    std::fprintf(stderr, "%s: needs a terminal (standard input and output must be a terminal)\n", programName);
    return 1;
  }
  std::unique_ptr<Console> console;
  try {
    console = OpenInteractiveConsole();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", programName, e.what());
    return 1;
  }
  // Prompts would fall off a smaller screen: it is said before anything is drawn.
  const int columns = console->Columns(), rows = console->Rows();
  if (columns < kMinimumColumns || rows < kMinimumRows) {
    console.reset();
    std::fprintf(stderr, "%s: %s\n", programName, TooSmallText(columns, rows).c_str());
    return 1;
  }
  return RunOn(std::move(console), programName, argc, argv, body);
}

int RunUnattended(const ProgramAbout& about, int argc, char** argv, ProgramMain body) {
  int status = 0;
  Arguments args;
  if (!TakeCommandLine(about, args, argc, argv, status)) return status;
  const char* name = BaseName(argc, argv);
  std::unique_ptr<Console> console;
  if (OutputIsTerminal()) {
    try {
      // The receiver's last screen stays on the terminal after it ends.
      console = OpenTerminalConsole(true);
    } catch (const std::exception&) {
      console = nullptr;  // an unusable terminal: carry on with plain lines
    }
  }
  if (!console && quietPlain) {
    console = OpenSilentConsole();
    EchoRunLog(true);
  }
  if (!console) console = OpenPlainConsole();
  return RunOn(std::move(console), name, argc, argv, body);
}

}  // namespace melka
