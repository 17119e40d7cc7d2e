// The hold list "MELKATMP.REC" in PacketDir: one HoldRecord (128 bytes: the
// transfer's FileEntry with blocksLeft, then its FileNote) per incoming
// transfer of several blocks still in progress, in the order they began.
//
// HoldList owns an open list for a run: look-up by transferId (the first
// slot whose 8 bytes equal it as doubles; a rest shorter than a record at
// the end is no slot), append, update of a record's FileEntry, removal. Its
// index of transferIds and the FileEntry it read or wrote last stay valid
// inside it: every change goes through it, and a change that may not have
// gone through whole makes it read the list again. The caller holds the
// list's lock (toolkit/filelock.h) while a HoldList is open.
//
// Beside it, for programs that list or drop incoming transfers: the records
// of a list as they are, and the dropping of one transfer whole (its hold
// record, hold file and arrivals record, formats/arrivals.h).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/netformat.h"

namespace melka {

class HoldList {
 public:
  enum class Look { kFound, kMissing, kFailed };

  HoldList() = default;
  ~HoldList();
  HoldList(const HoldList&) = delete;
  HoldList& operator=(const HoldList&) = delete;

  // Opens (creating when missing) the list file; false when it could not be.
  bool Open(const std::string& name);
  void Close();
  int16_t Handle() const { return handle_; }

  // Finds the transfer's record: kFound with entry and slotPos set; kMissing
  // with slotPos the end of the last whole slot; kFailed when the list
  // could not be read (ErrorWord says why).
  Look Find(double transferId, FileEntry& entry, int32_t& slotPos);
  // Appends a record at the end of the last whole slot (over a shorter rest);
  // a record that does not go down whole is cut off again. slotPos is set.
  bool Append(const FileEntry& entry, const FileNote& note, int32_t& slotPos);
  // Writes the FileEntry of the record at slotPos.
  bool Update(int32_t slotPos, const FileEntry& entry);
  // Removes the record at slotPos; the records behind it move down a slot.
  bool Remove(int32_t slotPos);
  // Whole slots in the list as last read or changed.
  size_t Slots();

 private:
  bool Index();
  void Reindex();
  void Remember(int32_t slotPos, const FileEntry& entry);

  int16_t handle_ = 0;
  bool indexed_ = false;
  std::vector<double> ids_;                      // one per slot, in slot order
  std::unordered_map<uint64_t, size_t> slots_;  // first slot of each id
  bool slotsStale_ = false;
  int32_t knownPos_ = -1;  // the slot whose FileEntry is known_, -1: none
  FileEntry known_;
};

struct HeldTransfer {
  int32_t slotPos = 0;
  FileEntry entry;
  FileNote note;
};

// Every whole record of the hold list in packetDir (none when it is
// missing); false when it could not be read.
bool ReadHoldList(const std::string& packetDir, std::vector<HeldTransfer>& out);

// Drops an incoming transfer whole, under the hold list's lock: a journal
// naming its hold file and arrivals record goes to the disk first
// (formats/dropjournal.h), then its hold record (so no run takes it up
// again), its hold file, its arrivals record and the journal. A drop
// stopped anywhere is finished by the next drop, purge or receiver run. A
// hold record of an older run without an arrivals record keeps its hold file
// (its name may be another transfer's). false when the transfer is not in
// the list or something could not be removed.
bool DropIncoming(const std::string& packetDir, const std::string& holdDir, double transferId);
// The same with the list already open and locked by the caller.
bool DropIncoming(HoldList& list, const std::string& packetDir, const std::string& holdDir, double transferId);

// Finishes the drop that a journal in packetDir records, the list open and
// locked by the caller; finished (when given) is set to the transferId of a
// drop that this completed, else 0. True when no unfinished drop is left.
bool FinishDrop(HoldList& list, const std::string& packetDir, double* finished = nullptr);
// The same, taking the list's lock and opening it.
bool FinishDrop(const std::string& packetDir, double* finished = nullptr);

}  // namespace melka
