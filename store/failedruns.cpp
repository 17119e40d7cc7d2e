/*
 * Finds the runs that ended badly in the part of the run log not yet looked at. ReadUnseenLines
 * starts at the offset held in the seen record and returns whole lines, and ReadFailedRuns pairs
 * their start and end lines by process id. It also returns logEnd, which the caller hands to
 * MarkFailedRunsSeen once the runs have been shown; until then the same runs are reported again.
 */
#include "store/failedruns.h"

#include <map>

#include "toolkit/checkedio.h"
#include "toolkit/fileio.h"
#include "toolkit/runlog.h"

namespace melka {

namespace {

constexpr size_t kStampWidth = 19;  // "2026-12-24 15:33:18"
constexpr uint16_t kPiece = 32768;

// A record that is missing, unreadable or not whole gives 0, the start of the log, so runs are
// shown again rather than passed over.
uint64_t SeenUpTo(const std::string& packetDir) {
  ErrorWord = 0;
  const int16_t handle = FOPENNL(packetDir + kSeenRecordName, 0);
  if (handle == 0) return 0;
  SeenRecord r;
  const bool whole = FLENGTH(handle) == static_cast<int32_t>(SeenRecord::kSize) &&
                     ReadAt(handle, 0, r.data(), SeenRecord::kSize) &&
                     r.Text(SeenRecord::kTag, SeenRecord::kTagWidth) == kSeenRecordTag;
  FCLOSE(handle);
  return whole ? GetU64(r.data() + SeenRecord::kLogSeen) : 0;
}

// One line of the log: the run's process id and what follows "MELKA[PID] ".
bool SplitLine(const std::string& line, std::string& pid, std::string& text) {
  const std::string program = std::string(" MELKA[");
  // The program name must follow the 19 characters of the stamp directly. In "2026-12-24 15:33:18
  // MELKA[41] start, x" the process id begins at 26, the closing bracket is at 28 and the text
  // begins at 30.
  if (line.size() <= kStampWidth || line.compare(kStampWidth, program.size(), program) != 0) return false;
  const size_t close = line.find("] ", kStampWidth + program.size());
  if (close == std::string::npos) return false;
  pid = line.substr(kStampWidth + program.size(), close - kStampWidth - program.size());
  text = line.substr(close + 2);
  return true;
}

// The log's whole lines from where the sysop last looked (all of it when
// the log was begun anew since); from is where they start. True with none
// for a missing log.
bool ReadUnseenLines(const std::string& packetDir, std::string& text, uint64_t& from, std::string& error) {
  text.clear();
  from = 0;
  const std::string name = packetDir + kRunLogName;
  int16_t handle;
  if (const FileStatus opened = OpenExistingNoLink(name, 0, handle); !opened.ok()) {
    if (opened.missing()) return true;
    error = name + " cannot be read";
    return false;
  }
  const int32_t length = FLENGTH(handle);
  from = SeenUpTo(packetDir);
  if (from > static_cast<uint64_t>(length)) from = 0;
  text.resize(static_cast<size_t>(length) - static_cast<size_t>(from));
  bool ok = true;
  for (size_t at = 0; ok && at < text.size(); at += kPiece) {
    // A piece must fit the 16-bit count: 70000 bytes are read as 32768, 32768 and 4464.
    const uint16_t piece = static_cast<uint16_t>(std::min<size_t>(kPiece, text.size() - at));
    ok = ReadAt(handle, static_cast<int32_t>(from + at), text.data() + at, piece);
  }
  FCLOSE(handle);
  if (!ok) {
    text.clear();
    error = name + " cannot be read";
    return false;
  }
  // Only whole lines: one being written now is for the next look.
  const size_t lastEnd = text.rfind('\n');
  // The caller's logEnd is counted from this cut text: with from 100 and the last line end at
  // index 39, 40 bytes stay and logEnd is 140, so the unfinished line is read again.
  text.resize(lastEnd == std::string::npos ? 0 : lastEnd + 1);
  return true;
}

}  // namespace

bool ReadFailedRuns(const std::string& packetDir, std::vector<FailedRun>& runs, uint64_t& logEnd, std::string& error) {
  runs.clear();
  logEnd = 0;
  std::string text;
  uint64_t from = 0;
  if (!ReadUnseenLines(packetDir, text, from, error)) return false;
  logEnd = from + text.size();
  // Process ids can come round again, so an end line takes its entry out and a new start line
  // replaces an entry left without an end. Runs still open after the last line are not reported.
  std::map<std::string, FailedRun> open;  // runs begun, by process id
  for (size_t at = 0; at < text.size();) {
    // Always finds a line end, because the text is either empty or ends with one.
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    std::string pid, rest;
    if (!SplitLine(line, pid, rest)) continue;
    if (rest.rfind("start, ", 0) == 0) {
      FailedRun r;
      r.when = line.substr(0, kStampWidth);
      r.pid = pid;
      r.start = rest.substr(7);
      open[pid] = r;
      continue;
    }
    const auto run = open.find(pid);
    if (rest.rfind("end, ", 0) == 0) {
      const size_t status = rest.rfind("exit status ");
      // The 12 skips "exit status " itself, so "end, exit status 70" gives 70. A line without
      // these words counts as 0 and is not reported.
      const int n = status == std::string::npos ? 0 : std::atoi(rest.c_str() + status + 12);
      if (n == kExitDamaged || n == 70 || n == kExitRetry) {
        // A run that started before the unseen part has no entry; it is reported with the time of
        // its end line and with no start or reason.
        FailedRun r = run != open.end() ? run->second : FailedRun{line.substr(0, kStampWidth), pid, 0, "", ""};
        r.status = n;
        runs.push_back(r);
      }
      if (run != open.end()) open.erase(run);
      continue;
    }
    // Each further line overwrites the one before, so the reason is the last thing the run logged
    // before its end.
    if (run != open.end()) run->second.reason = rest;
  }
  return true;
}

bool MarkFailedRunsSeen(const std::string& packetDir, uint64_t logEnd) {
  SeenRecord r;
  r.SetText(SeenRecord::kTag, SeenRecord::kTagWidth, kSeenRecordTag);
  // Takes the logEnd of the read that was shown, not the log's present length, so that lines added
  // in between stay unseen.
  PutU64(r.data() + SeenRecord::kLogSeen, logEnd);
  int32_t length = 0;
  const int16_t handle = OpenReadWrite(packetDir + kSeenRecordName, length);
  if (handle == 0) return false;
  const bool ok = WriteAt(handle, 0, r.data(), SeenRecord::kSize);
  FCLOSE(handle);
  return ok;
}

std::string FailedRunText(const FailedRun& run) {
  // A run that logged nothing between start and end has no reason, and its start text is shown
  // instead.
  return run.when + " status " + std::to_string(run.status) + ": " + (run.reason.empty() ? run.start : run.reason);
}

}  // namespace melka
