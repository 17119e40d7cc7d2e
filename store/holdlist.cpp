#include "store/holdlist.h"

#include <cstring>

#include "store/arrivals.h"
#include "store/dropincoming.h"
#include "toolkit/doserror.h"
#include "toolkit/written.h"
#include "store/transferid.h"
#include "toolkit/checkedio.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "toolkit/filelock.h"
#include "toolkit/dirs.h"
#include "toolkit/filemaint.h"

namespace melka {

namespace {

constexpr int32_t kSlot = static_cast<int32_t>(kHoldRecordSize);

// The key of a transferId: its 8 bytes, -0 as +0 (SameTransferId). A NaN
// of a record an older run kept is a key like any other, so that the
// record can be dropped; a free slot's mark is none.
bool IdKey(double id, uint64_t& key) {
  if (id == 0) id = 0.0;
  std::memcpy(&key, &id, sizeof key);
  return key != kHoldSlotFree;
}

}  // namespace

bool HoldSlotFree(const uint8_t* record) { return GetU64(record + FileEntry::kTransferId) == kHoldSlotFree; }

bool HoldList::KeyOf(double id, int16_t from, SlotKey& key) {
  key.from = from;
  return IdKey(id, key.id);
}

int16_t HeldFrom(const FileEntry& entry) {
  if (entry.Text(kHeldFromTag, kHeldFromTagWidth) != kHeldFromTagText) return 0;
  return entry.I16(kHeldFrom);
}

void SetHeldFrom(FileEntry& entry, int16_t fromSystem) {
  entry.SetText(kHeldFromTag, kHeldFromTagWidth, kHeldFromTagText);
  entry.SetI16(kHeldFrom, fromSystem);
}

HoldList::~HoldList() { Close(); }

bool HoldList::Open(const std::string& name) {
  Close();
  indexName_ = name.substr(0, name.find_last_of("\\/:") + 1) + kHoldIndexName;
  diskRefused_ = false;
  int32_t length = 0;
  handle_ = OpenReadWrite(name, length);
  return handle_ != 0;
}

void HoldList::Close() {
  disk_.Close();
  if (handle_ != 0) FCLOSE(handle_);
  handle_ = 0;
  indexed_ = false;
  knownPos_ = -1;
}

void HoldList::Reindex() {
  slots_.clear();
  twice_ = false;
  for (size_t i = 0; i < ids_.size(); ++i) {
    SlotKey key;
    if (KeyOf(ids_[i].id, ids_[i].from, key) && !slots_.emplace(key, i).second) twice_ = true;  // the first stays
  }
  slotsStale_ = false;
}

bool HoldList::Sparse() const {
  return disk_.IsOpen() ? 2 * static_cast<int64_t>(disk_.FreeSlots()) > end_ / kSlot : free_ * 2 > ids_.size();
}

void HoldList::LeaveDisk() {
  disk_.Abandon();
  diskRefused_ = true;
  indexed_ = false;
  knownPos_ = -1;
}

bool HoldList::Index() {
  indexed_ = false;
  knownPos_ = -1;
  const int32_t length = FLENGTH(handle_);
  if (FERROR() > 0 || handle_ == 0) return false;
  end_ = length / kSlot * kSlot;
  if (!diskRefused_ && disk_.Open(indexName_, handle_, end_)) {
    ids_.clear();
    slots_.clear();
    free_ = 0;
    indexed_ = true;
    // A list left sparse by a run that stopped before its rewrite; one that
    // cannot be rewritten now is used as it is.
    if (Sparse()) CompactIfSparse();
    return indexed_;
  }
  diskRefused_ = true;
  return IndexInMemory();
}

// The list read whole into the index in memory.
bool HoldList::IndexInMemory() {
  const int32_t length = FLENGTH(handle_);
  if (FERROR() > 0 || handle_ == 0) return false;
  const int32_t slots = length / kSlot;
  ids_.clear();
  free_ = 0;
  uint8_t record[kHoldRecordSize];
  for (int32_t i = 0; i < slots; ++i) {
    if (!(i == 0 ? ReadAt(handle_, 0, record, sizeof record) : ReadExact(handle_, record, sizeof record))) return false;
    FileEntry e;
    std::memcpy(e.data(), record, FileEntry::kSize);
    ids_.push_back(Slot{e.F64(FileEntry::kTransferId), HeldFrom(e)});
    if (HoldSlotFree(record)) ++free_;
  }
  Reindex();
  indexed_ = true;
  // A list left sparse by a run that stopped before its rewrite; one that
  // cannot be rewritten now is used as it is.
  if (Sparse()) CompactIfSparse();
  return indexed_;
}

// Rewrites the list without its free slots when they are more than half of
// them. False (ErrorWord set) when the rewrite failed: the list is then as
// it was, and read again at the next look-up.
bool HoldList::CompactIfSparse() {
  if (!Sparse()) return true;
  knownPos_ = -1;
  const int32_t length = FLENGTH(handle_);
  if (FERROR() > 0) return false;
  const bool rewritten = RewriteWhole(handle_, [&](int16_t sibling) {
    // Live records are gathered into writes of up to 64 KiB; a rest shorter
    // than a slot at the end is kept as it is.
    std::vector<uint8_t> out;
    out.reserve(64 * 1024);
    bool ok = true;
    const auto flush = [&] {
      if (!out.empty()) FWRITE(sibling, out.data(), static_cast<uint16_t>(out.size()));
      out.clear();
      return ErrorWord == 0;
    };
    uint8_t record[kHoldRecordSize];
    for (int32_t at = 0; ok && at < length; at += kSlot) {
      const int32_t n = length - at < kSlot ? length - at : kSlot;
      ok = at == 0 ? ReadAt(handle_, 0, record, static_cast<size_t>(n))
                   : ReadExact(handle_, record, static_cast<size_t>(n));
      if (!ok) break;
      if (n == kSlot && HoldSlotFree(record)) continue;
      out.insert(out.end(), record, record + n);
      if (out.size() + kHoldRecordSize > 60000) ok = flush();
    }
    return ok && flush();
  });
  indexed_ = false;  // read again, as it is now
  if (rewritten && disk_.IsOpen()) {
    // Every position moved: the index is made again now (else the next
    // open finds it does not fit the list).
    const int32_t length = FLENGTH(handle_);
    if (FERROR() > 0 || !disk_.Rebuild(length / kSlot * kSlot)) LeaveDisk();
  }
  return rewritten && Index();
}

// A look-up through the index on disk: kGiven with look (and entry and
// slotPos) set, kInMemory when the index in memory must answer (the one on
// disk cannot be kept).
HoldList::Answer HoldList::OnDisk(double transferId, const std::function<bool(int16_t from)>& wanted, Look& look,
                                  FileEntry& entry, int32_t& slotPos) {
  uint64_t id = 0;
  if (!IdKey(transferId, id)) {
    slotPos = end_;
    look = Look::kMissing;
    return Answer::kGiven;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    int32_t pos = 0;
    switch (disk_.First(id, wanted, pos, entry)) {
      case HoldIndex::Probe::kFound:
        slotPos = pos;
        Remember(pos, entry);
        look = Look::kFound;
        return Answer::kGiven;
      case HoldIndex::Probe::kMissing:
        slotPos = end_;
        look = Look::kMissing;
        return Answer::kGiven;
      case HoldIndex::Probe::kFailed:
        knownPos_ = -1;
        look = Look::kFailed;
        return Answer::kGiven;
      case HoldIndex::Probe::kStale:
        // Out of step with the list (changed by other means, or a change
        // lost to a power cut): made again from the list.
        if (attempt == 0 && disk_.Rebuild(end_)) continue;
        break;
    }
    break;
  }
  LeaveDisk();
  return Index() ? Answer::kInMemory : (look = Look::kFailed, Answer::kGiven);
}

void HoldList::Remember(int32_t slotPos, const FileEntry& entry) {
  knownPos_ = slotPos;
  known_ = entry;
}

HoldList::Look HoldList::FindTransfer(double transferId, int16_t fromSystem, FileEntry& entry, int32_t& slotPos) {
  if (!indexed_ && !Index()) return Look::kFailed;
  Look look = Look::kFailed;
  if (disk_.IsOpen() &&
      OnDisk(transferId, [&](int16_t from) { return from == fromSystem || from == 0; }, look, entry, slotPos) ==
          Answer::kGiven)
    return look;
  if (slotsStale_) Reindex();
  // The record of the system, or one that names no system, whichever comes first.
  size_t slot = ids_.size();
  for (const int16_t from : {fromSystem, int16_t{0}}) {
    SlotKey key;
    const auto found = KeyOf(transferId, from, key) ? slots_.find(key) : slots_.end();
    if (found != slots_.end() && found->second < slot) slot = found->second;
    if (fromSystem == 0) break;
  }
  if (slot == ids_.size()) {
    slotPos = kSlot * static_cast<int32_t>(ids_.size());
    return Look::kMissing;
  }
  slotPos = kSlot * static_cast<int32_t>(slot);
  if (knownPos_ == slotPos) {
    entry = known_;
    return Look::kFound;
  }
  if (!ReadAt(handle_, slotPos, entry.data(), FileEntry::kSize)) {
    knownPos_ = -1;
    return Look::kFailed;
  }
  Remember(slotPos, entry);
  return Look::kFound;
}

int16_t HoldList::OtherSender(double transferId, int16_t fromSystem) {
  if (!indexed_ && !Index()) return 0;
  Look look = Look::kFailed;
  FileEntry entry;
  int32_t slotPos = 0;
  if (disk_.IsOpen() &&
      OnDisk(transferId, [&](int16_t from) { return from != 0 && from != fromSystem; }, look, entry, slotPos) ==
          Answer::kGiven)
    return look == Look::kFound ? HeldFrom(entry) : int16_t{0};
  for (const Slot& slot : ids_) {
    if (SameTransferId(slot.id, transferId) && slot.from != 0 && slot.from != fromSystem) return slot.from;
  }
  return 0;
}

bool HoldList::Append(const FileEntry& entry, const FileNote& note, int32_t& slotPos) {
  if (!indexed_ && !Index()) return false;
  slotPos = disk_.IsOpen() ? end_ : kSlot * static_cast<int32_t>(ids_.size());
  uint8_t record[kHoldRecordSize];
  std::memcpy(record, entry.data(), FileEntry::kSize);
  std::memcpy(record + FileEntry::kSize, note.data(), FileNote::kSize);
  if (!WriteAt(handle_, slotPos, record, sizeof record)) {
    // Never a part of a record at the end: cut back to where it began.
    const int16_t error = ErrorWord;
    SETFILEN(handle_, slotPos);
    ErrorWord = error;
    indexed_ = false;  // read again, as the cut left it
    return false;
  }
  if (disk_.IsOpen()) {
    end_ = slotPos + kSlot;
    uint64_t id;
    int16_t from;
    // The record stands once it is in the list; an index that cannot take
    // it is left as it is (the next open takes it in).
    const int16_t error = ErrorWord;
    if (HoldRecordKey(record, id, from) && !disk_.Added(id, from, slotPos)) {
      ErrorWord = error;
      LeaveDisk();
      return true;
    }
    Remember(slotPos, entry);
    return true;
  }
  SlotKey key;
  const Slot added{entry.F64(FileEntry::kTransferId), HeldFrom(entry)};
  if (!slotsStale_ && KeyOf(added.id, added.from, key)) slots_.emplace(key, ids_.size());
  ids_.push_back(added);
  Remember(slotPos, entry);
  return true;
}

bool HoldList::Update(int32_t slotPos, const FileEntry& entry) {
  knownPos_ = -1;  // known again once the entry is down whole
  if (!WriteAt(handle_, slotPos, entry.data(), FileEntry::kSize)) return false;
  Remember(slotPos, entry);
  return true;
}

bool HoldList::Remove(int32_t slotPos) {
  if (!indexed_ && !Index()) return false;
  if (disk_.IsOpen()) return RemoveOnDisk(slotPos);
  knownPos_ = -1;
  const size_t slot = static_cast<size_t>(slotPos / kSlot);
  if (slotPos < 0 || slotPos % kSlot != 0 || slot >= ids_.size()) return false;
  uint8_t mark[8];
  PutU64(mark, kHoldSlotFree);
  if (!WriteAt(handle_, slotPos, mark, sizeof mark)) {
    indexed_ = false;  // read again, as it is now
    return false;
  }
  SlotKey key;
  const bool keyed = KeyOf(ids_[slot].id, ids_[slot].from, key);
  std::memcpy(&ids_[slot].id, mark, sizeof mark);
  if (keyed && !slotsStale_) {
    const auto found = slots_.find(key);
    if (found != slots_.end() && found->second == slot) {
      // A later slot of the same key (a list of an older run) becomes the first.
      slots_.erase(found);
      for (size_t i = slot + 1; twice_ && i < ids_.size(); ++i) {
        SlotKey later;
        if (KeyOf(ids_[i].id, ids_[i].from, later) && later == key) {
          slots_.emplace(key, i);
          break;
        }
      }
    }
  }
  ++free_;
  return Compacted();
}

// The removal stands once the mark is down; a rewrite that fails now is
// done by a later removal or run (the caller says so).
bool HoldList::Compacted() {
  const int16_t error = ErrorWord;
  rewriteFailed_ = !CompactIfSparse();
  ErrorWord = rewriteFailed_ ? (ErrorWord > 0 ? ErrorWord : static_cast<int16_t>(kGeneralFailure)) : error;
  return true;
}

bool HoldList::RemoveOnDisk(int32_t slotPos) {
  if (slotPos < 0 || slotPos % kSlot != 0 || slotPos + kSlot > end_) {
    knownPos_ = -1;
    return false;
  }
  FileEntry old;
  const bool known = knownPos_ == slotPos;
  if (known) old = known_;
  knownPos_ = -1;
  if (!known && !ReadAt(handle_, slotPos, old.data(), FileEntry::kSize)) return false;
  uint64_t id;
  int16_t from;
  // The index first: a slot marked removed whose record is still there is
  // taken as it stands, and a count of free slots one too high only
  // compacts the list early, while one too low would leave it sparse.
  const int16_t error = ErrorWord;
  if (HoldRecordKey(old.data(), id, from) && !disk_.Removed(id, from, slotPos)) {
    ErrorWord = error;
    LeaveDisk();
  }
  uint8_t mark[8];
  PutU64(mark, kHoldSlotFree);
  if (!WriteAt(handle_, slotPos, mark, sizeof mark)) {
    indexed_ = false;  // read again, as it is now
    return false;
  }
  if (!disk_.IsOpen()) {
    // The next use reads the list whole, and compacts it when it is sparse.
    rewriteFailed_ = false;
    return true;
  }
  return Compacted();
}

bool ReadHoldList(const std::string& packetDir, std::vector<HeldTransfer>& out) {
  out.clear();
  int16_t h;
  if (const FileStatus opened = OpenExistingNoLink(packetDir + kHoldListName, 0, h); !opened.ok())
    return opened.fileMissing();  // no list: nothing in progress
  const int32_t slots = FLENGTH(h) / kSlot;
  bool ok = FERROR() <= 0;
  for (int32_t i = 0; ok && i < slots; ++i) {
    HeldTransfer t;
    t.slotPos = i * kSlot;
    ok = (i == 0 ? ReadAt(h, 0, t.entry.data(), FileEntry::kSize) : ReadExact(h, t.entry.data(), FileEntry::kSize)) &&
         ReadExact(h, t.note.data(), FileNote::kSize);
    if (ok && !HoldSlotFree(t.entry.data())) out.push_back(t);
  }
  CloseKeepingError(h);
  return ok;
}

namespace {

// Removes a file that may be gone already; false when it is still there.
bool Removed(const std::string& name) {
  if (name.empty()) return true;
  int16_t result = 0;
  ERASEF(name, result);
  return result == 0 || result == 2 || result == 3;
}

}  // namespace

bool FinishDrop(HoldList& list, const std::string& packetDir, DroppedTransfer* finished) {
  if (finished != nullptr) *finished = DroppedTransfer();
  IncomingDrop j;
  switch (ReadIncomingDrop(packetDir, j)) {
    case IncomingDropLoad::kNone:
      return true;
    case IncomingDropLoad::kFailed:
      return false;
    case IncomingDropLoad::kLoaded:
      break;
  }
  FileEntry entry;
  int32_t slotPos = 0;
  switch (list.FindTransfer(j.transferId, j.fromSystem, entry, slotPos)) {
    case HoldList::Look::kFailed:
      return false;
    case HoldList::Look::kFound:
      // The record never went: nothing of the transfer was removed.
      return EndIncomingDrop(packetDir);
    case HoldList::Look::kMissing:
      break;
  }
  if (!Removed(j.holdFile) || !Removed(j.arrivalsFile) || !EndIncomingDrop(packetDir)) return false;
  if (finished != nullptr) *finished = {j.transferId, j.fromSystem};
  return true;
}

bool FinishDrop(const std::string& packetDir, DroppedTransfer* finished) {
  FileLock lock(packetDir + kHoldListName);
  HoldList list;
  return list.Open(packetDir + kHoldListName) && FinishDrop(list, packetDir, finished);
}

bool DropIncoming(HoldList& list, const std::string& packetDir, const std::string& holdDir, double transferId,
                  int16_t fromSystem) {
  if (!FinishDrop(list, packetDir)) return false;
  FileEntry entry;
  int32_t slotPos = 0;
  if (list.FindTransfer(transferId, fromSystem, entry, slotPos) != HoldList::Look::kFound) return false;
  const int16_t keySystem = HeldFrom(entry);
  Arrivals a;
  const ArrivalsLoad load = LoadArrivals(holdDir, transferId, keySystem, a);
  if (load == ArrivalsLoad::kFailed) return false;
  if (load != ArrivalsLoad::kLoaded) return list.Remove(slotPos);
  IncomingDrop j;
  j.transferId = transferId;
  j.fromSystem = keySystem;
  j.holdFile = HoldFileName(holdDir, entry.Text(FileEntry::kFileName, FileEntry::kFileNameWidth), a);
  j.arrivalsFile = ArrivalsFileName(holdDir, transferId, keySystem);
  // From here on the drop is finished whatever stops it.
  if (!BeginIncomingDrop(packetDir, j)) return false;
  // The record's removal is on the disk before the files go: a record found
  // by the finishing says nothing of the transfer was removed.
  if (!list.Remove(slotPos)) return false;
  if (!ForceWritten()) {
    ErrorWord = DosErrorFromErrno(errno);
    return false;
  }
  return FinishDrop(list, packetDir);
}

bool DropIncoming(const std::string& packetDir, const std::string& holdDir, double transferId, int16_t fromSystem) {
  FileLock lock(packetDir + kHoldListName);
  HoldList list;
  return list.Open(packetDir + kHoldListName) && DropIncoming(list, packetDir, holdDir, transferId, fromSystem);
}

}  // namespace melka
