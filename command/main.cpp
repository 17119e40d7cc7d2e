// MELKACMD, the command line for scripts.
#include <algorithm>
#include <iostream>

#include "command/melkacmd.h"
#include "toolkit/program.h"
#include "toolkit/signals.h"

int main(int argc, char** argv) {
  // A signal before a send writes ends the run at once; one during it waits
  // for the commit, and the run still reports the send and ends with 0.
  melka::EndOnSignals("MELKACMD");
  melka::SetProgramName("MELKACMD");
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> dirs;
  std::string problem;
  if (!melka::TakeDirectoryOptions(args, dirs, problem)) {
    std::cerr << "MELKACMD: " << problem << "\n(MELKACMD --help tells how it is used)\n";
    return 64;
  }
  // --help and --version are answered wherever the program was started.
  const bool about = std::find_if(args.begin(), args.end(), [](const std::string& a) {
                       return a == "--help" || a == "--version";
                     }) != args.end();
  if (!about && !melka::EnterDirectories(dirs, problem)) {
    std::cerr << "MELKACMD: " << problem << "\n";
    return 64;
  }
  return melka::CommandMain(args, std::cout, std::cerr);
}
