// The hold list "MELKATMP.REC" in PacketDir: one HoldRecord (128 bytes: the
// transfer's FileEntry with blocksLeft, then its FileNote) per incoming
// transfer of several blocks still in progress, in the order they began.
//
// A hold record names the system that sent the transfer's first block in
// the FileEntry's spare bytes (they travel as zeros):
//   offset width    field
//       52 4 chars  fromTag     "FROM" when fromSystem is there
//       56 int16    fromSystem  the sending system
// A record without the tag (written before the sender was recorded) names
// no system, and is found by its transferId alone.
//
// HoldList owns an open list for a run: look-up by transferId and sending
// system (the first slot whose id is the same, SameTransferId, and whose
// record names that system or none; a rest shorter than a record at the
// end is no slot), append, update of a record's FileEntry, removal. A
// removed record is marked in place: its transferId becomes kHoldSlotFree
// (a NaN that no look-up takes for an id; one 8-byte write, no flush), and the
// list is rewritten without its free slots (a sibling put in its place,
// toolkit/fileio.h FREPLACE) once they are more than half of its slots, at
// a removal or when it is opened; so a completion costs the same however
// long the list is, and the list stays within twice its live records. Its
// index of transferIds and the FileEntry it read or wrote last stay valid
// inside it: every change goes through it, and a change that may not have
// gone through whole makes it read the list again. The caller holds the
// list's lock (toolkit/filelock.h) while a HoldList is open.
//
// Beside it, for programs that list or drop incoming transfers: the records
// of a list as they are, and the dropping of one transfer whole (its hold
// record, hold file and arrivals record, store/arrivals.h), known by its
// transferId and sending system (0: by its transferId alone).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/netformat.h"
#include "toolkit/filestatus.h"

namespace melka {

constexpr size_t kHeldFromTag = 52, kHeldFromTagWidth = 4, kHeldFrom = 56;
constexpr const char* kHeldFromTagText = "FROM";
// The sending system a hold record's FileEntry names; 0 when none.
int16_t HeldFrom(const FileEntry& entry);
// Names the sending system in the FileEntry of a hold record.
void SetHeldFrom(FileEntry& entry, int16_t fromSystem);

class HoldList {
 public:
  enum class Look { kFound, kMissing, kFailed };

  HoldList() = default;
  ~HoldList();
  HoldList(const HoldList&) = delete;
  HoldList& operator=(const HoldList&) = delete;

  // Opens (creating when missing) the list file; a failure when it could
  // not be.
  FileStatus Open(const std::string& name);
  void Close();
  int16_t Handle() const { return handle_; }
  const std::string& Name() const { return name_; }
  // What failed last: a look-up that gave kFailed, a change that failed, the
  // rewrite that RewriteFailed() tells of.
  const FileStatus& Failure() const { return failure_; }

  // FindTransfer: the transfer's record, looked up in the list's index of
  // transferIds: kFound with entry and slotPos set; kMissing with slotPos the
  // end of the last whole slot; kFailed when the list could not be read
  // (Failure() says why).
  Look FindTransfer(double transferId, int16_t fromSystem, FileEntry& entry, int32_t& slotPos);
  // The sending system of the first record of transferId held for a system
  // other than fromSystem (and named in it); 0 when there is none.
  int16_t OtherSender(double transferId, int16_t fromSystem);
  // Appends a record at the end of the last whole slot (over a shorter rest);
  // a record that does not go down whole is cut off again. slotPos is set.
  FileStatus Append(const FileEntry& entry, const FileNote& note, int32_t& slotPos);
  // Writes the FileEntry of the record at slotPos.
  FileStatus Update(int32_t slotPos, const FileEntry& entry);
  // Removes the record at slotPos. Positions of other records stay until
  // the list is rewritten without its free slots, which this may do (a
  // caller finds records again after a removal).
  FileStatus Remove(int32_t slotPos);
  // Whether the last removal's rewrite of the list failed (Failure() then
  // says why): the removal stands, and the list keeps its free slots until
  // a later open of it rewrites them away.
  bool RewriteFailed() const { return rewriteFailed_; }

 private:
  bool Index();
  bool CompactIfSparse();
  // Keeps what failed (a read past the end as the general failure); false.
  bool Failing(const FileStatus& failure);
  void Reindex();
  void Remember(int32_t slotPos, const FileEntry& entry);

  int16_t handle_ = 0;
  std::string name_;
  FileStatus failure_;
  bool indexed_ = false;
  struct Slot {
    double id;
    int16_t from;  // HeldFrom of its record
  };
  struct SlotKey {
    uint64_t id;  // the id's 8 bytes, -0 as +0
    int16_t from;
    bool operator==(const SlotKey&) const = default;
  };
  struct SlotKeyHash {
    size_t operator()(const SlotKey& k) const {
      return std::hash<uint64_t>()(k.id ^ (static_cast<uint64_t>(static_cast<uint16_t>(k.from)) << 48));
    }
  };
  static bool KeyOf(double id, int16_t from, SlotKey& key);
  std::vector<Slot> ids_;                                 // one per slot, in slot order
  size_t free_ = 0;                                       // slots marked free
  std::unordered_map<SlotKey, size_t, SlotKeyHash> slots_;  // first slot of each id and system
  bool slotsStale_ = false;
  bool rewriteFailed_ = false;
  bool twice_ = false;  // a key in more than one slot (a list of an older run)
  int32_t knownPos_ = -1;  // the slot whose FileEntry is known_, -1: none
  FileEntry known_;
};

// The transferId bytes of a removed record's slot (a NaN).
constexpr uint64_t kHoldSlotFree = 0xFFF8'46524545'0000ull;
// Whether a hold record's first 8 bytes mark its slot free.
bool HoldSlotFree(const uint8_t* record);

struct HeldTransfer {
  int32_t slotPos = 0;
  FileEntry entry;
  FileNote note;
};

// Every whole record of the hold list in packetDir but free slots (none
// when it is missing); a failure when it could not be read.
FileStatus ReadHoldList(const std::string& packetDir, std::vector<HeldTransfer>& out);

// Drops an incoming transfer whole, under the hold list's lock: a journal
// naming its hold file and arrivals record goes to the disk first
// (store/dropincoming.h), then its hold record (so no run takes it up
// again), its hold file, its arrivals record and the journal. A drop
// stopped anywhere is finished by the next drop, purge or receiver run. A
// hold record of an older run without an arrivals record keeps its hold file
// (its name may be another transfer's). A failure when the transfer is not
// in the list (2) or something could not be removed.
FileStatus DropIncoming(const std::string& packetDir, const std::string& holdDir, double transferId,
                        int16_t fromSystem);
// The same with the list already open and locked by the caller.
FileStatus DropIncoming(HoldList& list, const std::string& packetDir, const std::string& holdDir, double transferId,
                        int16_t fromSystem);

// Finishes the drop that a journal in packetDir records, the list open and
// locked by the caller; finished (when given) is set to the transfer of a
// drop that this completed. Success when no unfinished drop is left.
struct DroppedTransfer {
  double transferId = 0;  // 0: none
  int16_t fromSystem = 0;
};
FileStatus FinishDrop(HoldList& list, const std::string& packetDir, DroppedTransfer* finished = nullptr);
// The same, taking the list's lock and opening it.
FileStatus FinishDrop(const std::string& packetDir, DroppedTransfer* finished = nullptr);

}  // namespace melka
