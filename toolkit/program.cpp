#include "toolkit/program.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "toolkit/console.h"
#include "toolkit/terminal.h"

namespace melka {

namespace {

// The program's name as it was started, for messages on standard error.
const char* BaseName(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return "MELKA";
  const char* slash = std::strrchr(argv[0], '/');
  return slash ? slash + 1 : argv[0];
}

// Runs the body on the console; the console is closed (the terminal
// restored) before any error is reported.
int RunOn(std::unique_ptr<Console> console, const char* name, int argc, char** argv, ProgramMain body) {
  InstallConsole(console.get());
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
  if (failure != nullptr) {
    std::fprintf(stderr, "%s: %s\n", name, failure);
    return 1;
  }
  return result;
}

}  // namespace

std::string CommandLineOf(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

int RunInteractive(const char* programName, int argc, char** argv, ProgramMain body) {
  if (!HaveTerminal()) {
    std::fprintf(stderr, "%s: needs a terminal (standard input and output must be a terminal)\n", programName);
    return 1;
  }
  std::unique_ptr<Console> console;
  try {
    console = OpenTerminalConsole();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", programName, e.what());
    return 1;
  }
  return RunOn(std::move(console), programName, argc, argv, body);
}

int RunUnattended(int argc, char** argv, ProgramMain body) {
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
