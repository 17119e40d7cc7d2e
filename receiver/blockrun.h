// Writing the blocks of a transfer in progress into its hold file: a block
// at once, or a run of consecutive blocks gathered from the packet and
// written in one write (BlockRun in receiver/receiverstate.h). A block's data
// go down before its arrival mark, the mark before the hold record's count;
// the count follows from the marks, so a block written but not marked is
// written again and counted by the next run of the packet.
#pragma once

#include <cstdint>

#include "store/arrivals.h"
#include "receiver/message.h"
#include "receiver/receiverstate.h"
#include "receiver/transfer.h"

namespace melka {

// Writes the block's data at its offset into the hold file; true when it
// took them whole. A block of no data extends the file to its offset (the
// last block of a file whose size is a multiple of 32000) and never cuts it.
FileStatus WriteBlock(ReceiverState& s, const Transfer& t, int32_t offset, const uint8_t* data, int32_t length);
// Writes the transfer's marks (all of them, or the bit of one block) once
// what they count is on the disk; a failure says what failed.
FileStatus WriteMark(ReceiverState& s, const Transfer& t, bool whole, int blockNumber);
// Reads the block's data from the packet (unscrambled); false when the
// packet could not be read, which stops the walk.
bool ReadData(ReceiverState& s, const IncomingMessage& m, int32_t length, uint8_t* dest = nullptr);
void ShowBlockLine(const IncomingMessage& m, const Transfer& t);
// Reports a block that could not be written, and why.
void WriteFailed(ReceiverState& s, const IncomingMessage& m, const Transfer& t, const FileStatus& failed);
// Whether the block message m continues the blocks that wait: the
// next block of the same transfer from the same system, at the offset where
// they end, not marked yet, with room left in the run.
bool ContinuesRun(const ReceiverState& s, const IncomingMessage& m);
// A block of a transfer in progress: written, marked, counted.
void AddBlock(ReceiverState& s, const IncomingMessage& m, Transfer& t, int32_t length);
// The arrivals of a transfer in progress: those of the transfer handled
// last are kept for the run, so a large file reads them once.
ArrivalsLoad LoadMarks(ReceiverState& s, double id, int16_t keySystem, Arrivals& a, FileStatus* why = nullptr);

}  // namespace melka
