// Which blocks of a transfer in progress have arrived. The hold record only
// counts the blocks still missing, so each transfer keeps a small file of its
// own in the hold directory beside its hold file:
//
//   "<transferId as 16 hex digits>.ARV"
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
// Both names are longer than the 12 characters of a received file name, so
// neither can be the name of a received file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace melka {

struct Arrivals {
  static constexpr size_t kTransferId = 0, kBlockCount = 8, kHoldName = 10, kFromSystem = 12, kBits = 16;

  double transferId = 0;
  int16_t blockCount = 0;
  bool ownHoldName = false;  // the hold file is DistinctHoldFileName
  int16_t fromSystem = 0;     // the sender of block 1; 0 when not recorded
  std::vector<uint8_t> bits;

  void Start(double id, int16_t count, bool distinctName);
  bool Has(int blockNumber) const;
  void Mark(int blockNumber);
  void Unmark(int blockNumber);
};

// The 8 bytes of a transferId as they lie on disk, as 16 hex digits.
std::string TransferKey(double transferId);
std::string ArrivalsFileName(const std::string& holdDir, double transferId);
std::string DistinctHoldFileName(const std::string& holdDir, double transferId);

// False when there is no such file or it is damaged (then a is unchanged).
bool LoadArrivals(const std::string& holdDir, double transferId, Arrivals& a);
// Writes the arrivals file of a.transferId in the hold directory; false when
// it could not be written whole.
bool SaveArrivals(const std::string& holdDir, const Arrivals& a);
// Writes the whole record to the arrivals file open (mode 2) behind the
// handle; false when it could not be written whole.
bool WriteArrivals(int16_t handle, const Arrivals& a);
// Writes only the byte of the record that holds the bit of one block.
bool WriteArrivalsBit(int16_t handle, const Arrivals& a, int blockNumber);

}  // namespace melka
