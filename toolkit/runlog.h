// What a run reports for the sysop and for the program that started it: the
// log "MELKA.LOG" (one whole line per event, with the time, the program and
// its process id) and the run's exit status, the worst outcome noted.
//
// The log is appended to through a descriptor opened with O_APPEND, and every
// line goes out in one write, so that the lines of overlapping runs never mix.
// Past its size it is turned over to "MELKA.LO1" when a log is opened
// (toolkit/linefile.h); a run whose log another run turned over meanwhile
// writes its next line to the new one.
// Nothing is forced to the disk: the log costs one write per event. A line
// that cannot be written never changes the run's outcome; the run goes on
// without its log and says so once on standard error.
#pragma once

#include <string>

namespace melka {

// Exit statuses (sysexits.h values), shared by the programs.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 64;     // no packet named
constexpr int kExitDamaged = 65;   // something in the input was damaged or refused
constexpr int kExitNoInput = 66;   // the input is missing, unreadable or not a regular file
constexpr int kExitRetry = 75;     // a read or write failed: run again later
constexpr int kExitConfig = 78;    // "MELKA.CFG" invalid

constexpr const char* kRunLogName = "MELKA.LOG";

// Notes an outcome of the run; the run's status is the worst one noted
// (75 over 65 over 0).
void NoteOutcome(int status);
int RunOutcome();
void ResetOutcome();

// Lines go to directory + "MELKA.LOG" from now on (the file is created when
// missing), each naming program. A directory is DOS-style, with its final
// separator, or empty for the current directory.
void OpenRunLog(const std::string& directory, const std::string& program);
// One event, written whole (never cut); nothing when no log is open. Line
// ends and other control characters in the text become blanks, so that one
// event stays one line.
void LogLine(const std::string& text);
void CloseRunLog();

// With echo on, every event that LogLine is given is also written to
// standard output as one plain line (the text alone, whether or not a log is
// open): the whole output of a quiet run without a terminal.
void EchoRunLog(bool echo);

// The line as LogLine writes it: "2026-12-24 15:33:18 MELKA[4711] text".
std::string RunLogLine(const std::string& program, const std::string& text);

}  // namespace melka
