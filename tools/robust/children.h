// Test helper: runs work in child processes, as a user or a mailer hook
// would run the programs: a built program with its arguments in a working
// directory of its own, its output to a file, standard input from
// /dev/null; or a function of the test executable in a forked child. Either
// may run under a file size limit (RLIMIT_FSIZE with SIGXFSZ ignored), so
// that every write past the limit fails as on a full disk. The parent's
// working directory is never changed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace melka::robust {

constexpr long long kNoLimit = -1;

inline void LimitFileSize(long long limit) {
  if (limit == kNoLimit) return;
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(120);
}

// Starts the program; gives the child's pid (or -1).
inline pid_t StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& outFile, long long fileSizeLimit = kNoLimit) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::chdir(cwd.c_str()) != 0) ::_exit(121);
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) ::_exit(122);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  LimitFileSize(fileSizeLimit);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(123);
}

// Starts a function of this executable in a forked child; its result is the
// child's exit status. Standard output and error go to /dev/null.
inline pid_t StartFunction(const std::function<int()>& work, long long fileSizeLimit = kNoLimit) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  LimitFileSize(fileSizeLimit);
  ::_exit(work());
}

// The exit status of the child, or 1000 + the signal that ended it, or -1.
inline int WaitFor(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return -1;
}

}  // namespace melka::robust
