#include "store/completed.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "store/handover.h"
#include "toolkit/bytes.h"
#include "toolkit/checkedio.h"
#include "toolkit/doserror.h"
#include "toolkit/dirs.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"
#include "toolkit/filemaint.h"

namespace melka {

namespace {

constexpr int32_t kRecord = static_cast<int32_t>(CompletedRecord::kSize);
constexpr int32_t kHeader = static_cast<int32_t>(CompletedIndexHeader::kSize);
constexpr int32_t kSlot = 16;
constexpr int32_t kMostSlots = 1 << 26;     // the table within 1 GiB
constexpr int32_t kChunkRecords = 511;       // records read at once (65408 bytes)
constexpr size_t kSlotId = 0, kSlotFrom = 8, kSlotInUse = 10, kSlotPosition = 12;

bool IdBits(double id, uint64_t& bits) {
  if (id != id) return false;
  if (id == 0) id = 0.0;
  std::memcpy(&bits, &id, sizeof bits);
  return true;
}

// Reads every whole record of the open list, calling take for each.
template <typename Take>
bool ReadRecords(int16_t h, int32_t& end, Take take) {
  int32_t length = 0;
  if (const FileStatus looked = LengthOf(h, "", length); !looked.ok() && !looked.atEnd()) return false;
  end = length / kRecord * kRecord;
  CompletedRecord r;
  for (int32_t pos = 0; pos < end; pos += kRecord) {
    if (!(pos == 0 ? ReadAt(h, 0, r.data(), kRecord) : ReadExact(h, r.data(), kRecord))) return false;
    take(pos, r);
  }
  return true;
}

// The records [from, to) of the list, a chunk at a time; take(position,
// record) may read elsewhere in the list.
template <typename Take>
bool EachRecord(int16_t h, int32_t from, int32_t to, Take take) {
  std::vector<uint8_t> chunk(static_cast<size_t>(kChunkRecords * kRecord));
  for (int32_t at = from; at < to;) {
    const int32_t n = std::min(kChunkRecords, (to - at) / kRecord);
    if (!ReadAt(h, at, chunk.data(), static_cast<uint16_t>(n * kRecord))) return false;
    for (int32_t i = 0; i < n; ++i, at += kRecord) {
      if (!take(at, chunk.data() + static_cast<size_t>(i * kRecord))) return false;
    }
  }
  return true;
}

uint32_t HashOf(uint64_t id, int16_t from) {
  uint64_t x = id ^ (static_cast<uint64_t>(static_cast<uint16_t>(from)) * 0x9E3779B97F4A7C15ull);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

int32_t SlotAt(int32_t slot) { return kHeader + kSlot * slot; }

// The slots a table needs for records records: under half full, a power of 2.
int32_t SlotsFor(int64_t records) {
  int64_t slots = kIndexMinSlots;
  while (slots < 4 * records && slots < kMostSlots) slots *= 2;
  return static_cast<int32_t>(slots);
}

bool KeyOfRecord(const uint8_t* record, uint64_t& id, int16_t& from) {
  from = GetI16(record + CompletedRecord::kFromSystem);
  return IdBits(GetF64(record + CompletedRecord::kTransferId), id);
}

}  // namespace

CompletedList::~CompletedList() { Close(); }

void CompletedList::Close() {
  if (index_ != 0 && covered_ != end_ && unindexed_.empty())
    WriteHeader(index_, slots_, used_, end_);  // else the next open takes them in
  if (handle_ != 0) FCLOSE(handle_);
  if (index_ != 0) FCLOSE(index_);
  handle_ = index_ = 0;
  missed_ = false;
  unindexed_.clear();
}

bool CompletedList::Compact(double now) {
  return RewriteWhole(handle_, [&](int16_t out) {
    int32_t written = 0;
    bool ok = true;
    int32_t end = 0;
    ok = ReadRecords(handle_, end, [&](int32_t, const CompletedRecord& r) {
      if (!ok) return;
      if (r.I16(CompletedRecord::kState) == CompletedRecord::kCompleting ||
          r.F64(CompletedRecord::kCompletedAt) >= now - kCompletedKeepDays) {
        ok = WriteAt(out, written, r.data(), kRecord);
        written += kRecord;
      }
    }) && ok;
    return ok;
  });
}

FileStatus CompletedList::Open(const std::string& packetDir, double now) {
  Close();
  const std::string name = packetDir + kCompletedListName;
  name_ = name;
  failure_ = FileStatus();
  int32_t length = 0;
  handle_ = OpenReadWrite(name, length);
  if (handle_ == 0) return failure_ = FileStatus::Failed(FileStep::kOpen, name);
  CompletedRecord first;
  if (length >= kRecord && ReadAt(handle_, 0, first.data(), kRecord) &&
      first.F64(CompletedRecord::kCompletedAt) < now - kCompletedRewriteDays) {
    // A list that cannot be rewritten now is used as it is.
    Compact(now);
  }
  if (FileStatus looked = LengthOf(handle_, name, length); !looked.ok() && !looked.atEnd()) {
    Close();
    return failure_ = looked;
  }
  end_ = length / kRecord * kRecord;
  if (OpenIndex(packetDir)) return FileStatus();
  // Without an index on disk the run keeps one in memory (the records that
  // the index on disk does not hold, here all of them).
  if (index_ != 0) FCLOSE(index_);
  index_ = 0;
  unindexed_.clear();
  const bool ok = EachRecord(handle_, 0, end_, [&](int32_t pos, const uint8_t* r) {
    Key k{0, 0, pos};
    if (KeyOfRecord(r, k.id, k.from)) unindexed_.push_back(k);
    return true;
  });
  if (ok) return FileStatus();
  failure_ = FileStatus::Failed(FileStep::kRead, name);
  Close();
  return failure_;
}

bool CompletedList::WriteHeader(int16_t table, int32_t slots, int32_t used, int32_t covered) {
  CompletedIndexHeader h;
  h.Clear();
  h.SetText(CompletedIndexHeader::kTag, CompletedIndexHeader::kTagWidth, kCompletedIndexTag);
  h.SetI32(CompletedIndexHeader::kSlots, slots);
  h.SetI32(CompletedIndexHeader::kUsed, used);
  h.SetI32(CompletedIndexHeader::kCovered, covered);
  if (covered > 0) {
    uint8_t r[CompletedRecord::kSize];
    if (!ReadAt(handle_, 0, r, kRecord)) return false;
    std::memcpy(h.data() + CompletedIndexHeader::kFirstId, r + CompletedRecord::kTransferId, 10);
    if (!ReadAt(handle_, covered - kRecord, r, kRecord)) return false;
    std::memcpy(h.data() + CompletedIndexHeader::kLastId, r + CompletedRecord::kTransferId, 10);
  }
  if (!WriteAt(table, 0, h.data(), kHeader)) return false;
  if (table == index_) covered_ = covered;
  return true;
}

// Puts key into the table, unless the table holds its transfer already at
// a record that is there (an earlier one: the first of equal keys stays);
// a slot of the key whose record is gone takes the new position.
bool CompletedList::Insert(int16_t table, int32_t slots, const Key& key, bool& added) {
  added = false;
  uint8_t slot[kSlot];
  const bool known = missed_ && table == index_ && missKey_.id == key.id && missKey_.from == key.from;
  const int32_t at = missSlot_;
  missed_ = false;  // the table changes
  if (known) {
    PutU64(slot + kSlotId, key.id);
    PutI16(slot + kSlotFrom, key.from);
    PutI16(slot + kSlotInUse, 1);
    PutI32(slot + kSlotPosition, key.position);
    if (!WriteAt(table, SlotAt(at), slot, kSlot)) return false;
    added = true;
    return true;
  }
  for (int32_t n = 0, i = static_cast<int32_t>(HashOf(key.id, key.from) & static_cast<uint32_t>(slots - 1)); n < slots;
       ++n, i = (i + 1) & (slots - 1)) {
    if (!ReadAt(table, SlotAt(i), slot, kSlot)) return false;
    const bool inUse = GetI16(slot + kSlotInUse) == 1;
    if (inUse && (GetU64(slot + kSlotId) != key.id || GetI16(slot + kSlotFrom) != key.from)) continue;
    if (inUse) {
      const int32_t pos = GetI32(slot + kSlotPosition);
      if (pos == key.position) return true;
      uint8_t r[CompletedRecord::kSize];
      uint64_t id;
      int16_t from;
      if (pos >= 0 && pos % kRecord == 0 && pos + kRecord <= end_) {
        if (!ReadAt(handle_, pos, r, kRecord)) return false;
        if (KeyOfRecord(r, id, from) && id == key.id && from == key.from) return true;
      }
    }
    PutU64(slot + kSlotId, key.id);
    PutI16(slot + kSlotFrom, key.from);
    PutI16(slot + kSlotInUse, 1);
    PutI32(slot + kSlotPosition, key.position);
    if (!WriteAt(table, SlotAt(i), slot, kSlot)) return false;
    added = !inUse;
    return true;
  }
  return false;  // a full table: never, it is made larger first
}

// Makes the index again from the whole list, in a sibling of the index
// file that takes its name when it is complete.
bool CompletedList::Rebuild(int32_t slots) {
  missed_ = false;
  int32_t used = 0;
  const bool rewritten = RewriteWhole(index_, [&](int16_t sibling) {
    // every slot empty (0)
    return SetLength(sibling, indexName_, SlotAt(slots)).ok() && WriteHeader(sibling, slots, 0, 0) &&
           InsertRecords(sibling, slots, 0, used) &&
           WriteHeader(sibling, slots, used, end_);
  });
  if (!rewritten) return false;
  slots_ = slots;
  used_ = used;
  covered_ = end_;
  return true;
}

// Takes the records [from, end) of the list into the index.
bool CompletedList::TakeIn(int32_t from) {
  if (2 * (static_cast<int64_t>(used_) + (end_ - from) / kRecord) >= slots_) {
    return Rebuild(SlotsFor(end_ / kRecord + 1));
  }
  return InsertRecords(index_, slots_, from, used_) && WriteHeader(index_, slots_, used_, end_);
}

// Puts the records [from, end) of the list into the table, counting the
// slots they take in used.
bool CompletedList::InsertRecords(int16_t table, int32_t slots, int32_t from, int32_t& used) {
  return EachRecord(handle_, from, end_, [&](int32_t pos, const uint8_t* r) {
    Key k{0, 0, pos};
    if (!KeyOfRecord(r, k.id, k.from)) return true;
    bool added = false;
    if (!Insert(table, slots, k, added)) return false;
    used += added ? 1 : 0;
    return true;
  });
}

// Opens the index and brings it to the list; false when it cannot be kept.
bool CompletedList::OpenIndex(const std::string& packetDir) {
  indexName_ = packetDir + kCompletedIndexName;
  int32_t length = 0;
  index_ = OpenReadWrite(indexName_, length);
  if (index_ == 0) return false;
  CompletedIndexHeader h;
  bool fits = length >= kHeader && ReadAt(index_, 0, h.data(), kHeader) &&
              h.Text(CompletedIndexHeader::kTag, CompletedIndexHeader::kTagWidth) == kCompletedIndexTag;
  const int32_t slots = fits ? h.I32(CompletedIndexHeader::kSlots) : 0;
  const int32_t used = fits ? h.I32(CompletedIndexHeader::kUsed) : 0;
  const int32_t covered = fits ? h.I32(CompletedIndexHeader::kCovered) : 0;
  fits = fits && slots >= kIndexMinSlots && slots <= kMostSlots && (slots & (slots - 1)) == 0 &&
         length >= SlotAt(slots) && used >= 0 && 2 * used < slots && covered >= 0 && covered % kRecord == 0 &&
         covered <= end_;
  if (fits && covered > 0) {
    uint8_t r[CompletedRecord::kSize];
    fits = ReadAt(handle_, 0, r, kRecord) &&
           std::memcmp(h.data() + CompletedIndexHeader::kFirstId, r + CompletedRecord::kTransferId, 10) == 0 &&
           ReadAt(handle_, covered - kRecord, r, kRecord) &&
           std::memcmp(h.data() + CompletedIndexHeader::kLastId, r + CompletedRecord::kTransferId, 10) == 0;
  }
  if (!fits) return Rebuild(SlotsFor(end_ / kRecord + 1));
  slots_ = slots;
  used_ = used;
  covered_ = covered;
  return covered == end_ || TakeIn(covered);
}

CompletedList::Probe CompletedList::Lookup(const Key& key, int32_t& position) {
  if (missed_ && missKey_.id == key.id && missKey_.from == key.from) return Probe::kMissing;
  uint8_t slot[kSlot];
  bool stale = false;  // a slot of the key whose record is not there
  for (int32_t n = 0, i = static_cast<int32_t>(HashOf(key.id, key.from) & static_cast<uint32_t>(slots_ - 1));
       index_ != 0 && n < slots_; ++n, i = (i + 1) & (slots_ - 1)) {
    if (!ReadAt(index_, SlotAt(i), slot, kSlot)) return Probe::kFailed;
    if (GetI16(slot + kSlotInUse) != 1) {
      // Missing: the look-up of a completion that follows, and its
      // insertion here, need no probe (until the table changes).
      if (!stale && unindexed_.empty()) {
        missed_ = true;
        missKey_ = key;
        missSlot_ = i;
      }
      break;
    }
    if (GetU64(slot + kSlotId) != key.id || GetI16(slot + kSlotFrom) != key.from) continue;
    const int32_t pos = GetI32(slot + kSlotPosition);
    stale = true;
    if (pos < 0 || pos % kRecord != 0 || pos + kRecord > end_) continue;
    uint8_t r[CompletedRecord::kSize];
    if (!ReadAt(handle_, pos, r, kRecord)) return Probe::kFailed;
    uint64_t id;
    int16_t from;
    if (KeyOfRecord(r, id, from) && id == key.id && from == key.from) {
      position = pos;
      return Probe::kFound;
    }
  }
  if (stale) {
    // The index is out of step with the list (changed by other means than
    // this class): the list itself answers.
    bool found = false;
    const bool ok = EachRecord(handle_, 0, end_, [&](int32_t pos, const uint8_t* r) {
      uint64_t id;
      int16_t from;
      if (!found && KeyOfRecord(r, id, from) && id == key.id && from == key.from) {
        found = true;
        position = pos;
      }
      return true;
    });
    if (!ok) return Probe::kFailed;
    if (found) return Probe::kFound;
  }
  for (const Key& k : unindexed_) {
    if (k.id == key.id && k.from == key.from) {
      position = k.position;
      return Probe::kFound;
    }
  }
  return Probe::kMissing;
}

CompletedList::Look CompletedList::Find(double transferId, int16_t fromSystem, CompletedRecord& record,
                                        int32_t& position) {
  if (handle_ == 0) {
    // Never opened, or its open failed (which Failure() still tells).
    if (failure_.ok()) failure_ = FileStatus(FileStep::kRead, name_, kInvalidHandle);
    return Look::kFailed;
  }
  Key k{0, fromSystem, 0};
  if (!IdBits(transferId, k.id)) return Look::kMissing;
  switch (Lookup(k, position)) {
    case Probe::kFailed:
      failure_ = FileStatus::Failed(FileStep::kRead, name_);
      return Look::kFailed;
    case Probe::kMissing:
      return Look::kMissing;
    case Probe::kFound:
      break;
  }
  if (ReadAt(handle_, position, record.data(), kRecord)) return Look::kFound;
  failure_ = FileStatus::Failed(FileStep::kRead, name_);
  return Look::kFailed;
}

FileStatus CompletedList::Append(const CompletedRecord& record, int32_t& position) {
  if (handle_ == 0) return failure_.ok() ? FileStatus(FileStep::kWrite, name_, kInvalidHandle) : failure_;
  position = end_;
  if (!WriteAt(handle_, position, record.data(), kRecord)) {
    const FileStatus failed = FileStatus::Failed(FileStep::kWrite, name_);
    SETFILEN(handle_, position);  // never part of a record at the end
    return failed;
  }
  end_ += kRecord;
  Key k{0, record.I16(CompletedRecord::kFromSystem), position};
  if (!IdBits(record.F64(CompletedRecord::kTransferId), k.id)) return FileStatus();
  // The record stands once it is in the list; an index that cannot take it
  // is left as it is (the next open takes it in), and the run keeps it and
  // those after it in memory.
  if (index_ != 0 && unindexed_.empty()) {
    bool added = false;
    // The header follows at the next flush or close: records beyond what
    // it covers are taken in again by the next open.
    const bool ok = 2 * (used_ + 1) >= slots_ ? Rebuild(slots_ * 2) : Insert(index_, slots_, k, added);
    if (ok) {
      used_ += added ? 1 : 0;
      return FileStatus();
    }
  }
  missed_ = false;
  unindexed_.push_back(k);
  return FileStatus();
}

FileStatus CompletedList::Rewrite(int32_t position, const CompletedRecord& record) {
  if (WriteAt(handle_, position, record.data(), kRecord)) return FileStatus();
  return FileStatus::Failed(FileStep::kWrite, name_);
}

void NoteBatch(CompletedRecord& r, const FileId& id, int32_t size, uint64_t hash) {
  PutU64(r.data() + CompletedRecord::kBatchDevice, id.device);
  PutU64(r.data() + CompletedRecord::kBatchInode, id.inode);
  r.SetI32(CompletedRecord::kBatchSize, size);
  PutU64(r.data() + CompletedRecord::kBatchHash, hash);
}

bool NotedBatchWaits(const std::string& packetDir, const CompletedRecord& r) {
  if (r.I16(CompletedRecord::kState) != CompletedRecord::kCompleting) return false;
  const int32_t size = r.I32(CompletedRecord::kBatchSize);
  if (size <= 0) return false;
  const FileId id{GetU64(r.data() + CompletedRecord::kBatchDevice), GetU64(r.data() + CompletedRecord::kBatchInode)};
  return SealedBatchWaits(packetDir, id, size, GetU64(r.data() + CompletedRecord::kBatchHash));
}

}  // namespace melka
