#include "toolkit/runlog.h"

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

}  // namespace

void NoteOutcome(int status) {
  if (Rank(status) > Rank(worst)) worst = status;
}

int RunOutcome() { return worst; }

void ResetOutcome() { worst = kExitOk; }

void OpenRunLog(const std::string&, const std::string&) {}

void LogLine(const std::string&) {}

void CloseRunLog() {}

}  // namespace melka
