#include "store/failedruns.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "toolkit/checkedio.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"
#include "toolkit/fsys.h"
#include "toolkit/linefile.h"
#include "toolkit/runlog.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

constexpr size_t kStampWidth = 19;  // "2026-12-24 15:33:18"

// What the record says; seen.head empty and known false for a record of
// 16 bytes, which is of the current log.
LogMark SeenUpTo(const std::string& packetDir, bool& known) {
  known = false;
  LogMark seen;
  int16_t handle;
  if (!OpenExistingNoLink(packetDir + kSeenRecordName, 0, handle).ok()) return seen;
  SeenRecord r;
  const int32_t length = FLENGTH(handle);
  const bool whole = (length == static_cast<int32_t>(SeenRecord::kSize) ||
                      length == static_cast<int32_t>(SeenRecord::kOlderSize)) &&
                     ReadAt(handle, 0, r.data(), static_cast<uint16_t>(length)) &&
                     r.Text(SeenRecord::kTag, SeenRecord::kTagWidth) == kSeenRecordTag;
  FCLOSE(handle);
  if (!whole) return seen;
  seen.end = GetU64(r.data() + SeenRecord::kLogSeen);
  if (length == static_cast<int32_t>(SeenRecord::kSize)) {
    const uint32_t n = GetU32(r.data() + SeenRecord::kHeadLength);
    if (n > SeenRecord::kHeadWidth) return LogMark{};
    seen.head.assign(reinterpret_cast<const char*>(r.data() + SeenRecord::kHead), n);
    known = true;
  }
  return seen;
}

// The first bytes (up to 32) of the log's first whole line, empty when it
// has none; false when it is there and cannot be read.
bool LogHead(const std::string& name, std::string& head) {
  head.clear();
  int err = 0;
  return ReadLines(name, 0, [&](std::string_view line, uint64_t) {
    head = std::string(line.substr(0, SeenRecord::kHeadWidth));
    return false;
  }, err);
}

// True when the log begins with what the record holds of its head: the
// same log, grown since (a log at most 32 bytes long then is matched by
// those bytes).
bool SameLog(const std::string& head, const std::string& recorded) {
  return !recorded.empty() && head.compare(0, recorded.size(), recorded) == 0;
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

bool ReadFailedRuns(const std::string& packetDir, std::vector<FailedRun>& runs, LogMark& mark, std::string& error) {
  const std::string name = packetDir + kRunLogName;
  const std::string older = OlderName(name);
  bool known = false;
  const LogMark seen = SeenUpTo(packetDir, known);
  // The log may turn over while it is read: then it is read again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    runs.clear();
    mark = LogMark{};
    std::string head, olderHead, after;
    if (!LogHead(name, head) || !LogHead(older, olderHead)) {
      error = name + " cannot be read";
      return false;
    }
    const uint64_t length = LogLength(name);
    // Where to begin: in the log itself, in the older one, or in neither.
    uint64_t from = 0;
    bool readOlder = false;
    uint64_t olderFrom = 0;
    if (!known || SameLog(head, seen.head)) {
      from = seen.end > length ? 0 : seen.end;  // shorter: begun anew
    } else if (SameLog(olderHead, seen.head)) {
      readOlder = true;
      olderFrom = seen.end;
    } else if (seen.end != 0 || !seen.head.empty()) {
      readOlder = true;  // turned over twice since: all of both
    }
    FailedRunFinder finder;
    int err = 0;
    const auto take = [&](std::string_view line, uint64_t) {
      LogLineParts parts;
      FailedRun run;
      if (SplitLogLine(line, parts) && finder.Take(parts, run)) runs.push_back(run);
      return true;
    };
    if (readOlder && olderFrom <= LogLength(older) && !ReadLines(older, olderFrom, take, err)) {
      error = older + " cannot be read";
      runs.clear();
      return false;
    }
    mark.end = from;
    // Only whole lines: one being written now is for the next look.
    const bool read = ReadLines(name, from, [&](std::string_view line, uint64_t end) {
      mark.end = end;
      return take(line, end);
    }, err);
    if (!read) {
      runs.clear();
      mark = LogMark{};
      error = name + " cannot be read";
      return false;
    }
    if (!LogHead(name, after) || after.compare(0, head.size(), head) != 0) continue;
    mark.head = head;
    return true;
  }
  error = name + " cannot be read: it is turned over again and again";
  runs.clear();
  return false;
}

bool MarkFailedRunsSeen(const std::string& packetDir, const LogMark& mark) {
  SeenRecord r;
  r.SetText(SeenRecord::kTag, SeenRecord::kTagWidth, kSeenRecordTag);
  const size_t n = std::min(mark.head.size(), SeenRecord::kHeadWidth);
  PutU32(r.data() + SeenRecord::kHeadLength, static_cast<uint32_t>(n));
  PutU64(r.data() + SeenRecord::kLogSeen, mark.end);
  std::memcpy(r.data() + SeenRecord::kHead, mark.head.data(), n);
  int32_t length = 0;
  const int16_t handle = OpenReadWrite(packetDir + kSeenRecordName, length);
  if (handle == 0) return false;
  // An older, shorter record grows to its new length in the same write.
  const bool ok = WriteAt(handle, 0, r.data(), SeenRecord::kSize);
  FCLOSE(handle);
  return ok;
}

std::string FailedRunText(const FailedRun& run) {
  // A log written before names were shown safely may hold a remote's bytes.
  return PrintableText(run.when + " status " + std::to_string(run.status) + ": " +
                       (run.reason.empty() ? run.start : run.reason));
}

}  // namespace melka
