#include "toolkit/runlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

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

// One of the two logs of a run, opened when the run begins.
struct LogFile {
  LogFile(const char* b, int64_t size) : base(b), turnOver(size) {}
  const char* base;  // "MELKA.LOG"
  int64_t turnOver;
  int fd = -1;
  std::string name;    // DOS-style, as the messages show it
  std::string path;    // as HostPath gave it at the open
  // The file fd has open (an open file never becomes another), taken once
  // at its open; held is false when it could not be.
  bool held = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

LogFile events(kRunLogName, kRunLogTurnOver);
LogFile runLines(kRunLinesName, kRunLinesTurnOver);
bool logOpen = false;
std::string logDirectory;
std::string logProgram;
std::string heldStart;  // the start line, until it goes to the events' log
bool startHeld = false;
bool hadEvent = false;
bool echoLines = false;

// This process's number, asked for once (no program here forks).
long ProcessNumber() {
  static const long pid = static_cast<long>(::getpid());
  return pid;
}

// The log cannot be written: said once, then the run goes on without it.
void GiveUp(LogFile& f, int err) {
  SayOnStandardError(logProgram + ": cannot write " + f.name + ": " + ErrnoInWords(err) +
                     "; the run goes on without its log");
  if (f.fd >= 0) CurrentFileSys().Close(f.fd);
  f.fd = -1;
}

// Takes the identity of the file the log's descriptor has open.
void HoldIdentity(FileSys& fs, LogFile& f) {
  struct stat st {};
  f.held = f.fd >= 0 && fs.Stat(f.fd, &st) == 0;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
}

// True when the log's name leads to the file the descriptor has open; false
// once another run has turned the log over (toolkit/linefile.h).
bool StillNamed(FileSys& fs, const LogFile& f) {
  struct stat named {};
  if (!f.held || fs.StatPath(f.path.c_str(), &named) != 0) return false;
  return f.dev == named.st_dev && f.ino == named.st_ino;
}

void Close(LogFile& f) {
  if (f.fd >= 0) CurrentFileSys().Close(f.fd);
  f.fd = -1;
}

// Opens the log for the run: a log past its size is begun again (one that
// cannot be renamed grows on).
void OpenForRun(LogFile& f) {
  f.name = logDirectory + f.base;
  TurnOverIfLarge(f.name, OlderName(f.name), f.turnOver);
  f.path = HostPath(f.name);
  f.fd = OpenForAppend(f.path);
  if (f.fd < 0) {
    GiveUp(f, errno);
    return;
  }
  HoldIdentity(CurrentFileSys(), f);
}

// Appends the lines (whole ones) in one write.
void Append(LogFile& f, const std::string& lines) {
  if (!logOpen || f.fd < 0) return;
  FileSys& fs = CurrentFileSys();
  if (!StillNamed(fs, f)) {
    // Turned over by another run: the line goes to the log begun since.
    const int fd = OpenForAppend(f.path);
    if (fd >= 0) {
      fs.Close(f.fd);
      f.fd = fd;
      HoldIdentity(fs, f);
    }
  }
  ssize_t n;
  do {
    // Past the tracker of what is not forced yet: the logs report, they
    // vouch for nothing, and a flush of what does never waits for them.
    n = InstalledOrPosix().Write(f.fd, lines.data(), lines.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    GiveUp(f, errno);
  } else if (static_cast<size_t>(n) != lines.size()) {
    GiveUp(f, ENOSPC);  // the system took only part of the line
  }
}

void Echo(const std::string& text) {
  if (!echoLines) return;
  std::string plain = LogText(text);
  plain.push_back('\n');
  std::fwrite(plain.data(), 1, plain.size(), stdout);
}

// The held start line, once, before the run's first line in the events' log.
std::string StartBefore(const std::string& line) {
  if (!startHeld) return line;
  startHeld = false;
  return RunLogLine(logProgram, heldStart) + line;
}

// The text after "PROGRAM[PID] " of a log line; empty when it has none.
std::string_view TextOf(std::string_view line) {
  const size_t close = line.find("] ");
  return close == std::string_view::npos ? std::string_view() : line.substr(close + 2);
}

}  // namespace

std::string LogText(std::string text) {
  for (char& c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32) c = ' ';
    else if (b >= 127) c = '?';
  }
  return text;
}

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
  line += LogText(text);
  line.push_back('\n');
  return line;
}

void OpenRunLog(const std::string& directory, const std::string& program) {
  CloseRunLog();
  logOpen = true;
  logDirectory = directory;
  logProgram = program;
  // Both opened (and turned over) before the run does anything, so that a
  // run stopped there has done nothing yet.
  OpenForRun(events);
  OpenForRun(runLines);
}

void EchoRunLog(bool echo) { echoLines = echo; }

void LogLine(const std::string& text) {
  Echo(text);
  if (!logOpen) return;
  Append(events, StartBefore(RunLogLine(logProgram, text)));
  hadEvent = true;
}

void LogStart(const std::string& text) {
  Echo(text);
  if (!logOpen) return;
  heldStart = text;
  startHeld = true;
  Append(runLines, RunLogLine(logProgram, text));
}

void RunLine(const std::string& text, bool echo) {
  if (echo) Echo(text);
  Append(runLines, RunLogLine(logProgram, text));
}

void LogEnd(const std::string& text, bool failed) {
  Echo(text);
  if (!logOpen) return;
  const std::string line = RunLogLine(logProgram, text);
  Append(runLines, line);
  if (hadEvent || failed) Append(events, StartBefore(line));
}

bool RunHadEvent() { return hadEvent; }

bool RunLogOpen() { return logOpen; }

void CloseRunLog() {
  Close(events);
  Close(runLines);
  logOpen = false;
  startHeld = false;
  hadEvent = false;
}

bool RunLogHolds(const std::string& directory, const std::string& given, const std::string& givenAfter) {
  // Compared as the log writes them.
  const std::string text = LogText(given);
  const std::string after = LogText(givenAfter);
  const std::string log = directory + kRunLogName;
  bool found = false;
  for (const std::string& name : {OlderName(log), log}) {
    int err = 0;
    ReadLines(name, 0, [&](std::string_view line, uint64_t) {
      const std::string_view t = TextOf(line);
      if (t == text) found = true;
      else if (!after.empty() && t.substr(0, after.size()) == after) found = false;
      return after.empty() ? !found : true;
    }, err);
    if (found && after.empty()) return true;
  }
  return found;
}

}  // namespace melka
