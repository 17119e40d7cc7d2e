/*
 * Keeps an open-addressed hash table on disk in step with the hold list, so that a record is found
 * by its transfer and sending system without reading the list. Open checks the header against the
 * list, then takes in the records beyond covered_ or rebuilds the table. After that the caller
 * reports each change through Added and Removed and looks up with First. The list's handle is
 * borrowed: it must stay open until Close or Abandon, since both reading samples and rebuilding
 * use it, and it is not closed here.
 */
#include "store/holdindex.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "store/holdlist.h"
#include "store/indexslots.h"
#include "toolkit/checkedio.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "toolkit/filemaint.h"

namespace melka {

namespace {

constexpr int32_t kRecord = static_cast<int32_t>(kHoldRecordSize);
constexpr int32_t kHeader = static_cast<int32_t>(HoldIndexHeader::kSize);
constexpr int32_t kSlot = 16;
constexpr size_t kSlotId = 0, kSlotFrom = 8, kSlotState = 10, kSlotPosition = 12;
// Empty must be 0, since a new table gets its slots by lengthening the file and not by writing
// them.
constexpr int16_t kEmpty = 0, kInUse = 1, kGone = 2;

int32_t SlotAt(int32_t slot) { return kHeader + kSlot * slot; }
int32_t FirstSlot(uint64_t id, int32_t slots) {
  // The mask works as a remainder because slots is a power of 2: a hash of 1029 in 1024 slots
  // starts at slot 5.
  return static_cast<int32_t>(IndexHash(id, 0) & static_cast<uint32_t>(slots - 1));
}

}  // namespace

bool HoldRecordKey(const uint8_t* record, uint64_t& id, int16_t& from) {
  if (HoldSlotFree(record)) return false;
  double value = GetF64(record + FileEntry::kTransferId);
  // Minus zero equals zero as a number but differs in its bytes, and the key is compared by bytes.
  // A record without the sender's tag gets system 0.
  if (value == 0) value = 0.0;
  std::memcpy(&id, &value, sizeof id);
  from = std::memcmp(record + kHeldFromTag, kHeldFromTagText, kHeldFromTagWidth) == 0 ? GetI16(record + kHeldFrom)
                                                                                        : int16_t{0};
  return true;
}

HoldIndex::~HoldIndex() { Close(); }

void HoldIndex::Close() {
  if (handle_ != 0 && end_ - covered_ >= kHoldIndexLag * kRecord) {
    // A failure of Advance must not replace the error the caller may still want to report; it
    // costs only a repeated take-in.
    const int16_t error = ErrorWord;
    Advance();  // else the next open takes them in
    ErrorWord = error;
  }
  if (handle_ != 0) FCLOSE(handle_);
  handle_ = 0;
  list_ = 0;
}

void HoldIndex::Abandon() {
  if (handle_ != 0) CloseKeepingError(handle_);
  handle_ = 0;
  list_ = 0;
}

bool HoldIndex::WriteHeader(int16_t table, int32_t slots, int32_t used, int32_t covered) {
  HoldIndexHeader h;
  h.Clear();
  h.SetText(HoldIndexHeader::kTag, HoldIndexHeader::kTagWidth, kHoldIndexTag);
  h.SetI32(HoldIndexHeader::kSlots, slots);
  h.SetI32(HoldIndexHeader::kUsed, used);
  h.SetI32(HoldIndexHeader::kCovered, covered);
  h.SetI32(HoldIndexHeader::kFreeSlots, free_);
  // The samples tie the header to this very list. With nothing covered they stay 0 and the list is
  // not read.
  if (covered > 0) {
    if (!ReadAt(list_, 0, h.data() + HoldIndexHeader::kFirst, HoldIndexHeader::kSampleWidth) ||
        !ReadAt(list_, covered - kRecord, h.data() + HoldIndexHeader::kLast, HoldIndexHeader::kSampleWidth))
      return false;
  }
  if (!WriteAt(table, 0, h.data(), kHeader)) return false;
  // A header written to a sibling during a rebuild leaves covered_ alone, since that table is not
  // yet the one in use.
  if (table == handle_) covered_ = covered;
  return true;
}

// Moves covered on to the end of the list, the slots before it forced first.
bool HoldIndex::Advance() {
  if (covered_ == end_) return true;
  // Were the header to reach the disk before the slots, a power cut could leave covered vouching
  // for slots that are missing, and the next open would not take them in.
  return FSYNC(handle_) == 0 && WriteHeader(handle_, slots_, used_, end_);
}

// Puts the record at position into the table, unless its slot is there
// already (then marked in use again: its record is).
bool HoldIndex::Insert(int16_t table, int32_t slots, uint64_t id, int16_t from, int32_t position, bool& added) {
  added = false;
  uint8_t slot[kSlot];
  // Probing goes slot by slot and wraps from the last to slot 0. It passes removed slots without
  // reusing them for another record, and ends at the first empty one.
  for (int32_t n = 0, i = FirstSlot(id, slots); n < slots; ++n, i = (i + 1) & (slots - 1)) {
    if (!ReadAt(table, SlotAt(i), slot, kSlot)) return false;
    const int16_t state = GetI16(slot + kSlotState);
    if (state == kInUse || state == kGone) {
      if (GetU64(slot + kSlotId) != id || GetI16(slot + kSlotFrom) != from ||
          GetI32(slot + kSlotPosition) != position)
        continue;
      // Finding the same id, system and position makes a repeated insert harmless. A removed slot
      // brought back is not reported as added, because used counts removed slots too.
      if (state == kInUse) return true;
      uint8_t inUse[2];
      PutI16(inUse, kInUse);
      return WriteAt(table, SlotAt(i) + static_cast<int32_t>(kSlotState), inUse, sizeof inUse);
    }
    PutU64(slot + kSlotId, id);
    PutI16(slot + kSlotFrom, from);
    PutI16(slot + kSlotState, kInUse);
    PutI32(slot + kSlotPosition, position);
    if (!WriteAt(table, SlotAt(i), slot, kSlot)) return false;
    added = true;
    return true;
  }
  ErrorWord = kGeneralFailure;  // a full table: never, it is made larger first
  return false;
}

// Puts the records [from, end) of the list into the table, counting the
// slots they take in used and the free slots among them in freeSlots.
bool HoldIndex::InsertRecords(int16_t table, int32_t slots, int32_t from, int32_t& used, int32_t* freeSlots) {
  return EachListRecord(list_, kRecord, from, end_, [&](int32_t pos, const uint8_t* r) {
    uint64_t id;
    int16_t system;
    if (!HoldRecordKey(r, id, system)) {
      // TakeIn passes no counter: the stored count is for the whole list, so counting the tail
      // again would count its free slots twice.
      if (freeSlots != nullptr) ++*freeSlots;
      return true;
    }
    bool added = false;
    if (!Insert(table, slots, id, system, pos, added)) return false;
    used += added ? 1 : 0;
    return true;
  });
}

bool HoldIndex::Rebuild(int32_t end) {
  end_ = end;
  const int32_t slots = IndexSlotsFor(end / kRecord + 1, kHoldIndexMinSlots);
  int32_t used = 0, freeSlots = 0;
  const bool rewritten = RewriteWhole(handle_, [&](int16_t sibling) {
    SETFILEN(sibling, SlotAt(slots));  // every slot empty (0)
    // The sibling first says that it covers nothing; the header that vouches for the records is
    // written only after they are all in.
    if (ErrorWord != 0 || !WriteHeader(sibling, slots, 0, 0) ||
        !InsertRecords(sibling, slots, 0, used, &freeSlots))
      return false;
    // WriteHeader stores free_, so the new count must be set before the final header is written.
    free_ = freeSlots;
    return WriteHeader(sibling, slots, used, end_);
  });
  if (!rewritten) return false;
  // These change only after the rewrite has succeeded; on failure they keep their former values.
  slots_ = slots;
  used_ = used;
  covered_ = end_;
  return true;
}

// Takes the records [covered, end) of the list into the table.
bool HoldIndex::TakeIn() {
  // Every record of the tail is counted as a new slot, even a free one. With 1024 slots and 500
  // used, 11 more give 1022 and are inserted, while 12 give 1024 and cause a rebuild.
  if (2 * (static_cast<int64_t>(used_) + (end_ - covered_) / kRecord) >= slots_) return Rebuild(end_);
  return InsertRecords(handle_, slots_, covered_, used_, nullptr);
}

bool HoldIndex::Open(const std::string& name, int16_t list, int32_t end) {
  Close();
  list_ = list;
  end_ = end;
  int32_t length = 0;
  handle_ = OpenReadWrite(name, length);
  if (handle_ == 0) return false;
  HoldIndexHeader h;
  bool fits = length >= kHeader && ReadAt(handle_, 0, h.data(), kHeader) &&
              h.Text(HoldIndexHeader::kTag, HoldIndexHeader::kTagWidth) == kHoldIndexTag;
  const int32_t slots = fits ? h.I32(HoldIndexHeader::kSlots) : 0;
  const int32_t used = fits ? h.I32(HoldIndexHeader::kUsed) : 0;
  const int32_t covered = fits ? h.I32(HoldIndexHeader::kCovered) : 0;
  const int32_t freeSlots = fits ? h.I32(HoldIndexHeader::kFreeSlots) : 0;
  // The numbers come from the disk and steer later reads, so each is checked before use. A wrong
  // tag leaves slots at 0, which fails the minimum. A covered beyond end means that the list has
  // become shorter since.
  fits = fits && slots >= kHoldIndexMinSlots && slots <= kIndexMostSlots && (slots & (slots - 1)) == 0 &&
         length >= SlotAt(slots) && used >= 0 && 2 * used < slots && covered >= 0 && covered % kRecord == 0 &&
         covered <= end && freeSlots >= 0;
  if (fits && covered > 0) {
    uint8_t first[HoldIndexHeader::kSampleWidth], last[HoldIndexHeader::kSampleWidth];
    fits = ReadAt(list_, 0, first, sizeof first) && ReadAt(list_, covered - kRecord, last, sizeof last) &&
           std::memcmp(h.data() + HoldIndexHeader::kFirst, first, sizeof first) == 0 &&
           std::memcmp(h.data() + HoldIndexHeader::kLast, last, sizeof last) == 0;
  }
  bool ok;
  if (fits) {
    slots_ = slots;
    used_ = used;
    covered_ = covered;
    free_ = freeSlots;
    // covered_ stays where it was after a take-in; Close moves it on once the tail is long enough.
    ok = covered == end || TakeIn();
    if (ok && end <= kHoldIndexLag * kRecord) {
      // The count is not forced, and a power cut may leave it short: a
      // short list (one read) is counted again, so that it is compacted
      // when it should be.
      int32_t counted = 0;
      ok = EachListRecord(list_, kRecord, 0, end, [&](int32_t, const uint8_t* r) {
        counted += HoldSlotFree(r) ? 1 : 0;
        return true;
      });
      free_ = std::max(free_, counted);
    }
  } else {
    ok = Rebuild(end);
  }
  if (!ok) {
    // With the handle at 0 IsOpen says false, and ErrorWord still holds the reason for the
    // failure.
    CloseKeepingError(handle_);
    handle_ = 0;
  }
  return ok;
}

HoldIndex::Probe HoldIndex::First(uint64_t id, const std::function<bool(int16_t from)>& wanted, int32_t& position,
                                  FileEntry& entry) {
  struct Candidate {
    int32_t position;
    int16_t from, state;
  };
  std::vector<Candidate> candidates;
  uint8_t slot[kSlot];
  for (int32_t n = 0, i = FirstSlot(id, slots_); n < slots_; ++n, i = (i + 1) & (slots_ - 1)) {
    if (!ReadAt(handle_, SlotAt(i), slot, kSlot)) return Probe::kFailed;
    const int16_t state = GetI16(slot + kSlotState);
    if (state != kInUse && state != kGone) break;
    const int16_t from = GetI16(slot + kSlotFrom);
    // Candidates are gathered over the whole probe before any record is read, because the order of
    // the slots is not that of the list, and the first record in the list is wanted.
    if (GetU64(slot + kSlotId) == id && wanted(from))
      candidates.push_back({GetI32(slot + kSlotPosition), from, state});
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.position < b.position; });
  for (const Candidate& c : candidates) {
    // A position is checked against the list's bounds before it is read; one outside counts as a
    // mismatch.
    const bool inList = c.position >= 0 && c.position % kRecord == 0 && c.position + kRecord <= end_;
    if (inList && !ReadAt(list_, c.position, entry.data(), FileEntry::kSize)) return Probe::kFailed;
    uint64_t recordId;
    int16_t recordFrom;
    if (inList && HoldRecordKey(entry.data(), recordId, recordFrom) && recordId == id && recordFrom == c.from) {
      position = c.position;
      return Probe::kFound;
    }
    // A mismatch is expected of a removed slot, so the next candidate is tried; in a slot still in
    // use it means that the index is wrong. The entry may have been overwritten by then, so it
    // holds the record only on kFound.
    if (c.state == kInUse) return Probe::kStale;
  }
  return Probe::kMissing;
}

bool HoldIndex::Added(uint64_t id, int16_t from, int32_t position) {
  end_ = std::max(end_, position + kRecord);
  // The record must already be in the list, since a rebuild here reads it from there instead of
  // inserting it. With 1024 slots this happens when used_ is 511.
  if (2 * (used_ + 1) >= slots_) return Rebuild(end_);
  bool added = false;
  if (!Insert(handle_, slots_, id, from, position, added)) return false;
  used_ += added ? 1 : 0;
  return true;
}

bool HoldIndex::Removed(uint64_t id, int16_t from, int32_t position) {
  uint8_t slot[kSlot];
  ++free_;
  for (int32_t n = 0, i = FirstSlot(id, slots_); n < slots_; ++n, i = (i + 1) & (slots_ - 1)) {
    if (!ReadAt(handle_, SlotAt(i), slot, kSlot)) return false;
    const int16_t state = GetI16(slot + kSlotState);
    // Only an empty slot ends the search. Finding no slot for the record is no failure: the new
    // count is still written below.
    if (state != kInUse && state != kGone) break;
    if (state != kInUse || GetU64(slot + kSlotId) != id || GetI16(slot + kSlotFrom) != from ||
        GetI32(slot + kSlotPosition) != position)
      continue;
    // Only the two bytes of the state change, and used_ stays the same, because the slot still
    // takes up room on its probe.
    uint8_t gone[2];
    PutI16(gone, kGone);
    if (!WriteAt(handle_, SlotAt(i) + static_cast<int32_t>(kSlotState), gone, sizeof gone)) return false;
    break;
  }
  // The count of free slots, and the first and last covered records' bytes
  // (a removal changes them).
  return WriteHeader(handle_, slots_, used_, covered_);
}

}  // namespace melka
