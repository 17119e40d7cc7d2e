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
// "MELKATMP.JNL" (48 bytes; 32 in journals of older senders, which end at 32):
//   offset width    field
//        0 4 chars  tag           "SEND"
//        4 int32    packetLength  length of "P398.NET" before the send
//        8 int32    listLength    length of "MELKATMP.SND" before the send
//       12 double   transferId    of the send
//       20 int32    sourcesLength length of "MELKATMP.SRC" before the send, -1
//                                 when the send does not append to it
//       24 uint64   packetDevice  the device and inode of the "P398.NET" the
//       32 uint64   packetInode   send writes into; both 0: not known
//       40 int32    answersLength length of "MELKAANS.DAT" before the send, -1
//                                 when it does not append to it
//       44 4 chars  moreTag       "MORE" when the two lengths of those files
//                                 are kept; zero in a journal of an older program
// A journal of any other length or tag was cut short while it was written,
// before the send appended anything: it is removed and nothing is cut.
//
// The host takes "P398.NET" away without a lock. A journal whose file is no
// longer the one named "P398.NET" is a send whose first blocks the host has
// already taken: the new "P398.NET" is not the send's and is never cut.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/bytes.h"
#include "toolkit/fileio.h"

namespace melka {

constexpr const char* kSendJournalName = "MELKATMP.JNL";
constexpr const char* kSendJournalTag = "SEND";

constexpr const char* kSendJournalMoreTag = "MORE";

struct SendJournal : Record<48> {
  static constexpr size_t kTag = 0, kTagWidth = 4, kPacketLength = 4, kListLength = 8, kTransferId = 12,
                          kSourcesLength = 20, kPacketDevice = 24, kPacketInode = 32, kAnswersLength = 40,
                          kMoreTag = 44;
  static constexpr size_t kOlderSize = 32;
};

// Writes the journal of a send about to begin and forces it to the disk;
// false when that failed (then nothing may be appended). packet is the
// identity of the "P398.NET" it writes into. sourcesLength and
// answersLength are the lengths of "MELKATMP.SRC" and "MELKAANS.DAT"
// (store/repairlists.h) to cut back to, -1 for a file the send leaves alone.
// The caller holds both locks.
bool BeginSendJournal(const std::string& packetDir, int32_t packetLength, int32_t listLength, double transferId,
                      const FileId& packet = {}, int32_t sourcesLength = -1, int32_t answersLength = -1);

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
// finish a drop stopped half-way (store/dropsend.h).
bool RecoverUnfinishedSend(const std::string& packetDir);

// RecoverUnfinishedSend for the PacketDir of every network listed in
// netDataDir's "NETWORKS.DAT"; a missing or damaged list is passed over.
void RecoverNetworkSends(const std::string& netDataDir);

}  // namespace melka
