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
// A send of a file (not a repair's blocks, not an answer) adds what finishes
// it, 784 bytes, for 832 in all:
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
// before the send appended anything: it is removed and nothing is cut. A
// journal is rewritten (RewriteSendJournal) by a rename over it, so that it
// is never found cut short once the send has begun.
// A damaged journal (its seal does not hold) is never trusted: none of its
// lengths cuts anything. "P398.NET" is cut back to the end of its last whole
// message and "MELKATMP.SND" to its last whole record, no further, and the
// journal goes with a log line. The send it guarded is then what the lists
// say: listed when its record is whole (a record is appended only after all
// its blocks), else not listed, its blocks that went delivered as a transfer
// the receiving system holds until it is dropped there.
//
// The host takes "P398.NET" away without a lock. A journal whose file is no
// longer the one named "P398.NET" is a send whose first blocks the host has
// already taken: the new "P398.NET" is not the send's and is never cut. Such
// a send cannot be undone (the host has its first blocks): when its journal
// holds what finishes it, it is finished instead (send/send.h
// FinishStoppedSendLocked), all its blocks again into the new "P398.NET",
// then its record; mustFinish keeps it so while that is being done.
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

// Writes the journal of a send about to begin and forces it to the disk;
// false when that failed (then nothing may be appended). packet is the
// identity of the "P398.NET" it writes into. sourcesLength and
// answersLength are the lengths of "MELKATMP.SRC" and "MELKAANS.DAT"
// (store/repairlists.h) to cut back to, -1 for a file the send leaves alone.
// The caller holds both locks.
// finish, when given, is what finishes the send (a send of a file).
bool BeginSendJournal(const std::string& packetDir, int32_t packetLength, int32_t listLength, double transferId,
                      const FileId& packet = {}, int32_t sourcesLength = -1, int32_t answersLength = -1,
                      const SendFinish* finish = nullptr);
// The same for a send already begun: the new journal replaces the old one
// by a rename, so that one of the two is there whole at every moment.
bool RewriteSendJournal(const std::string& packetDir, int32_t packetLength, int32_t listLength, double transferId,
                        const FileId& packet, int32_t sourcesLength, const SendFinish& finish);

// Writes the part that finishes the send again in place, not forced to the
// disk: once the file's hash is known, so that a finishing can tell a file
// changed since. False when it could not be written (the journal is as it
// was, and a finishing then tells a change by size and date alone).
bool NoteSendFinish(const std::string& packetDir, const SendFinish& finish);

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
bool EndSendJournal(const std::string& packetDir);

// Undoes the send that the journal in packetDir records, if there is one:
// cuts "P398.NET" and "MELKATMP.SND" back to the recorded lengths (files
// already shorter are left alone) and removes the journal. True when no
// unfinished send is left; false when the files could not be cut back, and
// the journal stays for the next try. A send to be finished is left alone
// (false, ErrorWord kAccessDenied): only the send engine finishes it. The
// caller holds both locks.
bool UndoUnfinishedSendLocked(const std::string& packetDir);
// The same for a send to be finished that cannot be: its record and source
// record are cut back (it is not listed, not claimed sent), the file the
// host took is not cut, blocks in the file named "P398.NET" are.
bool AbandonStoppedSendLocked(const std::string& packetDir);

// For a caller that holds only the packet file's lock and is about to
// append to "P398.NET": a journal there is a send that died (a send holds
// that lock until its journal is gone), so its blocks are cut off now and
// the journal is told that "P398.NET" has nothing left to undo (its
// packetLength becomes kNothingToCut), so that the append survives the later
// undo of the send list. False when that could not be done; then nothing
// may be appended.
bool UndoUnfinishedPacketLocked(const std::string& packetDir);
constexpr int32_t kNothingToCut = INT32_MAX;

// For a send being finished: what a finishing stopped half-way wrote into
// the file still named "P398.NET" is cut off (back to the journal's length
// when the file is the journal's). True when nothing of it is left there.
bool CutStoppedBlocksLocked(const std::string& packetDir, const SendJournal& j, const SendFinish& finish);

// Whether packetDir holds a send journal or a drop journal: something for
// a recovery (send/send.h RecoverUnfinishedSend) to do.
bool StoppedSendThere(const std::string& packetDir);

}  // namespace melka
