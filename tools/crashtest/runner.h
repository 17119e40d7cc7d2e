// Running the built programs for the crash test: one program in a working
// directory of its own, standard input from /dev/null, its output to a
// file, in a process group of its own that is killed whole when the run
// takes too long; and the same under strace with one fault injected.
#pragma once

#include <string>
#include <vector>

namespace melka::crashtest {

constexpr int kTimedOut = -2;

// The exit status, 1000 + the signal that ended the run, kTimedOut, or -1
// when it could not be started.
int RunIn(const std::vector<std::string>& argv, const std::string& cwd, const std::string& outFile,
          int timeoutSeconds = 60);

// One fault: at the N-th call of the system call (counted in the one
// process), or from then on, an error or a signal.
struct Injection {
  std::string syscall;
  int n = 0;
  bool fromThenOn = false;
  std::string error;   // "ENOSPC", "EIO"; empty for a signal
  std::string signal;  // "SIGKILL", "SIGHUP"
};

// strace's command line for the injection in front of argv.
std::vector<std::string> Injected(const std::string& strace, const Injection& fault,
                                  const std::vector<std::string>& argv);

// How many times a run makes each system call: strace -c over the run.
bool CountCalls(const std::string& strace, const std::vector<std::string>& argv, const std::string& cwd,
                const std::string& workFile, std::vector<std::pair<std::string, int>>& calls);

}  // namespace melka::crashtest
