#include "store/answeredrequests.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "formats/netformat.h"
#include "store/recordfile.h"
#include "store/transferid.h"
#include "toolkit/doserror.h"
#include "toolkit/written.h"
#include "toolkit/bytes.h"
#include "toolkit/checkedio.h"
#include "toolkit/clock.h"
#include "toolkit/dospath.h"
#include "toolkit/filelock.h"
#include "toolkit/filemaint.h"
#include "toolkit/fileio.h"
#include "toolkit/fsys.h"
#include "toolkit/numtext.h"

namespace melka {

// Reading the last id, choosing the next and storing it happen under one lock, or two programs
// could read the same last id and choose the same moment. Sends store their transferIds in the
// same place: with 12:00:05 last used and the clock at 12:00:03, the result is 12:00:06.
double NewRequestMoment(const std::string& packetDir, double now) {
  const FileLock lock(packetDir + kSendListName);
  double last = 0;
  std::vector<double> used;
  if (ReadLastTransferId(packetDir, last)) used.push_back(last);
  const double moment = NextTransferId(now, used);
  WriteLastTransferId(packetDir, moment);
  return moment;
}

namespace {

FileStatus ReadAnswered(const std::string& name, std::vector<uint8_t>& bytes) {
  return ReadWholeRecords(name, kAnsweredRecordSize, bytes);
}

// The position of the request's record; -1 when it has none.
int32_t FindRequest(const std::vector<uint8_t>& bytes, int16_t fromSystem, double requestId) {
  for (size_t at = 0; at < bytes.size(); at += kAnsweredRecordSize) {
    // Both must match, as two systems may use the same id. The id is compared exactly, so callers
    // must pass it unchanged.
    if (GetI16(bytes.data() + at) == fromSystem && GetF64(bytes.data() + at + 8) == requestId)
      return static_cast<int32_t>(at);
  }
  return -1;
}

// A request still being answered already counts towards the day's totals; one passed over or taken
// back does not.
bool Counts(const uint8_t* record) {
  const int16_t state = GetI16(record + 2);
  return state == static_cast<int16_t>(RequestState::kBeingAnswered) ||
         state == static_cast<int16_t>(RequestState::kAnswered);
}

// Floor rather than a plain cast, which would put -0.5 on day 0 instead of day -1.
int32_t DayOf(double dateTime) { return static_cast<int32_t>(std::floor(dateTime)); }

// The day a record counts on: the clock's day kept in it, or in a record of
// an older receiver the day of its takenAt.
int32_t CountedDay(const uint8_t* record) {
  const int32_t day = GetI32(record + 4);
  return day != 0 ? day : DayOf(GetF64(record + 16));
}

void KeepNewest(const std::string& name) {
  std::vector<uint8_t> bytes;
  if (!ReadAnswered(name, bytes) || bytes.size() <= kAnsweredKept * kAnsweredRecordSize) return;
  // Only the newest stay, with the records that count today: the list is
  // rewritten whole, so that a kill leaves the old list or the new one.
  const int32_t today = DayOf(NowDateTime());
  const size_t from = bytes.size() - kAnsweredKept * kAnsweredRecordSize;
  std::vector<uint8_t> kept;
  kept.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size(); at += kAnsweredRecordSize) {
    const uint8_t* r = bytes.data() + at;
    if (at < from && !(Counts(r) && CountedDay(r) >= today)) continue;
    kept.insert(kept.end(), r, r + kAnsweredRecordSize);
  }
  int16_t list;
  if (!OpenExistingFile(name, 0, list).ok()) return;
  RewriteWhole(list, [&](int16_t fresh) {
    const FPiece whole{kept.data(), static_cast<uint32_t>(kept.size())};
    return WritePiecesAt(fresh, name, 0, std::span<const FPiece>(&whole, 1)).ok();
  });
  FCLOSE(list);
}

}  // namespace

bool LookUpRequest(const std::string& packetDir, int16_t fromSystem, double requestId, double now,
                   RequestLook& look) {
  look = RequestLook();
  std::vector<uint8_t> bytes;
  if (!ReadAnswered(packetDir + kAnsweredListName, bytes)) return false;
  const int32_t today = DayOf(now);
  for (size_t at = 0; at < bytes.size(); at += kAnsweredRecordSize) {
    const uint8_t* r = bytes.data() + at;
    const int16_t system = GetI16(r);
    const int16_t state = GetI16(r + 2);
    if (state == static_cast<int16_t>(RequestState::kNew)) continue;  // taken back: as if none
    if (system == fromSystem && GetF64(r + 8) == requestId && look.state == RequestState::kNew) {
      look.takenAt = GetF64(r + 16);
      look.state = state == static_cast<int16_t>(RequestState::kAnswered)     ? RequestState::kAnswered
                   : state == static_cast<int16_t>(RequestState::kPassedOver) ? RequestState::kPassedOver
                                                                              : RequestState::kBeingAnswered;
    }
    if (Counts(r) && CountedDay(r) == today) {
      ++look.allToday;
      if (system == fromSystem) ++look.ofSystemToday;
    }
  }
  return true;
}

FileStatus NoteRequest(const std::string& packetDir, int16_t fromSystem, double requestId, double takenAt,
                       RequestState state) {
  const std::string name = packetDir + kAnsweredListName;
  // The record vouches for the answer (a send, a refusal): that is on the
  // disk before it.
  if (!ForceWritten()) return FileStatus::FromErrno(FileStep::kSync, name, errno);
  std::vector<uint8_t> bytes;
  if (FileStatus read = ReadAnswered(name, bytes); !read.ok()) return read;
  int32_t length = 0;
  const int16_t h = OpenReadWrite(name, length);
  if (h == 0) return FileStatus::Failed(FileStep::kOpen, name);
  const int32_t found = FindRequest(bytes, fromSystem, requestId);
  bool ok = false;
  size_t records = bytes.size() / kAnsweredRecordSize;
  if (found >= 0) {
    uint8_t field[2];
    PutI16(field, static_cast<int16_t>(state));
    ok = WriteAt(h, found + 2, field, 2);
  } else {
    uint8_t record[kAnsweredRecordSize] = {};
    PutI16(record, fromSystem);
    PutI16(record + 2, static_cast<int16_t>(state));
    // takenAt runs ahead of the clock only when the ids did: the request
    // counts on the clock's day, never a later one.
    PutI32(record + 4, std::min(DayOf(takenAt), DayOf(NowDateTime())));
    PutF64(record + 8, requestId);
    PutF64(record + 16, takenAt);
    // A partial record left by a failed write is overwritten.
    const int32_t end = static_cast<int32_t>(bytes.size());
    ok = WriteAt(h, end, record, kAnsweredRecordSize);
    if (!ok) {
      const FileStatus failed = FileStatus::Failed(FileStep::kWrite, name);
      SETFILEN(h, end);
      FCLOSE(h);
      return failed;
    }
    ++records;
  }
  const FileStatus wrote = ok ? FileStatus() : FileStatus::Failed(FileStep::kWrite, name);
  FCLOSE(h);
  if (!wrote.ok()) return wrote;
  if (records > 2 * kAnsweredKept) KeepNewest(name);
  // What the record says is on the disk before the answer it leads to goes.
  if (!ForceWritten()) return FileStatus::FromErrno(FileStep::kSync, name, errno);
  return FileStatus();
}

}  // namespace melka
