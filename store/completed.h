// The receiver's memory of completed transfers, "MELKATMP.DON" in PacketDir:
// one record per file it completed, appended when the completion begins
// (before the file is moved) and marked done once the receipt and the
// letter notice are out. Blocks of a remembered transfer that come again
// deliver nothing a second time: a done one has its receipt sent again, one
// that is still completing is finished. Records stay at least 31 days; the
// file is rewritten without the older ones (to a new file that then takes
// its name) once its first record is more than 45 days old, so it holds
// about a month of transfers.
//
// CompletedRecord (128 bytes, little-endian):
//   offset width     field
//        0 double    transferId
//        8 int16     fromSystem   the system that sent the file
//       10 int16     state        1 completing: the move, the receipt or the
//                                 notice may still be outstanding; 2 done
//       12 double    completedAt  date-time of the completion (the receipt's madeAt)
//       20 12 chars  fileName     the plain file name
//       32 int16     targetDir    as the transfer's FileEntry gave it
//       34 int16     place        0 the upload directory (every targetDir's)
//                                 (a move that failed is tried again while
//                                 the record is completing); 1 the hold
//                                 directory (no free name there: it stays)
//       36 30 chars  storedName   the name of the file in that directory
//       66 double    receiptRun   the start of the run that sent its receipt
//                                 last (0: none yet), with
//       74 int32     receiptPid   that run's process id and
//       78 int32     receiptSerial its number among the runs of that process,
//                                 so that a run sends it at most once
//       82 uint64    fileHash     XXH3 of the file as it was delivered, when
//       90 4 chars   fileHashTag  reads "XXH3" (zero bytes: not known); the
//                                 receipt carries it as proof
//       94 34        -            0
//
// A transfer is remembered by its transferId and sending system together,
// and found through the list's index "MELKATMP.DOX" beside it: a hash
// table on disk of the records' positions, so that a run reads the slots
// and records it looks up, not the list. The index is the list's servant:
// it says which part of the list it holds (covered) and is made again from
// the list whenever it does not fit it (missing, damaged, for a list that
// was rewritten, too full); records appended beyond covered (a run stopped
// before the index took them) are taken in at the next open. Every position
// it gives is checked against the record there, so a slot that outlived
// its record finds nothing. Nothing of it is forced to the disk: what a
// power loss takes from it is made again from the list.
//
// CompletedIndex header (64 bytes, little-endian):
//   offset width     field
//        0 8 chars   tag          "MELKADOX"
//        8 int32     slots        a power of 2, at least kIndexMinSlots
//       12 int32     used         slots in use
//       16 int32     covered      the length of the list whose records are
//                                 all in the table (a multiple of 128)
//       20 8 bytes   firstId      the transferId bytes and
//       28 int16     firstFrom    fromSystem of the list's first record, and
//       30 8 bytes   lastId       of the last covered one (0 when covered
//       38 int16     lastFrom     is 0): a list rewritten since differs
//       40 24        -            0
// followed by `slots` slots of 16 bytes:
//        0 8 bytes   id           the transferId's 8 bytes (-0 as +0)
//        8 int16     fromSystem
//       10 int16     inUse        1; 0 an empty slot
//       12 int32     position     of the record in the list
// A record's slot is found from a hash of id and fromSystem, going on to
// the next slot (the last wraps to the first) while slots are in use; the
// table is made again twice as large before it is half full.
//
// The caller holds the hold list's lock while a CompletedList is open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/bytes.h"
#include "toolkit/filestatus.h"

namespace melka {

constexpr const char* kCompletedListName = "MELKATMP.DON";
constexpr const char* kCompletedIndexName = "MELKATMP.DOX";
constexpr double kCompletedKeepDays = 31;
constexpr double kCompletedRewriteDays = 45;

struct CompletedRecord : Record<128> {
  static constexpr size_t kTransferId = 0, kFromSystem = 8, kState = 10, kCompletedAt = 12, kFileName = 20,
                          kFileNameWidth = 12, kTargetDir = 32, kPlace = 34, kStoredName = 36,
                          kStoredNameWidth = 30, kReceiptRun = 66, kReceiptPid = 74, kReceiptSerial = 78,
                          kFileHash = 82, kFileHashTag = 90;
  static constexpr int16_t kCompleting = 1, kDone = 2;
  static constexpr int16_t kInDestination = 0, kInHoldDir = 1;
};

struct CompletedIndexHeader : Record<64> {
  static constexpr size_t kTag = 0, kTagWidth = 8, kSlots = 8, kUsed = 12, kCovered = 16, kFirstId = 20,
                          kFirstFrom = 28, kLastId = 30, kLastFrom = 38;
};
constexpr const char* kCompletedIndexTag = "MELKADOX";
constexpr int32_t kIndexMinSlots = 1024;

class CompletedList {
 public:
  CompletedList() = default;
  ~CompletedList();
  CompletedList(const CompletedList&) = delete;
  CompletedList& operator=(const CompletedList&) = delete;

  // Opens (creating when missing) packetDir's list; first rewrites it
  // without records older than kCompletedKeepDays when its first record is
  // older than kCompletedRewriteDays before now. A failure when it could
  // not be opened or read.
  FileStatus Open(const std::string& packetDir, double now);
  void Close();
  bool IsOpen() const { return handle_ != 0; }

  enum class Look { kFound, kMissing, kFailed };
  // Finds the transfer; kFound with the record and its position; kFailed
  // when the list could not be read (Failure() says why).
  Look Find(double transferId, int16_t fromSystem, CompletedRecord& record, int32_t& position);
  // Appends a record; position is set. A record not written whole is cut off.
  FileStatus Append(const CompletedRecord& record, int32_t& position);
  // Rewrites the record at position.
  FileStatus Rewrite(int32_t position, const CompletedRecord& record);
  // What failed last: the open, or a look-up that gave kFailed.
  const FileStatus& Failure() const { return failure_; }

 private:
  struct Key {
    uint64_t id;
    int16_t from;
    int32_t position;
  };
  bool Compact(double now);
  bool OpenIndex(const std::string& packetDir);
  bool Rebuild(int32_t slots);
  bool TakeIn(int32_t from);
  bool Insert(int16_t table, int32_t slots, const Key& key, bool& added);
  bool InsertRecords(int16_t table, int32_t slots, int32_t from, int32_t& used);
  bool WriteHeader(int16_t table, int32_t slots, int32_t used, int32_t covered);
  enum class Probe { kFound, kMissing, kFailed };
  Probe Lookup(const Key& key, int32_t& position);

  int16_t handle_ = 0;
  std::string name_;
  FileStatus failure_;
  int32_t end_ = 0;          // the end of the last whole record
  int16_t index_ = 0;        // the index, 0 when it could not be kept
  std::string indexName_;
  int32_t slots_ = 0, used_ = 0;
  int32_t covered_ = 0;         // as the index's header says
  bool missed_ = false;         // missKey_ was looked up last and is missing,
  Key missKey_{};               // its probe ending at the empty slot missSlot_
  int32_t missSlot_ = 0;
  std::vector<Key> unindexed_;  // appended by this run but not in the index
};

}  // namespace melka
