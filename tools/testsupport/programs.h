// Test support: runs work in child processes, as a user or a mailer hook
// would run the programs: a built program (found in MELKA_BIN_DIR) with its
// arguments in a working directory of its own, without a controlling
// terminal, its output to a file, standard input from /dev/null; or a
// function of the test executable in a forked child. Either may run under a
// file size limit (RLIMIT_FSIZE with SIGXFSZ ignored), so that every write
// past the limit fails as on a full disk. The parent's working directory is
// never changed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace melka {

#ifdef MELKA_BIN_DIR
inline std::string BinDir() { return MELKA_BIN_DIR; }
inline std::string Bin(const std::string& name) { return BinDir() + "/" + name; }
#endif

constexpr long long kNoLimit = -1;

// Starts the program; gives the child's pid (or -1). Standard error goes to
// errFile, or with standard output to outFile when errFile is empty.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& outFile, long long fileSizeLimit = kNoLimit, const std::string& errFile = "");

// Starts a function of this executable in a forked child; its result is the
// child's exit status. Standard output and error go to /dev/null.
pid_t StartFunction(const std::function<int()>& work, long long fileSizeLimit = kNoLimit);

// The exit status of the child, or 1000 + the signal that ended it, or -1.
int WaitFor(pid_t pid);

// The exit status of the child, or -1 when it was killed or did not end
// within the timeout (it is killed then).
int WaitFor(pid_t pid, int timeoutSeconds);

struct RunResult {
  int status = -1;  // exit status, -1 when killed or not run
  std::string out;  // standard output and error together
};

// Runs the program to its end (killed after the timeout) and gives its
// status and output.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd, int timeoutSeconds = 120);

}  // namespace melka
