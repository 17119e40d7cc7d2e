// Dropping a send: its record leaves the send list "MELKATMP.SND", and its
// block messages still waiting for the host (in every "P398-NNNNNN.NET" and
// an old "P398.NET", store/handover.h) are marked deleted where they stand
// (msgKind 65535, formats/netformat.h), so that the host's mail software
// passes them over and sends them nowhere. Each file is changed holding
// the lock the host takes while it reads it (an exclusive flock); a file
// the host has read and removed, or no longer has its name, counts as gone.
//
// A drop is done whole or finished later: its journal "MELKATMP.DRP" in
// PacketDir, forced to the disk, says which send is being dropped before
// the first block is marked, and is removed once the blocks are marked and
// the record is gone (the record leaves by a rewrite of the list beside it
// and a rename, so it is there or not, never half). A journal found later is
// a drop stopped half-way: the next start of any program marks the rest and
// removes the record (FinishUnfinishedDropLocked, run wherever an unfinished
// send is undone). Everything happens under the locks of the send list and
// the outbox (toolkit/filelock.h), taken in that order.
//
// "MELKATMP.DRP" (48 bytes):
//   offset width    field
//        0 4 chars  tag         "DROP"
//        4 int32    -           0
//        8 double   transferId  of the send being dropped
//       16 16       -           zero
//       32 16       seal        store/journalfile.h: "MKS2", 32, XXH3 of bytes 0-31
// A journal of the older layout (the first 32 bytes alone) is read as
// before. A journal of any other length or tag was cut short while it was
// written, before anything was marked: it is removed and nothing else is
// done. A damaged one (its seal does not hold) names no send that can be
// trusted: it is removed with a log line and no block is marked. That loses
// nothing: a send whose record had left the list was dropped whole (its
// blocks are marked before its record goes); one whose record is still in
// the send list is still listed, and dropping it again marks its blocks
// again where they stand (a mark made before is marked once more).
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/bytes.h"
#include "toolkit/filestatus.h"

namespace melka {

constexpr const char* kDropJournalName = "MELKATMP.DRP";
constexpr const char* kDropJournalTag = "DROP";

struct DropJournal : Record<32> {
  static constexpr size_t kTag = 0, kTagWidth = 4, kTransferId = 8;
};

// What a drop of a send did.
struct SendDropped {
  bool found = false;      // the send list held the send (it is gone now)
  int32_t takenBack = 0;   // its block messages standing deleted in the waiting files now
  int32_t blockCount = 0;  // blocks of the send in all
};

// Drops the send whose transferId is given: the journal, the marks, the
// record, the journal removed. The caller holds both locks (send list, then
// outbox). A failure says which step failed; what was done by then is
// finished by the next start of a program.
FileStatus DropSendLocked(const std::string& packetDir, double transferId, SendDropped& dropped);

// The block messages (netCase 1 or 2) of a transfer in the files of
// directory that wait for the host, each walked message by message up to
// its first damaged one, under the host's lock on it.
struct BlocksMarked {
  int32_t marked = 0;      // marked deleted by this walk
  int32_t standing = 0;    // standing marked deleted after it (these included)
  int32_t blockCount = 0;  // the transfer's blockCount as its blocks give it; 0 when none is there
};
// Marks every block message of the transfer deleted; those already marked
// are counted, not written. A failure when a read or write failed.
FileStatus MarkBlocksDeleted(const std::string& directory, double transferId, BlocksMarked& blocks);

// Finishes a drop stopped half-way, when packetDir holds its journal.
// Success when none is left unfinished. The caller holds both locks.
FileStatus FinishUnfinishedDropLocked(const std::string& packetDir);

// A drop of the transfer that this process finished for a stopped one (at
// its start), with what stands done: so that the drop run again after a
// failure reports it done. False when there is none.
bool DropFinishedBefore(double transferId, SendDropped& dropped);

// Whether packetDir holds a drop journal (a drop running or stopped).
bool DropJournalThere(const std::string& packetDir);

}  // namespace melka
