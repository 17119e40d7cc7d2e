/*
 * Keeps a file of fixed-size records together with an index in memory that maps a transfer id and
 * system to a file position. Open may first shrink the file through Compact, then reads every
 * record once to build the sorted index. Append writes at end_ and notes the key in recent_, which
 * is merged into sorted_ when it fills. Find takes the position from the index but the record from
 * the file, so it sees what Rewrite changed.
 */
#include "formats/completed.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"
#include "toolkit/filemaint.h"

namespace melka {

namespace {

constexpr int32_t kRecord = static_cast<int32_t>(CompletedRecord::kSize);
constexpr size_t kMostRecent = 1024;  // appended keys kept unsorted before a merge

// Keys compare ids by their bits, so 0.0 and -0.0, equal as doubles, are first made one pattern. A
// NaN equals nothing, not even itself, and gets no key.
bool IdBits(double id, uint64_t& bits) {
  if (id != id) return false;
  if (id == 0) id = 0.0;
  std::memcpy(&bits, &id, sizeof bits);
  return true;
}

// Reads every whole record of the open list, calling take for each.
template <typename Take>
bool ReadRecords(int16_t h, int32_t& end, Take take) {
  // The division drops a partial record at the end: a length of 300 gives an end of 256. Only the
  // first read names a position; the others continue from there, so take must not move this
  // handle.
  const int32_t length = FLENGTH(h);
  if (FERROR() > 0) return false;
  end = length / kRecord * kRecord;
  CompletedRecord r;
  for (int32_t pos = 0; pos < end; pos += kRecord) {
    if (!(pos == 0 ? ReadAt(h, 0, r.data(), kRecord) : ReadExact(h, r.data(), kRecord))) return false;
    take(pos, r);
  }
  return true;
}

}  // namespace

CompletedList::~CompletedList() { Close(); }

void CompletedList::Close() {
  if (handle_ != 0) FCLOSE(handle_);
  handle_ = 0;
  sorted_.clear();
  recent_.clear();
}

// Orders ids by bit pattern, not by date or value, which is enough for searching. The position is
// left out so that records of one transfer count as equal.
bool CompletedList::Less(const Key& a, const Key& b) {
  return a.id != b.id ? a.id < b.id : a.from < b.from;
}

// Copies the records worth keeping to a second file and renames it over the list. Until the rename
// the old list is untouched, so a failure at any step loses nothing.
bool CompletedList::Compact(const std::string& name, double now) {
  const std::string fresh = name.substr(0, name.size() - 1) + "$";
  int16_t result = 0;
  ERASEF(fresh, result);  // a leftover of a rewrite that was stopped
  const int16_t out = FCREATEX(fresh);
  if (out == 0) return false;
  int32_t written = 0;
  bool ok = true;
  int32_t end = 0;
  // The trailing "&& ok" keeps a failed write inside the lambda from being hidden by a reading
  // that succeeded. A completing record is copied whatever its age.
  ok = ReadRecords(handle_, end, [&](int32_t, const CompletedRecord& r) {
    if (!ok) return;
    if (r.I16(CompletedRecord::kState) == CompletedRecord::kCompleting ||
        r.F64(CompletedRecord::kCompletedAt) >= now - kCompletedKeepDays) {
      ok = WriteAt(out, written, r.data(), kRecord);
      written += kRecord;
    }
  }) && ok;
  // The data must be on the disk before the name points to it.
  ok = ok && FSYNC(out) == 0;
  FCLOSE(out);
  if (ok) ok = std::rename(HostPath(fresh).c_str(), HostPath(name).c_str()) == 0;
  if (!ok) {
    ERASEF(fresh, result);
    return false;
  }
  SyncDirectory(name.substr(0, LastSeparator(name, name.size())));
  return true;
}

bool CompletedList::Open(const std::string& packetDir, double now) {
  Close();
  const std::string name = packetDir + kCompletedListName;
  int32_t length = 0;
  handle_ = OpenReadWrite(name, length);
  if (handle_ == 0) return false;
  CompletedRecord first;
  // With now at 1000, a first record from before 955 starts the rewrite, which then keeps done
  // records from 969 on.
  if (length >= kRecord && ReadAt(handle_, 0, first.data(), kRecord) &&
      first.F64(CompletedRecord::kCompletedAt) < now - kCompletedRewriteDays) {
    // A list that cannot be rewritten now is used as it is.
    if (Compact(name, now)) {
      // After the rename handle_ still refers to the replaced file, so the list is opened again by
      // name. Positions have shifted too, hence the index is built only afterwards.
      FCLOSE(handle_);
      handle_ = OpenReadWrite(name, length);
      if (handle_ == 0) return false;
    }
  }
  const bool ok = ReadRecords(handle_, end_, [&](int32_t pos, const CompletedRecord& r) {
    uint64_t id;
    if (IdBits(r.F64(CompletedRecord::kTransferId), id)) {
      sorted_.push_back(Key{id, r.I16(CompletedRecord::kFromSystem), pos});
    }
  });
  if (!ok) {
    Close();
    return false;
  }
  // The first of equal keys (the earlier record) stays first.
  std::stable_sort(sorted_.begin(), sorted_.end(), Less);
  return true;
}

// Everything in sorted_ was appended before anything in recent_, so this order yields the earliest
// record of a transfer. The pointer holds only until the next Append or Close.
const CompletedList::Key* CompletedList::Lookup(uint64_t id, int16_t from) {
  const Key wanted{id, from, 0};
  const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), wanted, Less);
  if (it != sorted_.end() && it->id == id && it->from == from) return &*it;
  for (const Key& k : recent_) {
    if (k.id == id && k.from == from) return &k;
  }
  return nullptr;
}

CompletedList::Look CompletedList::Find(double transferId, int16_t fromSystem, CompletedRecord& record,
                                        int32_t& position) {
  uint64_t id;
  if (handle_ == 0) return Look::kFailed;
  if (!IdBits(transferId, id)) return Look::kMissing;
  const Key* k = Lookup(id, fromSystem);
  if (k == nullptr) return Look::kMissing;
  position = k->position;
  return ReadAt(handle_, position, record.data(), kRecord) ? Look::kFound : Look::kFailed;
}

bool CompletedList::Append(const CompletedRecord& record, int32_t& position) {
  if (handle_ == 0) return false;
  // Writing at end_ covers a partial record left at the end of the file.
  position = end_;
  if (!WriteAt(handle_, position, record.data(), kRecord)) {
    // The cut may change ErrorWord, and the caller needs the reason of the failed write.
    const int16_t error = ErrorWord;
    SETFILEN(handle_, position);  // never part of a record at the end
    ErrorWord = error;
    return false;
  }
  end_ += kRecord;
  uint64_t id;
  if (IdBits(record.F64(CompletedRecord::kTransferId), id)) {
    recent_.push_back(Key{id, record.I16(CompletedRecord::kFromSystem), position});
  }
  if (recent_.size() >= kMostRecent) {
    const size_t middle = sorted_.size();
    // In blocks (a deque): the index is the list's only cost in memory for a
    // run of many files, and it grows without ever being copied whole.
    sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
    // Only the new keys are sorted; the merge then puts older keys before equal newer ones, as
    // Lookup relies on.
    std::stable_sort(sorted_.begin() + static_cast<std::ptrdiff_t>(middle), sorted_.end(), Less);
    std::inplace_merge(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(middle), sorted_.end(), Less);
    recent_.clear();
  }
  return true;
}

// The index is not touched, so the record must keep its transfer id and system, and position must
// come from Find or Append.
bool CompletedList::Rewrite(int32_t position, const CompletedRecord& record) {
  return WriteAt(handle_, position, record.data(), kRecord);
}

bool CompletedList::Sync() { return handle_ != 0 && FSYNC(handle_) == 0; }

}  // namespace melka
