// What a run reports for the sysop and for the program that started it, and
// the run's exit status, the worst outcome noted. Two logs, both in the
// packet directory, one whole line each ("DATE TIME PROGRAM[PID] text"):
//
// - "MELKA.LOG", the events: files sent, received and where, receipts
//   counted, polls, requests, asks, drops, purges and every failure, with
//   the start and end lines of the runs that had an event or failed. It
//   turns over at 4 MiB ("MELKA.LO1"), so that no number of blocks or runs
//   pushes an event out.
// - "MELKA.RUN", the run lines: the start and end of every run, what a run
//   did on the way (a packet taken into custody) and each block's line. It
//   turns over at 1 MiB ("MELKA.RU1").
//
// A run's start line is held until its first event and goes out in the same
// write, so that a run killed at any point leaves each event it logged once,
// with its start before it. Both logs are opened when the run begins and
// appended to through a descriptor opened with O_APPEND, every write whole,
// so that the lines of overlapping runs never mix. Past its size a log is
// turned over when it is opened (toolkit/linefile.h); a run whose log
// another run turned over meanwhile writes its next line to the new one.
// Nothing is forced to the disk: a log reports, it does not vouch. A line
// that cannot be written never changes the run's outcome; the run goes on
// without that log and says so once on standard error.
#pragma once

#include <cstdint>
#include <string>

namespace melka {

// Exit statuses (sysexits.h values), shared by the programs.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 64;     // no packet named
constexpr int kExitDamaged = 65;   // something in the input was damaged or refused
constexpr int kExitNoInput = 66;   // the input is missing, unreadable or not a regular file
constexpr int kExitInternal = 70;  // an internal fault (toolkit/internalfault.h): a retry would not mend it
constexpr int kExitRetry = 75;     // a read or write failed: run again later
constexpr int kExitConfig = 78;    // "MELKA.CFG" invalid

constexpr const char* kRunLogName = "MELKA.LOG";    // the events
constexpr const char* kRunLinesName = "MELKA.RUN";  // the run lines
constexpr int64_t kRunLogTurnOver = 4 * 1024 * 1024;
constexpr int64_t kRunLinesTurnOver = 1024 * 1024;

// Notes an outcome of the run; the run's status is the worst one noted
// (75 over 65 over 0).
void NoteOutcome(int status);
int RunOutcome();
void ResetOutcome();

// Lines go to directory + "MELKA.LOG" and "MELKA.RUN" from now on (each
// created when missing), each naming program; this begins a run. A directory is DOS-style, with its final separator, or empty for
// the current directory.
void OpenRunLog(const std::string& directory, const std::string& program);
// One event, written whole (never cut) to "MELKA.LOG"; nothing when no log
// is open. The text is written as LogText gives it.
void LogLine(const std::string& text);
// The run's start line: to "MELKA.RUN" at once, to "MELKA.LOG" with the
// run's first event (or its end, when it failed).
void LogStart(const std::string& text);
// A line of the run that is no event ("took ... into custody"): to
// "MELKA.RUN". A block's line is not echoed (echo false).
void RunLine(const std::string& text, bool echo = true);
// The run's end line: to "MELKA.RUN", and to "MELKA.LOG" when the run had
// an event or failed.
void LogEnd(const std::string& text, bool failed);
// True when this run has written an event since its log was opened.
bool RunHadEvent();
// True between OpenRunLog and CloseRunLog.
bool RunLogOpen();
void CloseRunLog();

// True when "MELKA.LOG" or "MELKA.LO1" of the directory holds a line whose
// text (after "PROGRAM[PID] ") is exactly LogText(text): an event a run that stopped
// had already logged. With after, only a line after the last one whose text
// begins with after counts. Read line by line, never whole.
bool RunLogHolds(const std::string& directory, const std::string& text, const std::string& after = "");

// With echo on, every line that LogLine, LogStart, LogEnd and RunLine are
// given (not the blocks' lines) is also written to standard output as one
// plain line (the text alone, whether or not a log is open): the whole
// output of a quiet run without a terminal.
void EchoRunLog(bool echo);

// A text as the logs and the plain output hold it: line ends and other
// control characters become blanks, so that one event stays one line, and
// DEL and every byte from 128 on (a name that came in a packet: an 8-bit
// CSI, each byte of a UTF-8 character) "?", so that no line can move a
// terminal's cursor or start an escape sequence when it is shown.
std::string LogText(std::string text);

// The line as LogLine writes it: "2026-12-24 15:33:18 MELKA[4711] text".
std::string RunLogLine(const std::string& program, const std::string& text);

}  // namespace melka
