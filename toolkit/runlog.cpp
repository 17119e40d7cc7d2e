#include "toolkit/runlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "toolkit/clock.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/fsys.h"
#include "toolkit/linefile.h"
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
  std::string path;  // as HostPath gave it at the open
  std::string program;
  // The file fd has open (an open file never becomes another), taken once
  // at its open; held is false when it could not be.
  bool held = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

RunLog runLog;
bool echoLines = false;

// The log cannot be written: said once, then the run goes on without it.
void GiveUp(int err) {
  SayOnStandardError(runLog.program + ": cannot write " + runLog.name + ": " + ErrnoInWords(err) +
                     "; the run goes on without its log");
  if (runLog.fd >= 0) CurrentFileSys().Close(runLog.fd);
  runLog.fd = -1;
}

// Takes the identity of the file the log's descriptor has open.
void HoldIdentity(FileSys& fs) {
  struct stat st {};
  runLog.held = runLog.fd >= 0 && fs.Stat(runLog.fd, &st) == 0;
  runLog.dev = st.st_dev;
  runLog.ino = st.st_ino;
}

// True when the log's name leads to the file the descriptor has open; false
// once another run has turned the log over (toolkit/linefile.h).
bool StillNamed(FileSys& fs, const std::string& path) {
  struct stat named {};
  if (!runLog.held || fs.StatPath(path.c_str(), &named) != 0) return false;
  return runLog.dev == named.st_dev && runLog.ino == named.st_ino;
}

// This process's number, asked for once (no program here forks).
long ProcessNumber() {
  static const long pid = static_cast<long>(::getpid());
  return pid;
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
  std::string line = stamp + program + "[" + std::to_string(ProcessNumber()) + "] ";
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
  // A log past its size is begun again; one that cannot be renamed grows on.
  TurnOverIfLarge(runLog.name, OlderName(runLog.name));
  runLog.path = HostPath(runLog.name);
  runLog.fd = OpenForAppend(runLog.path);
  if (runLog.fd < 0) {
    GiveUp(errno);
    return;
  }
  HoldIdentity(CurrentFileSys());
}

void EchoRunLog(bool echo) { echoLines = echo; }

void LogLine(const std::string& text) {
  if (echoLines) {
    std::string plain = text;
    for (char& c : plain) c = static_cast<unsigned char>(c) < 32 || c == 127 ? ' ' : c;
    plain.push_back('\n');
    std::fwrite(plain.data(), 1, plain.size(), stdout);
  }
  if (runLog.fd < 0) return;
  const std::string line = RunLogLine(runLog.program, text);
  FileSys& fs = CurrentFileSys();
  if (!StillNamed(fs, runLog.path)) {
    // Turned over by another run: the line goes to the log begun since.
    const int fd = OpenForAppend(runLog.path);
    if (fd >= 0) {
      fs.Close(runLog.fd);
      runLog.fd = fd;
      HoldIdentity(fs);
    }
  }
  ssize_t n;
  do {
    // Past the tracker of what is not forced yet: the log reports, it
    // vouches for nothing, and a flush of what does never waits for it.
    n = InstalledOrPosix().Write(runLog.fd, line.data(), line.size());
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
