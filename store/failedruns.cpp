#include "store/failedruns.h"

#include <sys/stat.h>

#include <cstdlib>

#include "toolkit/checkedio.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"
#include "toolkit/fsys.h"
#include "toolkit/linefile.h"
#include "toolkit/runlog.h"

namespace melka {

namespace {

constexpr size_t kStampWidth = 19;  // "2026-12-24 15:33:18"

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

// The length of the log, 0 when it is not there.
uint64_t LogLength(const std::string& name) {
  struct stat st {};
  if (CurrentFileSys().StatPath(HostPath(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

bool SplitLogLine(std::string_view line, LogLineParts& parts) {
  if (line.size() <= kStampWidth + 1 || line[kStampWidth] != ' ') return false;
  const size_t open = line.find('[', kStampWidth + 1);
  if (open == std::string_view::npos) return false;
  const size_t close = line.find("] ", open);
  if (close == std::string_view::npos) return false;
  parts.when = line.substr(0, kStampWidth);
  parts.program = line.substr(kStampWidth + 1, open - kStampWidth - 1);
  parts.pid = line.substr(open + 1, close - open - 1);
  parts.text = line.substr(close + 2);
  return true;
}

bool FailedRunFinder::Take(const LogLineParts& line, FailedRun& run) {
  if (line.program != "MELKA") return false;
  const std::string_view rest = line.text;
  if (rest.rfind("start, ", 0) == 0) {
    FailedRun r;
    r.when = std::string(line.when);
    r.pid = std::string(line.pid);
    r.start = std::string(rest.substr(7));
    open_[r.pid] = r;
    return false;
  }
  const auto begun = open_.find(line.pid);
  if (rest.rfind("end, ", 0) == 0) {
    const size_t at = rest.rfind("exit status ");
    const int n = at == std::string_view::npos ? 0 : std::atoi(std::string(rest.substr(at + 12)).c_str());
    bool failed = false;
    if (n == kExitDamaged || n == kExitInternal || n == kExitRetry) {
      run = begun != open_.end() ? begun->second : FailedRun{std::string(line.when), std::string(line.pid), 0, "", ""};
      run.status = n;
      failed = true;
    }
    if (begun != open_.end()) open_.erase(begun);
    return failed;
  }
  if (begun != open_.end()) begun->second.reason = std::string(rest);
  return false;
}

bool ReadFailedRuns(const std::string& packetDir, std::vector<FailedRun>& runs, uint64_t& logEnd, std::string& error) {
  runs.clear();
  const std::string name = packetDir + kRunLogName;
  const uint64_t length = LogLength(name);
  uint64_t from = SeenUpTo(packetDir);
  // A log shorter than what was seen was begun anew: read from its start.
  if (from > length) from = 0;
  logEnd = from;
  FailedRunFinder finder;
  int err = 0;
  // Only whole lines: one being written now is for the next look.
  const bool read = ReadLines(name, from, [&](std::string_view line, uint64_t end) {
    logEnd = end;
    LogLineParts parts;
    FailedRun run;
    if (SplitLogLine(line, parts) && finder.Take(parts, run)) runs.push_back(run);
    return true;
  }, err);
  if (!read) {
    runs.clear();
    logEnd = 0;
    error = name + " cannot be read";
    return false;
  }
  return true;
}

bool MarkFailedRunsSeen(const std::string& packetDir, uint64_t logEnd) {
  SeenRecord r;
  r.SetText(SeenRecord::kTag, SeenRecord::kTagWidth, kSeenRecordTag);
  PutU64(r.data() + SeenRecord::kLogSeen, logEnd);
  int32_t length = 0;
  const int16_t handle = OpenReadWrite(packetDir + kSeenRecordName, length);
  if (handle == 0) return false;
  const bool ok = WriteAt(handle, 0, r.data(), SeenRecord::kSize);
  FCLOSE(handle);
  return ok;
}

std::string FailedRunText(const FailedRun& run) {
  return run.when + " status " + std::to_string(run.status) + ": " + (run.reason.empty() ? run.start : run.reason);
}

}  // namespace melka
