/*
 * Forks children for the tests and turns the way each one ended into a number. A child whose setup
 * fails leaves with a status from 120 to 123, so the caller learns of it by waiting, not from the
 * returned pid. RunProgram chains the steps: start with a temporary output file, wait with a
 * deadline, read the file back.
 */
#include "tools/testsupport/programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tools/testsupport/wholefile.h"

namespace melka {

namespace {

void LimitFileSize(long long limit) {
  if (limit == kNoLimit) return;
  ::signal(SIGXFSZ, SIG_IGN);
  // The hard limit is set too, so an unprivileged child cannot raise it again; limit and ignored
  // signal both survive execv.
  const rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(120);
}

}  // namespace

pid_t StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& outFile, long long fileSizeLimit, const std::string& errFile) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Comes first, so that relative output and program paths resolve against cwd.
  if (::chdir(cwd.c_str()) != 0) ::_exit(121);
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = errFile.empty() ? out : ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) ::_exit(122);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::setsid();  // no controlling terminal
  LimitFileSize(fileSizeLimit);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(123);
}

// The child leaves through _exit: the result keeps its low 8 bits (256 arrives as 0), and no
// atexit handlers run or inherited stdio buffers are flushed.
pid_t StartFunction(const std::function<int()>& work, long long fileSizeLimit) {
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

int WaitFor(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Exit statuses end at 255, so the offset keeps signals apart: SIGKILL (9) gives 1009.
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return -1;
}

int WaitFor(pid_t pid, int timeoutSeconds) {
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // WNOHANG gives 0 while the child runs, which leads on to the deadline check and the sleep.
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd, int timeoutSeconds) {
  RunResult r;
  char outName[] = "/tmp/melka-run-XXXXXX";
  const int outFd = ::mkstemp(outName);
  if (outFd < 0 || argv.empty()) return r;
  ::close(outFd);
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  r.status = WaitFor(StartProgram(argv[0], args, cwd, outName), timeoutSeconds);
  r.out = ReadFile(outName);
  ::unlink(outName);
  return r;
}

}  // namespace melka
