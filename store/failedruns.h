// The receiver's runs that failed, for the sysop: the host ignores the
// receiver's exit status, so [L] and `MELKACMD list` show the runs that
// ended with 65 (something refused or damaged), 70 (an internal fault) or 75
// (a read or write failed: run again) since the sysop last looked, taken
// from "MELKA.LOG" of the packet directory (toolkit/runlog.h gives its
// lines: "DATE TIME MELKA[PID] start, ...", "... MELKA[PID] end, ..., exit
// status N").
//
// "MELKATMP.SAW" (16 bytes), in PacketDir, how far the sysop has looked,
// written in place:
//   offset width    field
//        0 4 chars  tag      "SEEN"
//        4 4        -        zero
//        8 uint64   logSeen  the length of MELKA.LOG when last looked
// A missing record, or one of any other length or tag, is 0: every run of
// the log is shown again (more, never fewer). A log shorter than logSeen
// was begun anew: it is read from its start.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/bytes.h"

namespace melka {

constexpr const char* kSeenRecordName = "MELKATMP.SAW";
constexpr const char* kSeenRecordTag = "SEEN";

struct SeenRecord : Record<16> {
  static constexpr size_t kTag = 0, kTagWidth = 4, kLogSeen = 8;
};

struct FailedRun {
  std::string when;    // "2026-12-24 15:33:18", as the log gives it
  std::string pid;
  int status = 0;
  std::string start;   // what the run's start line says ("packet NET\TEMP398.NET of network .0")
  std::string reason;  // the run's last line before its end, the failure as shown
};

// One line of a run log split at its parts ("2026-12-24 15:33:18
// MELKA[4711] text"); false for a line of another form.
struct LogLineParts {
  std::string_view when;  // "2026-12-24 15:33:18"
  std::string_view program;
  std::string_view pid;
  std::string_view text;
};
bool SplitLogLine(std::string_view line, LogLineParts& parts);

// Follows the lines of "MELKA.LOG" in their order and tells which end a
// receiver run that failed (the runs begun and not yet ended are held by
// process id).
class FailedRunFinder {
 public:
  // True, with the run, when the line ends a run that failed.
  bool Take(const LogLineParts& line, FailedRun& run);

 private:
  std::map<std::string, FailedRun, std::less<>> open_;
};

// The failed runs in packetDir's log after what the sysop has seen; logEnd
// is the log's length as read. False with a reason when the log exists but
// cannot be read (a missing log has no runs).
bool ReadFailedRuns(const std::string& packetDir, std::vector<FailedRun>& runs, uint64_t& logEnd, std::string& error);

// Records that the sysop has seen the log up to logEnd. False when that
// could not be written.
bool MarkFailedRunsSeen(const std::string& packetDir, uint64_t logEnd);

// "2026-12-24 15:33:18 status 75: Could Not ..." for a screen or a list.
std::string FailedRunText(const FailedRun& run);

}  // namespace melka
