/*
 * Starts a program in a process group of its own, waits for it under a deadline and turns the way
 * it ended into one number. Around that, strace command lines are built: one is only handed back,
 * for the caller to run with a fault in it, while the counting one is run here at once and its
 * table read back as pairs of name and count.
 */
#include "tools/crashtest/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace melka::crashtest {

int RunIn(const std::vector<std::string>& argv, const std::string& cwd, const std::string& outFile,
          int timeoutSeconds) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::setpgid(0, 0);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int in = ::open("/dev/null", O_RDONLY);
    // Opened after the chdir, so a relative outFile lands in cwd.
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so that the group exists before any kill
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  // Doubles after each poll until it is 5 ms or more: 200 us, 400, 800, 1600, 3200, then 6400 for
  // good.
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      // Reaps the killed child, so that no zombie stays behind.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return kTimedOut;
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
  ::kill(-pid, SIGKILL);  // nothing of the run may outlive it
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Kept clear of exit statuses, which end at 255: SIGKILL (9) gives 1009.
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return -1;
}

std::vector<std::string> Injected(const std::string& strace, const Injection& fault,
                                  const std::vector<std::string>& argv) {
  std::string inject = "inject=" + fault.syscall + ":";
  inject += fault.error.empty() ? "signal=" + fault.signal : "error=" + fault.error;
  // With n = 3, "when=3" hits the third call alone, "when=3+" the third and those after it.
  inject += ":when=" + std::to_string(fault.n) + (fault.fromThenOn ? "+" : "");
  std::vector<std::string> out{strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + fault.syscall, "-e", inject, "--"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

bool CountCalls(const std::string& strace, const std::vector<std::string>& argv, const std::string& cwd,
                const std::string& workFile, std::vector<std::pair<std::string, int>>& calls) {
  std::vector<std::string> cmd{strace, "-f", "-qq", "-c", "-U", "calls,name", "-o", workFile, "--"};
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  if (RunIn(cmd, cwd, workFile + ".out") < 0) return false;
  // strace opened workFile from cwd, this opens it from the caller's directory: a relative path
  // works only where the two are the same.
  std::ifstream in(workFile);
  if (!in) return false;
  calls.clear();
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    int n = 0;
    std::string name;
    // The heading and the ruled lines don't start with a number and drop out here; the sum line
    // does, so it is excluded by name.
    if (words >> n >> name && name != "total") calls.emplace_back(name, n);
  }
  return true;
}

}  // namespace melka::crashtest
