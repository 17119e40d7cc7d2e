// What a run reports for the sysop and for the program that started it: the
// log "MELKA.LOG" (one whole line per event, with the time, the program and
// its process id) and the run's exit status, the worst outcome noted.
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

// Notes an outcome of the run; the run's status is the worst one noted
// (75 over 65 over 0).
void NoteOutcome(int status);
int RunOutcome();
void ResetOutcome();

// Lines go to directory + "MELKA.LOG" from now on, each naming program.
void OpenRunLog(const std::string& directory, const std::string& program);
// One event, written whole (never cut); nothing when no log is open.
void LogLine(const std::string& text);
void CloseRunLog();

}  // namespace melka
