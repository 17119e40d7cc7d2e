// The history of a packet directory, for the sysop: what "MELKA.LOG" (and
// the older "MELKA.LO1" before it) says was sent, received and where,
// confirmed, and which receiver runs failed, oldest first. The logs are read
// line by line (toolkit/linefile.h), never whole; the lines that are no such
// event are passed over.
//
// The events as the programs log them (toolkit/runlog.h gives the line's
// start, "DATE TIME PROGRAM[PID] "):
//   sent       "Sent 'F.BIN', 70000 bytes in 3 blocks, on NET to System(s) @2 @3, transfer KEY"
//   received   "Received File 'F.BIN' From System @ 1 As DLOADS\SYSOP\F.BIN (transfer KEY, receipt sent)"
//   receipt    "Receipt From System @ 2 For File 'F.BIN' (transfer KEY) Counted: ..."
//   confirmed  "File 'F.BIN' (transfer KEY) On NET Confirmed By All Destinations"
//   failed     a receiver run's end with exit status 65, 70 or 75 (store/failedruns.h)
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace melka {

enum class HistoryKind { kSent, kReceived, kReceipt, kConfirmed, kFailed };

// "sent", "received", "receipt", "confirmed", "failed".
const char* HistoryKindName(HistoryKind kind);

struct HistoryEvent {
  HistoryKind kind = HistoryKind::kSent;
  std::string when;     // "2027-01-03 17:45:25": the line's (a failed run's: its end)
  std::string program;  // "MELKA", "MELKAM", "MELKACMD"
  std::string pid;
  std::string text;     // the line's text; a failed run's: "status N: " and its last line
  std::string file;     // the file's name; empty for a failed run
  std::string key;      // the transfer's KEY (store/arrivals.h); empty when the line names none
  std::string path;     // received: where the file is, as the log says
  std::vector<int> systems;  // sent: the destinations; received: the sender; receipt: who confirmed
  int status = 0;       // failed: the exit status
  std::string started;  // failed: when the run began and what its start line says
  std::string start;
};

// Hands each event of the packet directory's logs at or after since (a
// stamp "YYYY-MM-DD HH:MM:SS"; empty for all) to each, oldest first. False
// with a reason when a log is there but cannot be read (the events before
// have been handed on).
bool ReadHistory(const std::string& packetDir, const std::string& since,
                 const std::function<void(const HistoryEvent&)>& each, std::string& error);

// The event of one log line's text, when it is one of the four kinds logged
// as a line (sent, received, receipt, confirmed).
bool EventOfText(const std::string& text, HistoryEvent& event);

}  // namespace melka
