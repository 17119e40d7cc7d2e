// The hold list's index "MELKATMP.REX" beside "MELKATMP.REC": a hash table
// on disk of the positions of the list's records by transferId and
// sending system, so that a run that handles one block reads the slots and
// the record it looks up, not the list.
//
// The index is the list's servant, as the completed list's is
// (store/completed.h): its header says which part of the list it holds
// (covered) and it is made again from the list whenever it does not fit
// (missing, damaged, for a list that was rewritten, too full); records
// appended beyond covered are taken in at the next open. Every position it
// gives is checked against the record there: a slot whose record is not
// what it says makes the index again. The slots of one transferId are all
// on one probe (the hash is of the transferId alone), so that the records
// of every system for it are found together. A removed record's slot is
// marked removed (it stays on its probe); one whose record is still there
// (its removal lost to a power cut) is taken as it stands. Nothing of the
// index is forced but the slots before covered moves on, which it does
// once every kHoldIndexLag records or when the table is made again: a
// power loss takes from it no slot before covered, and what it takes
// beyond is taken in again. The count of free slots is written before the
// list's marks; a list of up to kHoldIndexLag slots is counted again at
// each open (one read), a longer one keeps what a power cut took from the
// count as free slots (passed over by every reader) until the index is
// made again.
//
// HoldIndex header (64 bytes, little-endian):
//   offset width     field
//        0 8 chars   tag          "MELKAREX"
//        8 int32     slots        a power of 2, at least kHoldIndexMinSlots
//       12 int32     used         slots in use or removed
//       16 int32     covered      the length of the list whose records are
//                                 all in the table (a multiple of 128)
//       20 10 bytes  first        the first 10 bytes of the list's first
//       30 10 bytes  last         and of its last covered record (0 when
//                                 covered is 0): a list rewritten since differs
//       40 int32     freeSlots    the list's free slots, as last counted
//       44 20        -            0
// followed by `slots` slots of 16 bytes:
//        0 8 bytes   id           the transferId's 8 bytes (-0 as +0)
//        8 int16     fromSystem   HeldFrom of the record
//       10 int16     state        0 an empty slot; 1 in use; 2 removed
//       12 int32     position     of the record in the list
// The table is made again twice as large before it is half full.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "formats/netformat.h"
#include "toolkit/bytes.h"

namespace melka {

constexpr const char* kHoldIndexName = "MELKATMP.REX";
constexpr const char* kHoldIndexTag = "MELKAREX";
constexpr int32_t kHoldIndexMinSlots = 1024;
constexpr int32_t kHoldIndexLag = 64;

struct HoldIndexHeader : Record<64> {
  static constexpr size_t kTag = 0, kTagWidth = 8, kSlots = 8, kUsed = 12, kCovered = 16, kFirst = 20, kLast = 30,
                          kSampleWidth = 10, kFreeSlots = 40;
};

class HoldIndex {
 public:
  HoldIndex() = default;
  ~HoldIndex();
  HoldIndex(const HoldIndex&) = delete;
  HoldIndex& operator=(const HoldIndex&) = delete;

  // Opens the index of the open list (whole slots up to end) and brings it
  // to the list; false when it cannot be kept (ErrorWord says why).
  bool Open(const std::string& name, int16_t list, int32_t end);
  void Close();
  // Closes it as it stands on the disk, after a change that may not have
  // gone through: the next open takes in again what covered does not say.
  void Abandon();
  bool IsOpen() const { return handle_ != 0; }
  // The list's free slots as last counted.
  int32_t FreeSlots() const { return free_; }

  enum class Probe { kFound, kMissing, kStale, kFailed };
  // The first record of id whose sending system `wanted` takes: kFound
  // with its position and FileEntry; kStale when a slot is out of step with
  // the list (the caller makes the index again).
  Probe First(uint64_t id, const std::function<bool(int16_t from)>& wanted, int32_t& position, FileEntry& entry);
  // The record appended at position (the list now ends after it).
  bool Added(uint64_t id, int16_t from, int32_t position);
  // The record at position marked free in the list.
  bool Removed(uint64_t id, int16_t from, int32_t position);
  // Makes the index again from the whole list (up to end), counting its free slots.
  bool Rebuild(int32_t end);

 private:
  bool WriteHeader(int16_t table, int32_t slots, int32_t used, int32_t covered);
  bool Insert(int16_t table, int32_t slots, uint64_t id, int16_t from, int32_t position, bool& added);
  bool InsertRecords(int16_t table, int32_t slots, int32_t from, int32_t& used, int32_t* freeSlots);
  bool TakeIn();
  bool Advance();

  int16_t handle_ = 0;
  int16_t list_ = 0;
  int32_t end_ = 0;
  int32_t slots_ = 0, used_ = 0, covered_ = 0, free_ = 0;
};

// The key of a hold record: its transferId's 8 bytes (-0 as +0) and the
// sending system it names; false for a free slot.
bool HoldRecordKey(const uint8_t* record, uint64_t& id, int16_t& from);

}  // namespace melka
