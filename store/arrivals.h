// The hold-side files of one incoming transfer in the hold directory: which
// of its blocks have arrived (the arrivals record) and the name of the file
// its blocks are gathered in (the hold file). The hold list (store/
// holdlist.h) only counts the blocks still missing; the count that matters
// follows from the marks here.
//
// A transfer is known by its transferId and the system that sends it
// together: its files are named by its key, "<transferId as 16 hex
// digits>-<sending system>" (TransferKey), or the 16 hex digits alone for a
// transfer whose hold record does not name its sender (begun by a run of
// before the sender was recorded there).
//
// Arrivals record, "<key>.ARV" in the hold directory (little-endian):
//   offset width  field
//        0 double transferId
//        8 int16  blockCount  the transfer's number of blocks, 1 to 32767
//       10 int16  holdName    0: the hold file is the hold directory + the
//                             file name; 1: the hold directory +
//                             "<16 hex digits>.HLD" (the name was taken)
//       12 int16  fromSystem  the system that sent block 1 (0: not recorded);
//                             further blocks from any other system are refused
//       14 2      0
//       16 ...    one bit per block: block n is bit (n-1) % 8 of byte (n-1) / 8
//
// A file of one block has no arrivals record: it is complete with its first
// block, gathered in "<key>.HLD", so that a run stopped half-way
// and run again takes up the same file. Both names are longer than the 12
// characters of a received file name, so neither is ever a received file's.
// The files are opened without following links and created exclusively.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/filestatus.h"

namespace melka {

struct Arrivals {
  static constexpr size_t kTransferId = 0, kBlockCount = 8, kHoldName = 10, kFromSystem = 12, kBits = 16;

  double transferId = 0;
  int16_t blockCount = 0;
  bool ownHoldName = false;  // the hold file is DistinctHoldFileName
  int16_t fromSystem = 0;    // the sender of block 1; 0 when not recorded
  int16_t keySystem = 0;     // the system its file names carry (not on disk); 0: none
  std::vector<uint8_t> bits;

  void Start(double id, int16_t count, bool distinctName, int16_t keySystem = 0);
  bool Has(int blockNumber) const;
  void Mark(int blockNumber);
  void Unmark(int blockNumber);
  // The blocks not yet marked: the transfer's true count of missing blocks.
  int16_t Missing() const;
};

// The 8 bytes of a transferId as they lie on disk, as 16 hex digits.
std::string TransferKey(double transferId);
// The key of a transfer: the 16 hex digits, "-" and the sending system in
// decimal (as an unsigned 16-bit number); the digits alone for system 0.
std::string TransferKey(double transferId, int16_t fromSystem);
std::string ArrivalsFileName(const std::string& holdDir, double transferId, int16_t keySystem);
std::string DistinctHoldFileName(const std::string& holdDir, double transferId, int16_t keySystem);
// The hold file of a transfer of several blocks by its arrivals record.
std::string HoldFileName(const std::string& holdDir, const std::string& fileName, const Arrivals& a);

enum class ArrivalsLoad {
  kLoaded,
  kMissing,  // no such file
  kDamaged,  // not a record of this transfer
  kFailed,   // it could not be opened or read (why, when given, says what failed;
             // for kMissing it holds the open's outcome, for kDamaged success)
};
// The arrivals of the transfer keyed by transferId and keySystem; a record
// that names another sending system than keySystem is damaged.
ArrivalsLoad LoadArrivals(const std::string& holdDir, double transferId, int16_t keySystem, Arrivals& a,
                          FileStatus* why = nullptr);
// The whole record into the open (mode 2) file; false when not written whole.
bool WriteArrivals(int16_t handle, const Arrivals& a);
// Only the byte of the record that holds the bit of one block.
bool WriteArrivalsBit(int16_t handle, const Arrivals& a, int blockNumber);
// Opens the arrivals file of a transfer for writing: an existing one without
// following a link, a missing one created exclusively. 0 on failure.
int16_t OpenArrivals(const std::string& holdDir, double transferId, int16_t keySystem);
// Opens a hold file to gather blocks in, never through a link: an existing
// one as it is, a missing one created exclusively. 0 on failure.
int16_t OpenHoldFile(const std::string& name);
// Writes the whole arrivals file of a.transferId and a.keySystem; false
// when not written whole.
bool SaveArrivals(const std::string& holdDir, const Arrivals& a);

}  // namespace melka
