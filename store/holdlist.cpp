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

FileStatus HoldList::Open(const std::string& name) {
  Close();
  name_ = name;
  failure_ = FileStatus();
  int32_t length = 0;
  handle_ = OpenReadWrite(name, length);
  if (handle_ == 0) failure_ = FileStatus::Failed(FileStep::kOpen, name);
  return failure_;
}

void HoldList::Close() {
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

bool HoldList::Index() {
  indexed_ = false;
  knownPos_ = -1;
  int32_t length = 0;
  if (FileStatus looked = LengthOf(handle_, name_, length); !looked.ok() && !looked.atEnd()) return Failing(looked);
  if (handle_ == 0) return Failing(FileStatus(FileStep::kRead, name_, kInvalidHandle));
  const int32_t slots = length / kSlot;
  ids_.clear();
  free_ = 0;
  uint8_t record[kHoldRecordSize];
  for (int32_t i = 0; i < slots; ++i) {
    if (!(i == 0 ? ReadAt(handle_, 0, record, sizeof record) : ReadExact(handle_, record, sizeof record)))
      return Failing(FileStatus::Failed(FileStep::kRead, name_));
    FileEntry e;
    std::memcpy(e.data(), record, FileEntry::kSize);
    ids_.push_back(Slot{e.F64(FileEntry::kTransferId), HeldFrom(e)});
    if (HoldSlotFree(record)) ++free_;
  }
  Reindex();
  indexed_ = true;
  // A list left sparse by a run that stopped before its rewrite; one that
  // cannot be rewritten now is used as it is.
  if (free_ * 2 > ids_.size()) CompactIfSparse();
  return indexed_;
}

// Rewrites the list without its free slots when they are more than half of
// them. False (Failure() says why) when the rewrite failed: the list is then
// as it was, and read again at the next look-up.
bool HoldList::CompactIfSparse() {
  if (free_ * 2 <= ids_.size()) return true;
  knownPos_ = -1;
  int32_t length = 0;
  if (FileStatus looked = LengthOf(handle_, name_, length); !looked.ok() && !looked.atEnd()) return Failing(looked);
  const bool rewritten = RewriteWhole(handle_, [&](int16_t sibling) {
    // Live records are gathered into writes of up to 64 KiB; a rest shorter
    // than a slot at the end is kept as it is.
    std::vector<uint8_t> out;
    out.reserve(64 * 1024);
    bool ok = true;
    const auto flush = [&] {
      const bool wrote = out.empty() || WriteHere(sibling, name_, out.data(), static_cast<uint16_t>(out.size())).ok();
      out.clear();
      return wrote;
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
  if (!rewritten) return Failing(FileStatus::Failed(FileStep::kWrite, name_));
  return Index();
}

bool HoldList::Failing(const FileStatus& failure) {
  // A read that ran out of the list is no number to report.
  failure_ = failure.atEnd() ? FileStatus(failure.step(), failure.name(), kGeneralFailure) : failure;
  return false;
}

void HoldList::Remember(int32_t slotPos, const FileEntry& entry) {
  knownPos_ = slotPos;
  known_ = entry;
}

HoldList::Look HoldList::FindTransfer(double transferId, int16_t fromSystem, FileEntry& entry, int32_t& slotPos) {
  if (!indexed_ && !Index()) return Look::kFailed;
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
    Failing(FileStatus::Failed(FileStep::kRead, name_));
    return Look::kFailed;
  }
  Remember(slotPos, entry);
  return Look::kFound;
}

int16_t HoldList::OtherSender(double transferId, int16_t fromSystem) {
  if (!indexed_ && !Index()) return 0;
  for (const Slot& slot : ids_) {
    if (SameTransferId(slot.id, transferId) && slot.from != 0 && slot.from != fromSystem) return slot.from;
  }
  return 0;
}

FileStatus HoldList::Append(const FileEntry& entry, const FileNote& note, int32_t& slotPos) {
  if (!indexed_ && !Index()) return failure_;
  slotPos = kSlot * static_cast<int32_t>(ids_.size());
  uint8_t record[kHoldRecordSize];
  std::memcpy(record, entry.data(), FileEntry::kSize);
  std::memcpy(record + FileEntry::kSize, note.data(), FileNote::kSize);
  if (!WriteAt(handle_, slotPos, record, sizeof record)) {
    Failing(FileStatus::Failed(FileStep::kWrite, name_));
    // Never a part of a record at the end: cut back to where it began.
    SETFILEN(handle_, slotPos);
    indexed_ = false;  // read again, as the cut left it
    return failure_;
  }
  SlotKey key;
  const Slot added{entry.F64(FileEntry::kTransferId), HeldFrom(entry)};
  if (!slotsStale_ && KeyOf(added.id, added.from, key)) slots_.emplace(key, ids_.size());
  ids_.push_back(added);
  Remember(slotPos, entry);
  return FileStatus();
}

FileStatus HoldList::Update(int32_t slotPos, const FileEntry& entry) {
  knownPos_ = -1;  // known again once the entry is down whole
  if (!WriteAt(handle_, slotPos, entry.data(), FileEntry::kSize)) {
    Failing(FileStatus::Failed(FileStep::kWrite, name_));
    return failure_;
  }
  Remember(slotPos, entry);
  return FileStatus();
}

FileStatus HoldList::Remove(int32_t slotPos) {
  if (!indexed_ && !Index()) return failure_;
  knownPos_ = -1;
  const size_t slot = static_cast<size_t>(slotPos / kSlot);
  if (slotPos < 0 || slotPos % kSlot != 0 || slot >= ids_.size()) {
    Failing(FileStatus(FileStep::kWrite, name_, kGeneralFailure));
    return failure_;
  }
  uint8_t mark[8];
  PutU64(mark, kHoldSlotFree);
  if (!WriteAt(handle_, slotPos, mark, sizeof mark)) {
    Failing(FileStatus::Failed(FileStep::kWrite, name_));
    indexed_ = false;  // read again, as it is now
    return failure_;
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
  // The removal stands once the mark is down; a rewrite that fails now is
  // done by a later removal or run (the caller says so, from Failure()).
  rewriteFailed_ = !CompactIfSparse();
  return FileStatus();
}

FileStatus ReadHoldList(const std::string& packetDir, std::vector<HeldTransfer>& out) {
  out.clear();
  const std::string name = packetDir + kHoldListName;
  int16_t h;
  if (const FileStatus opened = OpenExistingNoLink(name, 0, h); !opened.ok())
    return opened.fileMissing() ? FileStatus() : opened;  // no list: nothing in progress
  int32_t length = 0;
  FileStatus status = LengthOf(h, name, length);
  if (status.atEnd()) status = FileStatus();
  const int32_t slots = length / kSlot;
  for (int32_t i = 0; status.ok() && i < slots; ++i) {
    HeldTransfer t;
    t.slotPos = i * kSlot;
    if (!(i == 0 ? ReadAt(h, 0, t.entry.data(), FileEntry::kSize) : ReadExact(h, t.entry.data(), FileEntry::kSize)) ||
        !ReadExact(h, t.note.data(), FileNote::kSize))
      status = FileStatus::Failed(FileStep::kRead, name);
    else if (!HoldSlotFree(t.entry.data()))
      out.push_back(t);
  }
  FCLOSE(h);
  return status;
}

namespace {

// Removes a file that may be gone already; a failure when it is still there.
FileStatus Removed(const std::string& name) {
  if (name.empty()) return FileStatus();
  int16_t result = 0;
  ERASEF(name, result);
  if (result == 0 || result == kFileNotFound || result == kPathNotFound) return FileStatus();
  return FileStatus(FileStep::kRemove, name, result, ErrnoBehind(result));
}

}  // namespace

FileStatus FinishDrop(HoldList& list, const std::string& packetDir, DroppedTransfer* finished) {
  if (finished != nullptr) *finished = DroppedTransfer();
  IncomingDrop j;
  FileStatus why;
  switch (ReadIncomingDrop(packetDir, j, &why)) {
    case IncomingDropLoad::kNone:
      return FileStatus();
    case IncomingDropLoad::kFailed:
      return why;
    case IncomingDropLoad::kLoaded:
      break;
  }
  FileEntry entry;
  int32_t slotPos = 0;
  switch (list.FindTransfer(j.transferId, j.fromSystem, entry, slotPos)) {
    case HoldList::Look::kFailed:
      return list.Failure();
    case HoldList::Look::kFound:
      // The record never went: nothing of the transfer was removed.
      return EndIncomingDrop(packetDir);
    case HoldList::Look::kMissing:
      break;
  }
  for (const std::string& name : {j.holdFile, j.arrivalsFile})
    if (FileStatus removed = Removed(name); !removed.ok()) return removed;
  if (FileStatus ended = EndIncomingDrop(packetDir); !ended.ok()) return ended;
  if (finished != nullptr) *finished = {j.transferId, j.fromSystem};
  return FileStatus();
}

FileStatus FinishDrop(const std::string& packetDir, DroppedTransfer* finished) {
  FileLock lock(packetDir + kHoldListName);
  HoldList list;
  if (FileStatus opened = list.Open(packetDir + kHoldListName); !opened.ok()) return opened;
  return FinishDrop(list, packetDir, finished);
}

FileStatus DropIncoming(HoldList& list, const std::string& packetDir, const std::string& holdDir, double transferId,
                        int16_t fromSystem) {
  if (FileStatus finished = FinishDrop(list, packetDir); !finished.ok()) return finished;
  FileEntry entry;
  int32_t slotPos = 0;
  switch (list.FindTransfer(transferId, fromSystem, entry, slotPos)) {
    case HoldList::Look::kFailed:
      return list.Failure();
    case HoldList::Look::kMissing:
      return FileStatus(FileStep::kLook, list.Name(), kFileNotFound);
    case HoldList::Look::kFound:
      break;
  }
  const int16_t keySystem = HeldFrom(entry);
  Arrivals a;
  FileStatus why;
  const ArrivalsLoad load = LoadArrivals(holdDir, transferId, keySystem, a, &why);
  if (load == ArrivalsLoad::kFailed) return why;
  if (load != ArrivalsLoad::kLoaded) return list.Remove(slotPos);
  IncomingDrop j;
  j.transferId = transferId;
  j.fromSystem = keySystem;
  j.holdFile = HoldFileName(holdDir, entry.Text(FileEntry::kFileName, FileEntry::kFileNameWidth), a);
  j.arrivalsFile = ArrivalsFileName(holdDir, transferId, keySystem);
  // From here on the drop is finished whatever stops it.
  if (FileStatus begun = BeginIncomingDrop(packetDir, j); !begun.ok()) return begun;
  // The record's removal is on the disk before the files go: a record found
  // by the finishing says nothing of the transfer was removed.
  if (FileStatus removed = list.Remove(slotPos); !removed.ok()) return removed;
  if (!ForceWritten()) return FileStatus::FromErrno(FileStep::kSync, list.Name(), errno);
  return FinishDrop(list, packetDir);
}

FileStatus DropIncoming(const std::string& packetDir, const std::string& holdDir, double transferId,
                        int16_t fromSystem) {
  FileLock lock(packetDir + kHoldListName);
  HoldList list;
  if (FileStatus opened = list.Open(packetDir + kHoldListName); !opened.ok()) return opened;
  return DropIncoming(list, packetDir, holdDir, transferId, fromSystem);
}

}  // namespace melka
