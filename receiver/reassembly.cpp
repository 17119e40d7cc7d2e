// Block messages taken in: each one checked against its transfer, and its
// transfer found in the hold list, started, or taken up where a stopped run
// or an earlier completion left it; its blocks are then written
// (receiver/blockrun.h) and its file completed (receiver/completion.h).
//
// Every field of a block message comes from another system and is checked
// before it is used: lengths that cannot be trusted to find the next message
// stop the walk; a block that does not fit its transfer is stepped over
// without being written or counted; a file name is used only as a plain name;
// which blocks have arrived is kept per transfer (store/arrivals.h), so a
// repeated block is never counted twice.
//
// The writes are ordered so that a run stopped at any point leaves files
// that a run of the same packet completes, with nothing counted or
// delivered twice: a new transfer of several blocks writes its arrivals
// record before it creates its hold file, and a first block that comes
// again takes both up; a file of one block is gathered under a name of its
// transferId. Any read or write that fails stops the handling of its block
// (the run then ends with the status that asks for the packet to be run
// again).

#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include "store/arrivals.h"
#include "store/completed.h"
#include "store/holdlist.h"
#include "store/repairlists.h"
#include "formats/netformat.h"
#include "receiver/blockrun.h"
#include "receiver/completion.h"
#include "receiver/filenames.h"
#include "receiver/receiverstate.h"
#include "receiver/transfer.h"
#include "receiver/report.h"
#include "toolkit/checkedio.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"
#include "toolkit/filemaint.h"
#include "toolkit/fsys.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"
#include "toolkit/strings.h"
#include "toolkit/written.h"

namespace melka {

namespace {

// Why the block of the NetFileHeader cannot belong to its transfer; empty
// when it can. Every header field is checked against the file size of the
// transfer's first block (its FileEntry, or the hold record's copy): the
// file is cut in blocks of 32000 bytes, so blockCount = fileSize \ 32000 +
// 1, block n lies at (n - 1) x 32000 and holds 32000 bytes, the last one
// what is left of the file; and the block count agrees with the first
// block's. A header damaged on the way is refused, never written.
std::string BlockProblem(const IncomingMessage& m, const Transfer& t, int32_t dataLength) {
  const NetFileHeader& n = m.net;
  const int64_t offset = n.I32(NetFileHeader::kBlockOffset);
  const int64_t blockNumber = n.I16(NetFileHeader::kBlockNumber);
  const int64_t blockCount = n.I16(NetFileHeader::kBlockCount);
  const int64_t fileSize = t.entry.I32(FileEntry::kFileSize);
  if (dataLength > kBlockData) return "block longer than 32000 bytes";
  if (fileSize < 0) return "file size below 0";
  if (blockCount != fileSize / kBlockData + 1) return "block count does not fit the file size";
  if (t.tracked && blockCount != t.arrivals.blockCount) return "block count differs from the first block's";
  if (blockNumber < 1 || blockNumber > blockCount) return "block number outside the block count";
  if (offset != (blockNumber - 1) * kBlockData) return "block offset does not fit the block number";
  const int64_t expected = blockNumber < blockCount ? kBlockData : fileSize - offset;
  if (dataLength != expected) return "block length does not fit the file size";
  return "";
}

std::string BlockWhat(const IncomingMessage& m, const std::string& name) {
  return "Refused Block #" + NumText(m.net.I16(NetFileHeader::kBlockNumber)) + " Of File '" + PrintableText(name) +
         "'";
}

// A file of one block: gathered, checked and completed at once.
void StartOneBlockFile(ReceiverState& s, const IncomingMessage& m, Transfer& t, int32_t length) {
  t.oneBlock = true;
  t.tracked = false;  // complete with this block: no arrivals
  t.holdFile = DistinctHoldFileName(s.holdDir, t.id, t.keySystem);
  ShowBlockLine(m, t);
  if (!ReadData(s, m, length)) return;
  const int16_t h = s.transfers.HoldFile(t.holdFile);  // a run stopped before may have left it
  if (h == 0 || !WriteAt(h, 0, s.data.data(), static_cast<uint16_t>(length)) ||
      !(FLENGTH(h) == length || WriteAt(h, length, s.data.data(), 0))) {
    WriteFailed(s, m, t, FileStatus::Failed(h == 0 ? FileStep::kOpen : FileStep::kWrite, t.holdFile));
    Forget(s, t);
    DELFILE(t.holdFile);
    return;
  }
  CompleteFile(s, m.systems, t, s.data.data(), length);
}

// Whether a transfer in progress has a file of that name (case-blind, as
// its hold file is found): the plain hold file name is then its.
bool NameHeld(ReceiverState& s, const std::string& name) {
  std::vector<HeldTransfer> held;
  if (!ReadHoldList(s.packetDir, held)) return true;  // taken for safety
  const auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  for (const HeldTransfer& h : held) {
    if (upper(FileNameOf(h.entry)) == upper(name)) return true;
  }
  return false;
}

// Whether the blocks marked in `early` fit the file of the FileEntry: each one where the cut into 32000-byte blocks puts it, so that the
// hold file is no longer than the file.
bool EarlyBlocksFit(const FileEntry& entry, const std::string& holdFile, const Arrivals& early) {
  const int32_t size = entry.I32(FileEntry::kFileSize);
  if (size < 0 || size / kBlockData + 1 != early.blockCount) return false;
  struct stat st;
  if (CurrentFileSys().StatPath(HostPath(holdFile).c_str(), &st) != 0) return early.Missing() == early.blockCount;
  return st.st_size <= size;
}

// A new transfer of several blocks: its arrivals record first (naming its
// hold file), then the hold file from empty, the block, its mark, and last
// the hold record. A first block that comes again after a run stopped
// before the hold record takes up the arrivals and hold file it left,
// unless a transfer begun meanwhile has taken the file's name.
void StartTransfer(ReceiverState& s, const IncomingMessage& m, Transfer& t, int32_t length) {
  const int16_t blockCount = m.net.I16(NetFileHeader::kBlockCount);
  ShowBlockLine(m, t);
  if (!ReadData(s, m, length)) return;
  Arrivals left;
  FileStatus why;
  const ArrivalsLoad load = LoadArrivals(s.holdDir, t.id, t.keySystem, left, &why);
  if (load == ArrivalsLoad::kFailed) {
    WriteFailed(s, m, t, why);
    return;
  }
  const bool takenUp = load == ArrivalsLoad::kLoaded && left.blockCount == blockCount &&
                       (left.fromSystem == 0 || left.fromSystem == m.systems.remote) &&
                       (left.ownHoldName || !NameHeld(s, t.name));
  // A name of this system's own files never lies in the hold directory either.
  t.arrivals.Start(t.id, blockCount,
                   takenUp ? left.ownHoldName : ReservedFileName(t.name) || NameExists(s.holdDir + t.name),
                   t.keySystem);
  t.arrivals.fromSystem = m.systems.remote;
  t.tracked = true;
  t.holdFile = HoldFileName(s.holdDir, t.name, t.arrivals);
  // Blocks that came before block 1 (or were written by a run that stopped
  // before the hold record) are kept and count now, when they fit the file
  // that block 1 describes; else the transfer starts afresh.
  const bool keepMarks = takenUp && left.Missing() < left.blockCount && EarlyBlocksFit(t.entry, t.holdFile, left);
  if (keepMarks) t.arrivals.bits = left.bits;
  const int blockNumber = m.net.I16(NetFileHeader::kBlockNumber);
  const auto dropAll = [&] {
    // Nothing of the transfer stays: its first block starts it afresh.
    Forget(s, t);
    DELFILE(t.holdFile);
    DELFILE(ArrivalsFileName(s.holdDir, t.id, t.keySystem));
  };
  // The arrivals record, which names the hold file, is on the disk before
  // the hold file: a next run takes up the file it finds by the record.
  FileStatus marked = WriteMark(s, t, true, 0);
  if (marked.ok() && !ForceWritten()) marked = FileStatus::FromErrno(FileStep::kSync, t.holdFile, errno);
  if (!marked.ok()) {
    WriteFailed(s, m, t, marked);
    dropAll();
    return;
  }
  // A first block that could not be written is not counted, but the
  // transfer is still recorded, so that its further blocks are gathered and
  // block 1 can come again.
  const int16_t h = s.transfers.HoldFile(t.holdFile);
  FileStatus written = h != 0 ? FileStatus() : FileStatus::Failed(FileStep::kOpen, t.holdFile);
  if (written.ok() && !(keepMarks || FLENGTH(h) == 0 || WriteAt(h, 0, s.data.data(), 0)))
    written = FileStatus::Failed(FileStep::kWrite, t.holdFile);
  if (written.ok()) written = WriteBlock(s, t, m.net.I32(NetFileHeader::kBlockOffset), s.data.data(), length);
  if (written.ok()) {
    t.arrivals.Mark(blockNumber);
    written = WriteMark(s, t, false, blockNumber);
    if (!written.ok()) t.arrivals.Unmark(blockNumber);
  }
  if (!written.ok()) {
    Forget(s, t);
    WriteFailed(s, m, t, written);
  }
  t.entry.SetI16(FileEntry::kBlocksLeft, t.arrivals.Missing());
  SetHeldFrom(t.entry, t.keySystem);
  if (!s.holdList.Append(t.entry, t.note, t.slotPos)) {
    Report(s, Fault::kFailed, m.systems, "Could Not Record File '" + t.name + "' In The Hold List",
           s.holdList.Failure().Words() + ", block #" + NumText(blockNumber) + " is not counted");
    dropAll();
    return;
  }
  t.found = true;
  if (t.arrivals.Missing() < 1) CompleteFile(s, m.systems, t, nullptr, 0);
}

// Steps over the rest of a message that is not to be written.
void SkipRest(ReceiverState& s, int32_t count) {
  if (!s.packet.Skip(count)) {
    PacketNotRead(s);
  }
}

// A further block of a transfer whose block 1 has not come (lost, or later
// in the packet): kept under the transfer's own hold name with its arrivals
// record, which names the sending system, and counted once block 1 comes
// (StartTransfer). The arrivals record goes first, then the block's data,
// then its mark, as for any block.
void KeepEarlyBlock(ReceiverState& s, const IncomingMessage& m, Transfer& t, int32_t length) {
  const NetFileHeader& n = m.net;
  const int blockNumber = n.I16(NetFileHeader::kBlockNumber);
  const int16_t blockCount = n.I16(NetFileHeader::kBlockCount);
  const int64_t offset = n.I32(NetFileHeader::kBlockOffset);
  t.name = "Transfer " + TransferKey(t.id, t.keySystem);
  std::string problem;
  if (blockCount < 2 || blockNumber < 2 || blockNumber > blockCount) {
    problem = "block number outside the block count";
  } else if (offset != int64_t{kBlockData} * (blockNumber - 1)) {
    problem = "block offset not where its number puts it";
  } else if (length > kBlockData || (blockNumber < blockCount && length != kBlockData)) {
    problem = "block length does not fit its number";
  }
  Arrivals early;
  bool fresh = false;
  if (problem.empty()) {
    FileStatus why;
    switch (LoadMarks(s, t.id, t.keySystem, early, &why)) {
      case ArrivalsLoad::kLoaded:
        if (early.fromSystem != 0 && early.fromSystem != m.systems.remote) {
          problem = "the file comes from system @" + NumText(early.fromSystem);
        } else if (early.blockCount != blockCount) {
          problem = "block count not the transfer's";
        }
        break;
      case ArrivalsLoad::kMissing:
        early.Start(t.id, blockCount, true, t.keySystem);
        early.fromSystem = m.systems.remote;
        fresh = true;
        break;
      default:
        Report(s, Fault::kFailed, m.systems, "Could Not Read The Arrivals Of " + t.name,
               ArrivalsReason(why) + ", block #" + NumText(blockNumber) + " is not counted");
        SkipRest(s, length);
        return;
    }
  }
  if (!problem.empty()) {
    Report(s, Fault::kRefused, m.systems, "Refused Block #" + NumText(blockNumber) + " Of " + t.name, problem);
    SkipRest(s, length);
    return;
  }
  if (early.Has(blockNumber)) {  // it came before
    SkipRest(s, length);
    return;
  }
  if (fresh && WasDropped(s.packetDir, m.systems.remote, t.id)) {
    LogLine("Passed Over Block #" + NumText(blockNumber) + " Of " + t.name + " From System @" + NumText(m.systems.remote) +
            ": the transfer was dropped");
    SkipRest(s, length);
    return;
  }
  t.arrivals = early;
  t.tracked = true;
  t.holdFile = DistinctHoldFileName(s.holdDir, t.id, t.keySystem);
  ShowBlockLine(m, t);
  if (!ReadData(s, m, length)) return;
  if (fresh) {
    if (FileStatus marked = WriteMark(s, t, true, 0); !marked.ok()) {
      WriteFailed(s, m, t, marked);
      return;
    }
  }
  if (FileStatus wrote = WriteBlock(s, t, static_cast<int32_t>(offset), s.data.data(), length); !wrote.ok()) {
    WriteFailed(s, m, t, wrote);
    return;
  }
  t.arrivals.Mark(blockNumber);
  if (FileStatus marked = WriteMark(s, t, false, blockNumber); !marked.ok()) WriteFailed(s, m, t, marked);
}

// A further block of a transfer without a hold record: of one completed
// before, of another system's transfer of the same transferId, or come
// before its block 1.
void FurtherBlockWithoutRecord(ReceiverState& s, const IncomingMessage& m, Transfer& t, int32_t blockLength,
                               int32_t length) {
  const NetFileHeader& n = m.net;
  CompletedRecord done;
  int32_t donePos = 0;
  switch (Remembered(s, t.id, m.systems.remote, done, donePos)) {
    case CompletedList::Look::kFailed:
      Report(s, Fault::kFailed, m.systems, "Could Not Read The List Of Completed Files",
             s.completed.Failure().Words() + ", block #" + NumText(n.I16(NetFileHeader::kBlockNumber)) +
                 " is not counted");
      SkipRest(s, blockLength);
      return;
    case CompletedList::Look::kFound:
      SkipRest(s, blockLength);
      if (!s.stopWalk) {
        t.oneBlock = false;
        TakeUpRemembered(s, m.systems, t, done, donePos);
      }
      return;
    case CompletedList::Look::kMissing:
      break;
  }
  if (const int16_t other = s.holdList.OtherSender(t.id, m.systems.remote); other != 0) {
    // Another system's transfer has the transferId: it is not this block's.
    SkipRest(s, blockLength);
    if (s.stopWalk) return;
    FileEntry held;
    int32_t heldPos = 0;
    const std::string name =
        s.holdList.FindTransfer(t.id, other, held, heldPos) == HoldList::Look::kFound ? FileNameOf(held) : "";
    Report(s, Fault::kRefused, m.systems, BlockWhat(m, name), "the file comes from system @" + NumText(other));
    return;
  }
  t.oneBlock = false;
  KeepEarlyBlock(s, m, t, length);
}

// Block 1 of a transfer without a hold record: its FileEntry and FileNote
// read and checked, then a new transfer started, unless it was completed
// before.
void FirstBlock(ReceiverState& s, const IncomingMessage& m, Transfer& t, int32_t length) {
  const NetFileHeader& n = m.net;
  CompletedRecord done;
  int32_t donePos = 0;
  if (!s.packet.Read(t.entry.data(), FileEntry::kSize) || !s.packet.Read(t.note.data(), FileNote::kSize)) {
    PacketNotRead(s);
    return;
  }
  t.name = FileNameOf(t.entry);
  if (n.I16(NetFileHeader::kScrambled) == -1) {
    UNSCRAMB(t.name);
    t.entry.SetText(FileEntry::kFileName, FileEntry::kFileNameWidth, t.name);
  }
  std::string problem = FileNameProblem(t.name);
  if (problem.empty() && n.I16(NetFileHeader::kBlockCount) < 1) problem = "block count below 1";
  if (problem.empty() && t.entry.I32(FileEntry::kFileSize) < 0) problem = "file size below 0";
  if (!problem.empty()) {
    Report(s, Fault::kRefused, m.systems, "Refused File '" + PrintableText(t.name) + "'", problem);
    SkipRest(s, length);
    return;
  }
  t.arrivals.Start(t.id, n.I16(NetFileHeader::kBlockCount), false);
  t.tracked = true;  // for the block number check; the start sets the rest
  problem = BlockProblem(m, t, length);
  if (!problem.empty()) {
    Report(s, Fault::kRefused, m.systems, BlockWhat(m, t.name), problem);
    SkipRest(s, length);
    return;
  }
  switch (Remembered(s, t.id, m.systems.remote, done, donePos)) {
    case CompletedList::Look::kFailed:
      Report(s, Fault::kFailed, m.systems, "Could Not Read The List Of Completed Files",
             s.completed.Failure().Words() + ", file '" + t.name + "' is not taken");
      SkipRest(s, length);
      return;
    case CompletedList::Look::kFound:
      SkipRest(s, length);
      if (!s.stopWalk) TakeUpRemembered(s, m.systems, t, done, donePos);
      return;
    case CompletedList::Look::kMissing:
      break;
  }
  // The transfer is known by the message's transferId from here on, and
  // its count of missing blocks starts from the number of blocks.
  t.entry.SetF64(FileEntry::kTransferId, t.id);
  t.entry.SetI16(FileEntry::kBlocksLeft, n.I16(NetFileHeader::kBlockCount));
  if (t.oneBlock) {
    StartOneBlockFile(s, m, t, length);
  } else {
    StartTransfer(s, m, t, length);
  }
}

// A block of a transfer with a hold record: checked against it and added.
void HeldBlock(ReceiverState& s, const IncomingMessage& m, Transfer& t, int32_t length) {
  const NetFileHeader& n = m.net;
  const int16_t netCase = n.I16(NetFileHeader::kNetCase);
  if (netCase == kCaseFirstBlock && !s.packet.Skip(kFirstBlockExtra)) {  // the hold record's entry stays
    PacketNotRead(s);
    return;
  }
  t.name = FileNameOf(t.entry);
  std::string problem = FileNameProblem(t.name);
  if (!problem.empty()) {
    Report(s, Fault::kRefused, m.systems, "Refused File '" + PrintableText(t.name) + "'", problem);
    SkipRest(s, length);
    return;
  }
  FileStatus why;
  switch (LoadMarks(s, t.id, t.keySystem, t.arrivals, &why)) {
    case ArrivalsLoad::kLoaded:
      t.tracked = true;
      break;
    case ArrivalsLoad::kFailed:
      Report(s, Fault::kFailed, m.systems, "Could Not Read The Arrivals Of File '" + t.name + "'",
             ArrivalsReason(why) + ", block #" + NumText(n.I16(NetFileHeader::kBlockNumber)) + " is not counted");
      SkipRest(s, length);
      return;
    default:
      break;  // a hold record of an older run
  }
  t.oneBlock = false;
  t.holdFile = t.tracked ? HoldFileName(s.holdDir, t.name, t.arrivals) : s.holdDir + t.name;
  // Only the system that began a transfer may add to it.
  if (t.tracked && t.arrivals.fromSystem != 0 && t.arrivals.fromSystem != m.systems.remote) {
    problem = "the file comes from system @" + NumText(t.arrivals.fromSystem);
  } else {
    problem = BlockProblem(m, t, length);
  }
  if (!problem.empty()) {
    Report(s, Fault::kRefused, m.systems, BlockWhat(m, t.name), problem);
    SkipRest(s, length);
    return;
  }
  AddBlock(s, m, t, length);
}

}  // namespace

void HandleBlock(ReceiverState& s, const IncomingMessage& m) {
  if (!ContinuesRun(s, m)) FlushBlocks(s);
  const NetFileHeader& n = m.net;
  const int16_t netCase = n.I16(NetFileHeader::kNetCase);
  const int32_t blockLength = n.I32(NetFileHeader::kBlockLength);
  const int32_t skip = netCase == kCaseFirstBlock ? kFirstBlockExtra : 0;
  if (blockLength < skip || blockLength > kMaxBlockLength) {
    // No block of this system has that length; the walk goes on after the
    // message by its framing.
    Report(s, Fault::kRefused, m.systems, "Refused Message", "block length" + NumText(blockLength));
    return;
  }
  if (blockLength > s.packet.Left()) {
    s.packet.GiveUpRest();
    Report(s, Fault::kRefused, m.systems, "Refused Message", "cut short by the end of the packet");
    return;
  }
  const int32_t length = blockLength - skip;
  Transfer t;
  t.id = n.F64(NetFileHeader::kTransferId);
  t.oneBlock = n.I16(NetFileHeader::kBlockCount) == 1;
  switch (s.holdList.FindTransfer(t.id, m.systems.remote, t.entry, t.slotPos)) {
    case HoldList::Look::kFailed:
      Report(s, Fault::kFailed, m.systems, "Could Not Read The Hold List",
             s.holdList.Failure().Words() + ", block #" + NumText(n.I16(NetFileHeader::kBlockNumber)) +
                 " is not counted");
      SkipRest(s, blockLength);
      return;
    case HoldList::Look::kFound:
      t.found = true;
      break;
    case HoldList::Look::kMissing:
      break;
  }
  // A transfer begun now is known by its sending system too; one of an
  // older run only by its transferId.
  t.keySystem = t.found ? HeldFrom(t.entry) : m.systems.remote;
  if (t.found) {
    HeldBlock(s, m, t, length);
  } else if (netCase == kCaseFurtherBlock) {  // no hold record: completed before, or block 1 not yet here
    FurtherBlockWithoutRecord(s, m, t, blockLength, length);
  } else {
    FirstBlock(s, m, t, length);
  }
}

}  // namespace melka
