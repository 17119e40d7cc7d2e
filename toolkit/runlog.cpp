#include "toolkit/runlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "toolkit/clock.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/fsys.h"
#include "toolkit/program.h"

namespace melka {

namespace {

int worst = kExitOk;

int Rank(int status) {
  switch (status) {
    case kExitRetry:
      return 2;
    case kExitDamaged:
      return 1;
    default:
      return 0;
  }
}

struct RunLog {
  int fd = -1;
  std::string name;  // DOS-style, as the messages show it
  std::string program;
};

RunLog runLog;

// The log cannot be written: said once, then the run goes on without it.
void GiveUp(int err) {
  SayOnStandardError(runLog.program + ": cannot write " + runLog.name + ": " + ErrnoInWords(err) +
                     "; the run goes on without its log");
  if (runLog.fd >= 0) CurrentFileSys().Close(runLog.fd);
  runLog.fd = -1;
}

int OpenAppending(FileSys& fs, const std::string& path, int flags) {
  int fd;
  do {
    // O_NONBLOCK: a FIFO planted under the name must not hold the run.
    fd = fs.Open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

void NoteOutcome(int status) {
  if (Rank(status) > Rank(worst)) worst = status;
}

int RunOutcome() { return worst; }

void ResetOutcome() { worst = kExitOk; }

std::string RunLogLine(const std::string& program, const std::string& text) {
  const LocalTime t = CurrentClock().Now();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::string line = stamp + program + "[" + std::to_string(::getpid()) + "] ";
  line.reserve(line.size() + text.size() + 1);
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    line.push_back(b < 32 || b == 127 ? ' ' : c);
  }
  line.push_back('\n');
  return line;
}

void OpenRunLog(const std::string& directory, const std::string& program) {
  CloseRunLog();
  runLog.name = directory + kRunLogName;
  runLog.program = program;
  FileSys& fs = CurrentFileSys();
  const std::string path = HostPath(runLog.name);
  runLog.fd = OpenAppending(fs, path, 0);
  if (runLog.fd < 0 && errno == ENOENT) {
    ListingChange change(path);
    runLog.fd = OpenAppending(fs, path, O_CREAT);
    if (runLog.fd >= 0) change.Added();
  }
  if (runLog.fd < 0) GiveUp(errno);
}

void LogLine(const std::string& text) {
  if (runLog.fd < 0) return;
  const std::string line = RunLogLine(runLog.program, text);
  ssize_t n;
  do {
    n = CurrentFileSys().Write(runLog.fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    GiveUp(errno);
  } else if (static_cast<size_t>(n) != line.size()) {
    GiveUp(ENOSPC);  // the system took only part of the line
  }
}

void CloseRunLog() {
  if (runLog.fd >= 0) CurrentFileSys().Close(runLog.fd);
  runLog.fd = -1;
}

}  // namespace melka
