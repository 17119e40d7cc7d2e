#include "toolkit/program.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/console.h"
#include "toolkit/numtext.h"
#include "toolkit/product.h"
#include "toolkit/terminal.h"

namespace melka {

namespace {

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
  int result = 1;
  const char* failure = nullptr;
  std::string what;
  try {
    result = body(CommandLineOf(argc, argv));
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
    return 1;
  }
  return result;
}

}  // namespace

std::string VersionLine(const char* programName) {
  return std::string(programName) + " (MELKA System)" + NumText(kVersion);
}

void SayOnStandardError(const std::string& line) {
  heldLines.push_back(line);
  if (!consoleOpen) WriteHeldLines();
}

std::string CommandLineOf(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

int RunInteractive(const ProgramAbout& about, int argc, char** argv, ProgramMain body) {
  int status = 0;
  if (AnswerAbout(about, argc, argv, status)) return status;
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
  if (AnswerAbout(about, argc, argv, status)) return status;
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
  if (!console) console = OpenPlainConsole();
  return RunOn(std::move(console), name, argc, argv, body);
}

}  // namespace melka
