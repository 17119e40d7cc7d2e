// Receipts at the system that sent a file. The walk hands each receipt
// (netCase 4) to HandleReceipt, which keeps it; FinishReceipts, at the end of
// the walk, applies the packet's receipts together to the send list
// "MELKATMP.SND" of PacketDir in one rewrite of the list, whole or not at all
// (toolkit/fileio.h FREPLACE), and then posts the one-line notice of every
// receipt that counted. A run that stops before the list is replaced has
// changed nothing, so the next run of the same packet counts every receipt;
// one that stops after it has counted every receipt once. A send of this
// system that stopped half-way meanwhile (store/sendjournal.h) is undone
// first, under the list's lock: its undo cuts the list back by length, which
// holds only while no record of the list has gone.
//
// A receipt counts only when it comes from a destination of its send that
// has not confirmed yet (the SendTargets of the record); a record of an
// older sender, without them, counts every receipt down by confirmsLeft. A
// receipt that carries the hash of the file as delivered (formats/
// netformat.h) proves it when that is the send's hash; one that carries
// another hash does not count, is logged and noticed to the local sysop.
#pragma once

#include <cstdint>

#include "receiver/receiverstate.h"

namespace melka {

// Applies the kept receipts to the send list and posts their notices; the
// driver calls it once the walk has ended. Nothing when none were kept.
void FinishReceipts(ReceiverState& s);

// What a receipt from fromSystem does to one SendRecord (256 bytes), which
// is changed in place for kCounted (confirmsLeft lowered, the system marked
// as confirmed) and left as it is otherwise.
enum class ReceiptEffect {
  kCounted,           // confirmsLeft lowered by 1
  kLast,              // the last destination: the record goes
  kNotADestination,   // the system is none of the send's destinations
  kAlreadyConfirmed,  // the system has confirmed this send before
  kDamaged,           // the receipt's hash is not the file's: not counted, the
                      // system marked as having it damaged
};
// proof is the receipt's hash of the file as delivered (nullptr for a
// receipt without one). A proof equal to the send's hash marks the system
// as proved as well as confirmed; a send without a hash counts any receipt.
ReceiptEffect CountReceipt(uint8_t* sendRecord, int16_t fromSystem, const uint64_t* proof = nullptr);

}  // namespace melka
