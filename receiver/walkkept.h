// What the walk keeps of a packet for the steps after it, owned by the run
// (ReceiverState): the receipts that FinishReceipts applies to the send list
// together (receiver/receipts.h) and the missing-blocks asks that AnswerAsks
// answers per transfer and asking system (receiver/repairs.h). Each step
// empties what it took; a run that stops before them drops them with the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/repair.h"
#include "receiver/message.h"
#include "toolkit/fileio.h"

namespace melka {

// One receipt of the packet, as the walk met it.
struct KeptReceipt {
  double transferId;
  double madeAt;         // when the other system completed the file
  uint64_t proof;        // the hash of the file as delivered, when proves
  int16_t localSystem;   // toSystem of the receipt
  int16_t remoteSystem;  // fromSystem of the receipt
  bool proves;           // it carries the hash of the file as delivered
};

// The receipts of the run: the latest chunk in memory, the chunks before it
// in an unnamed working file (formats/receiptspill.h).
struct KeptReceipts {
  std::vector<KeptReceipt> chunk;
  int16_t spill = 0;      // the working file, once a chunk went there
  int32_t spilled = 0;    // receipts in it
  int16_t spillError = 0;  // the first write to it that failed
  Systems last{};         // of the last receipt
  int32_t Total() const { return spilled + static_cast<int32_t>(chunk.size()); }
  void Clear() {
    if (spill != 0) FCLOSE(spill);
    *this = KeptReceipts{};
  }
};

// The asks of one transfer by one system met in the walk, gathered.
struct KeptAsk {
  int16_t asker = 0;   // fromSystem of the asks
  int16_t local = 0;   // toSystem of the asks: this system
  double transferId = 0;
  int16_t blockCount = 0;
  bool damaged = false;  // a range outside 1..blockCount, or block counts that differ
  std::vector<BlockRange> ranges;
};

}  // namespace melka
