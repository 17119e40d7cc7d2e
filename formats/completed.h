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
// A transfer is remembered by its transferId and sending system together.
// The caller holds the hold list's lock while a CompletedList is open.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "toolkit/bytes.h"

namespace melka {

constexpr const char* kCompletedListName = "MELKATMP.DON";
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

class CompletedList {
 public:
  CompletedList() = default;
  ~CompletedList();
  CompletedList(const CompletedList&) = delete;
  CompletedList& operator=(const CompletedList&) = delete;

  // Opens (creating when missing) packetDir's list; first rewrites it
  // without records older than kCompletedKeepDays when its first record is
  // older than kCompletedRewriteDays before now. False when it could not be
  // opened or read.
  bool Open(const std::string& packetDir, double now);
  void Close();
  bool IsOpen() const { return handle_ != 0; }

  enum class Look { kFound, kMissing, kFailed };
  // Finds the transfer; kFound with the record and its position.
  Look Find(double transferId, int16_t fromSystem, CompletedRecord& record, int32_t& position);
  // Appends a record; position is set. A record not written whole is cut off.
  bool Append(const CompletedRecord& record, int32_t& position);
  // Rewrites the record at position.
  bool Rewrite(int32_t position, const CompletedRecord& record);
  // Forces the list to the disk.
  bool Sync();

 private:
  struct Key {
    uint64_t id;
    int16_t from;
    int32_t position;
  };
  static bool Less(const Key& a, const Key& b);
  bool Compact(const std::string& name, double now);
  const Key* Lookup(uint64_t id, int16_t from);

  int16_t handle_ = 0;
  int32_t end_ = 0;          // the end of the last whole record
  std::deque<Key> sorted_;   // the records of the file, sorted
  std::vector<Key> recent_;  // appended since the last sort, in order
};

}  // namespace melka
