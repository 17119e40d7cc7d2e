// The send journal: what an unfinished send is about to do, so that a send
// stopped half-way (a kill, a crash, a lost terminal) is undone at the next
// start of any of the programs. A send writes "MELKATMP.JNL" in PacketDir,
// forced to the disk, before the first byte it adds to "MELKATMP.SND" (and
// "MELKATMP.SRC", "MELKAANS.DAT"); its blocks go into the batch it hands to
// the host (store/handover.h). The send is committed when that batch is
// sealed, after its records are on the disk; the journal is removed then,
// before the batch is renamed into place. A journal found later is a send
// that never committed: the lists are cut back to the lengths it recorded
// (its batch, never sealed, is removed by the settling of the hand-over). A
// sealed batch found beside the journal it belongs to is a committed send:
// the journal only goes. The journal is written, read and removed only
// under the locks of the send list and the outbox (toolkit/filelock.h),
// which the send holds from before the journal is written to after it is
// gone: a recovery that meets a running send waits for it and then finds
// nothing to undo. Its packetLength alone is also rewritten under the
// outbox lock (DisownBatchLocked).
//
// "MELKATMP.JNL" (48 bytes; 32 in journals of older senders, which end at 32):
//   offset width    field
//        0 4 chars  tag           "SEND"
//        4 int32    packetLength  kBatchPending (-2): the send's blocks are in
//                                 the private batch "MELKAOUT.TMP";
//                                 kNothingToCut: they are in no file (the
//                                 batch was removed). In a journal of an
//                                 earlier version: the length of "P398.NET"
//                                 before the send, to cut it back to
//        8 int32    listLength    length of "MELKATMP.SND" before the send
//       12 double   transferId    of the send
//       20 int32    sourcesLength length of "MELKATMP.SRC" before the send, -1
//                                 when the send does not append to it
//       24 uint64   packetDevice  earlier versions: the device and inode of
//       32 uint64   packetInode   the "P398.NET" the send wrote into; both 0
//                                 in journals of this one
//       40 int32    answersLength length of "MELKAANS.DAT" before the send, -1
//                                 when it does not append to it
//       44 4 chars  moreTag       "MORE" when the two lengths of those files
//                                 are kept; zero in a journal of an older program
// A journal of an earlier version that sent a file adds what finishes it,
// 784 bytes, for 832 in all (this version writes none, and reads it so that
// such a send is still finished once):
//       48 4 chars  finishTag     "FINI"
//       52 int16    mustFinish    -1 once some of the send's blocks are in a
//                                 "P398.NET" the host took, else 0
//       54 int16    ownSystem     the sending system (fromSystem of the blocks)
//       56 int64    packetBorn    when the "P398.NET" written was made (ns since
//                                 1970; toolkit/fileio.h FBORN), 0: not known.
//                                 A file made later that got the freed device
//                                 and inode of the one the host took is not it
//       64 256      sendRecord    the send's record as "MELKATMP.SND" gets it
//                                 (its XXH3 0 while it is not known)
//      320 512      sourceRecord  where the file is read, as "MELKATMP.SRC"
//                                 gets it (formats/repair.h; XXH3 likewise);
//                                 zero when its path does not fit
// After these 48 or 832 bytes comes the seal (store/journalfile.h: "MKS2",
// their length, their XXH3), for 64 or 848 bytes in all; a journal of the
// older layout (no seal) is read as before. Every change of a sealed
// journal in place writes its seal again in the same write.
// A journal of any other length or tag was cut short while it was written,
// before the send appended anything: it is removed and nothing is cut.
// A damaged journal (its seal does not hold) is never trusted: none of its
// lengths cuts anything. "MELKATMP.SND" is cut back to its last whole
// record, no further, and the journal goes with a log line. The send it
// guarded is then what the list says: listed when its record is whole (its
// record is on the disk before its batch is sealed), else not listed.
//
// An earlier version appended to "P398.NET", which the host takes away
// without a lock. Its journal whose file is no longer the one named
// "P398.NET" is a send whose first blocks the host has already taken: such
// a send cannot be undone; when its journal holds what finishes it, it is
// finished instead (send/send.h FinishStoppedSendLocked), all its blocks
// again in a batch of their own, then its record.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/bytes.h"
#include "toolkit/fileio.h"
#include "toolkit/filestatus.h"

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
constexpr const char* kSendFinishTag = "FINI";

// The part of a send's journal that finishes it, from offset 48.
struct SendFinish : Record<784> {
  static constexpr size_t kTag = 0, kTagWidth = 4, kMustFinish = 4, kOwnSystem = 6, kPacketBorn = 8,
                          kSendRecord = 16, kSourceRecord = 272;
  bool There() const { return Text(kTag, kTagWidth) == kSendFinishTag; }
  bool MustFinish() const { return I16(kMustFinish) == -1; }
  // Fills the part: the send's record, its source record (blank when none
  // could be made), whether the host has some of its blocks, when the file
  // written was made.
  void Fill(const uint8_t* sendRecord, const uint8_t* sourceRecord, int16_t ownSystem, bool mustFinish,
            int64_t packetBorn);
};
constexpr size_t kFinishingJournalSize = SendJournal::kSize + SendFinish::kSize;  // 832

// Writes the journal of a send about to begin, whose blocks go into the
// private batch made before it, and forces it to the disk; false when that
// failed (then nothing may be written). sourcesLength and answersLength are
// the lengths of "MELKATMP.SRC" and "MELKAANS.DAT" (store/repairlists.h) to
// cut back to, -1 for a file the send leaves alone. The caller holds both
// locks.
FileStatus BeginSendJournal(const std::string& packetDir, int32_t listLength, double transferId,
                            int32_t sourcesLength = -1, int32_t answersLength = -1);
constexpr int32_t kBatchPending = -2;

// What the journal of packetDir asks of the next start.
enum class StoppedSend {
  kNone,        // no journal
  kUndo,        // a send stopped half-way: cut back (UndoUnfinishedSendLocked)
  kFinish,      // the host has some of its blocks: to be finished
  kUnreadable,  // there, but it could not be read
};
// Reads the journal into j and finish (finish not There() when it has none).
StoppedSend LookAtStoppedSend(const std::string& packetDir, SendJournal& j, SendFinish& finish);

// Removes the journal: the send is committed. The caller holds both locks.
FileStatus EndSendJournal(const std::string& packetDir);

// Undoes the send that the journal in packetDir records, if there is one:
// cuts "MELKATMP.SND" (and an earlier version's "P398.NET") back to the
// recorded lengths (files already shorter are left alone) and removes the
// journal. Success when no unfinished send is left; a failure when the
// files could not be cut back, and the journal stays for the next try. A
// send to be finished is left alone (a failure of 5, access denied): only
// the send engine finishes it. The caller holds both locks.
FileStatus UndoUnfinishedSendLocked(const std::string& packetDir);
// The same for a send to be finished that cannot be: its record and source
// record are cut back (it is not listed, not claimed sent), the file the
// host took is not cut, blocks in the file named "P398.NET" are.
FileStatus AbandonStoppedSendLocked(const std::string& packetDir);

// Whether the journal of packetDir is one whose blocks are in the private
// batch (packetLength kBatchPending): a sealed batch found beside it is its
// committed send. For a caller that holds the outbox lock.
bool JournalOwnsBatch(const std::string& packetDir);
// For a caller that holds only the outbox lock and is about to write a
// batch of its own: the journal there is a send that died (a send holds
// that lock until its journal is gone), whose batch is gone; the journal is
// told so (its packetLength becomes kNothingToCut, forced), so that the new
// batch is never taken for that send's. A failure when that could not be
// done; then nothing may be written.
FileStatus DisownBatchLocked(const std::string& packetDir);
constexpr int32_t kNothingToCut = INT32_MAX;

// For a send of an earlier version being finished: what a finishing stopped
// half-way wrote into the file still named "P398.NET" is cut off (back to
// the journal's length when the file is the journal's). Success when
// nothing of it is left there.
FileStatus CutStoppedBlocksLocked(const std::string& packetDir, const SendJournal& j, const SendFinish& finish);

// Whether packetDir holds a send journal, a drop journal or a private batch
// left unsent (store/handover.h): something for a recovery (send/send.h
// RecoverUnfinishedSend) to do.
bool StoppedSendThere(const std::string& packetDir);

}  // namespace melka
