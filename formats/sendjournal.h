// The send journal: what an unfinished send is about to do, so that a send
// stopped half-way (a kill, a crash, a lost terminal) is undone at the next
// start of any of the programs. A send writes "MELKATMP.JNL" in PacketDir,
// forced to the disk, before the first byte it appends to "P398.NET" or
// "MELKATMP.SND", and removes it as its commit once both files are whole.
// A journal found later is a send that never committed: both files are cut
// back to the lengths it recorded. The journal is written, read and removed
// only under the locks of the send list and the packet file
// (toolkit/filelock.h), which the send holds from before the journal is
// written to after it is gone: a recovery that meets a running send waits
// for it and then finds nothing to undo. Its packetLength alone is also
// rewritten under the packet file's lock (UndoUnfinishedPacketLocked).
//
// "MELKATMP.JNL" (32 bytes):
//   offset width    field
//        0 4 chars  tag           "SEND"
//        4 int32    packetLength  length of "P398.NET" before the send
//        8 int32    listLength    length of "MELKATMP.SND" before the send
//       12 double   transferId    of the send
//       20 12       -             zero
// A journal of any other length or tag was cut short while it was written,
// before the send appended anything: it is removed and nothing is cut.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/bytes.h"

namespace melka {

constexpr const char* kSendJournalName = "MELKATMP.JNL";
constexpr const char* kSendJournalTag = "SEND";

struct SendJournal : Record<32> {
  static constexpr size_t kTag = 0, kTagWidth = 4, kPacketLength = 4, kListLength = 8, kTransferId = 12;
};

// Writes the journal of a send about to begin and forces it to the disk;
// false when that failed (then nothing may be appended). The caller holds
// both locks.
bool BeginSendJournal(const std::string& packetDir, int32_t packetLength, int32_t listLength, double transferId);

// Removes the journal: the send is committed. The caller holds both locks.
bool EndSendJournal(const std::string& packetDir);

// Undoes the send that the journal in packetDir records, if there is one:
// cuts "P398.NET" and "MELKATMP.SND" back to the recorded lengths (files
// already shorter are left alone) and removes the journal. True when no
// unfinished send is left; false when the files could not be cut back, and
// the journal stays for the next try. The caller holds both locks.
bool UndoUnfinishedSendLocked(const std::string& packetDir);

// For a caller that holds only the packet file's lock and is about to
// append to "P398.NET": a journal there is a send that died (a send holds
// that lock until its journal is gone), so its blocks are cut off now and
// the journal is told that "P398.NET" has nothing left to undo (its
// packetLength becomes kNothingToCut), so that the append survives the later
// undo of the send list. False when that could not be done; then nothing
// may be appended.
bool UndoUnfinishedPacketLocked(const std::string& packetDir);
constexpr int32_t kNothingToCut = INT32_MAX;

// The same for a caller that holds the send list's lock and is about to
// change the list (a change that moves records would make the recorded
// length wrong): takes the packet file's lock only when a journal is there.
bool RecoverUnfinishedSendListLocked(const std::string& packetDir);

// The same for a program at its start: takes the locks of packetDir's send
// list and packet file only when a journal is there. These recoveries also
// finish a drop stopped half-way (formats/dropsend.h).
bool RecoverUnfinishedSend(const std::string& packetDir);

// RecoverUnfinishedSend for the PacketDir of every network listed in
// netDataDir's "NETWORKS.DAT"; a missing or damaged list is passed over.
void RecoverNetworkSends(const std::string& netDataDir);

}  // namespace melka
