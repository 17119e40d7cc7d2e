// The working files of a packet's receipts while they are applied to the
// send list (receiver/receipts.h): unnamed files (toolkit/fileio.h
// FSCRATCH) that no run leaves behind.
//
// The receipts beyond the first chunk, in the order of the walk, one after
// another:
//
//   offset width     field
//        0 float64   transferId
//        8 float64   madeAt        when the other system completed the file
//       16 uint64    proof         the hash of the file as delivered
//       24 int16     localSystem   toSystem of the receipt
//       26 int16     remoteSystem  fromSystem of the receipt
//       28 uint8     proves        1 when proof is the receipt's hash
//       29 uint8     (0)
//
// The log's lines held until the new list is in place, one after another:
//
//   offset width     field
//        0 int16     length        of the text
//        2 chars     text          length characters
#pragma once

#include <cstddef>

namespace melka {

struct ReceiptSpill {
  static constexpr size_t kTransferId = 0, kMadeAt = 8, kProof = 16, kLocalSystem = 24, kRemoteSystem = 26,
                          kProves = 28, kSize = 30;
};

struct HeldLine {
  static constexpr size_t kLength = 0, kText = 2;
};

}  // namespace melka
