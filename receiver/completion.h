// Completing a transfer whose blocks are all down: its file checked against
// its hash, recorded in the completed list (store/completed.h), placed in
// the upload directory, and its receipt and letter notice queued for the
// next flush (receiver/finishbatch.h).
//
// A complete file is recorded in the completed list before it is moved; the
// hold record and the arrivals go after the move. A move that fails (the
// directory, the rename and the copy) leaves the completion open with its
// hold record and hold file, and sends nothing: the next run of the packet
// moves it, and its receipt and letter, naming where the file is, go out
// only then. A remembered transfer that comes again is finished where it
// stopped, or has its receipt sent again, and delivers nothing a second
// time. A completed file never replaces an existing one, and one whose hash
// does not match is never delivered.
#pragma once

#include <cstdint>

#include "store/completed.h"
#include "receiver/message.h"
#include "receiver/receiverstate.h"
#include "receiver/transfer.h"

namespace melka {

// A transfer in the completed list, opened at the first look-up of the run
// (transferId and the system that sent it).
CompletedList::Look Remembered(ReceiverState& s, double id, int16_t from, CompletedRecord& r, int32_t& position);
// All blocks of the transfer are down: the file is checked, flushed and
// recorded as completing, then finished; sys are the systems of its blocks. data holds a one-block file's
// bytes (nullptr for a file of several blocks, which is read back).
void CompleteFile(ReceiverState& s, const Systems& sys, Transfer& t, const uint8_t* data, int32_t length);
// A transfer completed before whose blocks come again: finished where a
// stopped run left it, or its receipt sent once more.
void TakeUpRemembered(ReceiverState& s, const Systems& sys, Transfer& t, CompletedRecord& r, int32_t position);

}  // namespace melka
