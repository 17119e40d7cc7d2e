#include "receiver/blockrun.h"

#include <span>
#include <string>

#include "store/arrivals.h"
#include "formats/netformat.h"
#include "receiver/completion.h"
#include "receiver/filenames.h"
#include "receiver/receiverstate.h"
#include "receiver/transfer.h"
#include "receiver/report.h"
#include "toolkit/checkedio.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"
#include "toolkit/screen.h"
#include "toolkit/strings.h"
#include "toolkit/written.h"

namespace melka {

namespace {

// Writes length bytes at offset, with no seek when the file already stands
// there; success when all of them were written.
FileStatus WriteWhole(int16_t h, const std::string& name, int32_t offset, const uint8_t* data, int32_t length) {
  const FPiece piece{data, static_cast<uint32_t>(length)};
  return WritePiecesAt(h, name, offset, std::span<const FPiece>(&piece, 1));
}

// The count of missing blocks follows the marks: once all are there the
// file is completed, else the hold record's copy of the count is brought up
// to date (one that is not written now is written with a later block).
void CountBlocks(ReceiverState& s, const IncomingMessage& m, Transfer& t) {
  FileEntry& e = t.entry;
  const int16_t missing = t.arrivals.Missing();
  if (missing < 1) {
    CompleteFile(s, m.systems, t, nullptr, 0);
  } else if (e.I16(FileEntry::kBlocksLeft) != missing) {
    e.SetI16(FileEntry::kBlocksLeft, missing);
    if (!s.holdList.Update(t.slotPos, e)) {
      Report(s, Fault::kFailed, m.systems, "Could Not Record File '" + t.name + "' In The Hold List",
             s.holdList.Failure().Words());
    }
  }
}

// A block not yet marked of a transfer in progress joins the blocks that
// wait to be written: read from the packet straight into their run, which
// is written when it is full or when a message does not continue it.
void GatherBlock(ReceiverState& s, const IncomingMessage& m, const Transfer& t, int32_t length) {
  BlockRun& run = s.blockRun;
  const int blockNumber = m.net.I16(NetFileHeader::kBlockNumber);
  ShowBlockLine(m, t);
  if (!run.active) {
    run.data.resize(static_cast<size_t>(BlockRun::kRunBlocks) * kBlockData);
    run.id = t.id;
    run.keySystem = t.keySystem;
    run.slotPos = t.slotPos;
    run.name = t.name;
    run.holdFile = t.holdFile;
    run.message = m;
    run.entry = t.entry;
    run.offset = m.net.I32(NetFileHeader::kBlockOffset);
    run.bytes = 0;
    run.blocks.clear();
    // The marks as they stand on disk, for the blocks that continue the run.
    s.transfers.Remember(t.arrivals);
  }
  if (!ReadData(s, m, length, run.data.data() + run.bytes)) {
    run.active = !run.blocks.empty();
    return;
  }
  run.active = true;
  run.bytes += length;
  run.blocks.push_back(static_cast<int16_t>(blockNumber));
  run.nextBlock = static_cast<int16_t>(blockNumber + 1);
  if (run.blocks.size() >= static_cast<size_t>(BlockRun::kRunBlocks)) FlushBlocks(s);
}

}  // namespace

FileStatus WriteBlock(ReceiverState& s, const Transfer& t, int32_t offset, const uint8_t* data, int32_t length) {
  const int16_t h = s.transfers.HoldFile(t.holdFile);
  FileStatus status = h != 0 ? FileStatus() : FileStatus::Failed(FileStep::kOpen, t.holdFile);
  if (status.ok() && length == 0) {
    int32_t size = 0;
    status = LengthOf(h, t.holdFile, size);
    if (status.atEnd()) status = FileStatus();
    if (status.ok() && offset > size && !WriteAt(h, offset, data, 0))
      status = FileStatus::Failed(FileStep::kWrite, t.holdFile);
  } else if (status.ok()) {
    status = WriteWhole(h, t.holdFile, offset, data, length);
  }
  if (status.ok()) {
    s.streamHash.Wrote(t.id, t.keySystem, offset, data, length);
  } else {
    Forget(s, t);  // opened afresh for the next block
  }
  return status;
}

FileStatus WriteMark(ReceiverState& s, const Transfer& t, bool whole, int blockNumber) {
  // A mark says the block's bytes are in the hold file: they are on the
  // disk, with the hold file's name, before it is written.
  if (!ForceWritten()) {
    const FileStatus failed = FileStatus::FromErrno(FileStep::kSync, t.holdFile, errno);
    Forget(s, t);
    return failed;
  }
  const std::string name = ArrivalsFileName(s.holdDir, t.id, t.keySystem);
  const int16_t h = s.transfers.ArrivalsFile(s.holdDir, t.id, t.keySystem);
  FileStatus status;
  if (h == 0)
    status = FileStatus::Failed(FileStep::kOpen, name);
  else if (!(whole ? WriteArrivals(h, t.arrivals) : WriteArrivalsBit(h, t.arrivals, blockNumber)))
    status = FileStatus::Failed(FileStep::kWrite, name);
  if (status.ok()) {
    s.transfers.Remember(t.arrivals);
  } else {
    Forget(s, t);
  }
  return status;
}

bool ReadData(ReceiverState& s, const IncomingMessage& m, int32_t length, uint8_t* dest) {
  if (dest == nullptr) dest = s.data.data();
  if (!s.packet.Read(dest, length)) {
    PacketNotRead(s);
    return false;
  }
  if (m.net.I16(NetFileHeader::kScrambled) == -1) UNSCRAMB(dest, static_cast<size_t>(length));
  return true;
}

void ShowBlockLine(const IncomingMessage& m, const Transfer& t) {
  const std::string line = "UnPacking File '" + t.name + "' Block #" + NumText(m.net.I16(NetFileHeader::kBlockNumber));
  PRINTEOL(PrintableText(line), 7, 1, ColourTable[10]);
  RunLine(line, /*echo=*/false);
}

void WriteFailed(ReceiverState& s, const IncomingMessage& m, const Transfer& t, const FileStatus& failed) {
  std::string why = failed.Words();
  // The usual cause of a name not found: the hold directory is not there.
  if (failed.missing() && !s.holdDir.empty() && !NameExists(s.holdDir))
    why = "the hold directory " + s.holdDir + " is missing";
  Report(s, Fault::kFailed, m.systems,
         "Could Not Write Block #" + NumText(m.net.I16(NetFileHeader::kBlockNumber)) + " Of File '" + t.name + "'",
         why + ", the block is not counted");
}

bool ContinuesRun(const ReceiverState& s, const IncomingMessage& m) {
  const BlockRun& run = s.blockRun;
  const NetFileHeader& n = m.net;
  const int32_t length = n.I32(NetFileHeader::kBlockLength);
  const int blockNumber = n.I16(NetFileHeader::kBlockNumber);
  return run.active && n.I16(NetFileHeader::kNetCase) == kCaseFurtherBlock &&
         n.F64(NetFileHeader::kTransferId) == run.id && m.systems.local == run.message.systems.local &&
         m.systems.remote == run.message.systems.remote && blockNumber == run.nextBlock &&
         n.I32(NetFileHeader::kBlockOffset) == static_cast<int64_t>(run.offset) + run.bytes && length > 0 &&
         length <= kBlockData && run.bytes + length <= static_cast<int32_t>(run.data.size()) &&
         s.transfers.Marks(run.id, run.keySystem) != nullptr &&
         !s.transfers.Marks(run.id, run.keySystem)->Has(blockNumber);
}

void AddBlock(ReceiverState& s, const IncomingMessage& m, Transfer& t, int32_t length) {
  FileEntry& e = t.entry;
  const int blockNumber = m.net.I16(NetFileHeader::kBlockNumber);
  if (t.tracked && length > 0 && !t.arrivals.Has(blockNumber)) {
    GatherBlock(s, m, t, length);
    return;
  }
  ShowBlockLine(m, t);
  if (!ReadData(s, m, length)) return;
  if (t.tracked) {
    if (!t.arrivals.Has(blockNumber)) {
      if (FileStatus wrote = WriteBlock(s, t, m.net.I32(NetFileHeader::kBlockOffset), s.data.data(), length);
          !wrote.ok()) {
        WriteFailed(s, m, t, wrote);
        return;
      }
      t.arrivals.Mark(blockNumber);
      if (FileStatus marked = WriteMark(s, t, false, blockNumber); !marked.ok()) {
        WriteFailed(s, m, t, marked);
        return;
      }
    }
    const int16_t missing = t.arrivals.Missing();
    if (missing < 1) {
      CompleteFile(s, m.systems, t, nullptr, 0);
      return;
    }
    if (e.I16(FileEntry::kBlocksLeft) != missing) {
      // The record's count is a copy of the marks: one that is not written
      // now is written with a later block.
      e.SetI16(FileEntry::kBlocksLeft, missing);
      if (!s.holdList.Update(t.slotPos, e)) {
        Report(s, Fault::kFailed, m.systems, "Could Not Record File '" + t.name + "' In The Hold List",
             s.holdList.Failure().Words());
      }
    }
    return;
  }
  // A hold record of an older run, without arrivals: the record counts.
  if (FileStatus wrote = WriteBlock(s, t, m.net.I32(NetFileHeader::kBlockOffset), s.data.data(), length);
      !wrote.ok()) {
    WriteFailed(s, m, t, wrote);
    return;
  }
  e.SetI16(FileEntry::kBlocksLeft, static_cast<int16_t>(e.I16(FileEntry::kBlocksLeft) - 1));
  if (e.I16(FileEntry::kBlocksLeft) < 1) {
    CompleteFile(s, m.systems, t, nullptr, 0);
  } else if (!s.holdList.Update(t.slotPos, e)) {
    Report(s, Fault::kFailed, m.systems, "Could Not Record File '" + t.name + "' In The Hold List",
           s.holdList.Failure().Words() + ", block #" + NumText(blockNumber) + " is not counted");
  }
}

ArrivalsLoad LoadMarks(ReceiverState& s, double id, int16_t keySystem, Arrivals& a, FileStatus* why) {
  if (const Arrivals* known = s.transfers.Marks(id, keySystem)) {
    a = *known;
    return ArrivalsLoad::kLoaded;
  }
  return LoadArrivals(s.holdDir, id, keySystem, a, why);
}

// The run's blocks go to the hold file in one write; only when all of their
// bytes are down are they marked (all marks in one write) and counted. A run
// stopped before its marks leaves blocks written but not counted, which the
// next run of the packet writes again at the same offsets and counts then.
// A failure reported here names the run's first block and its systems.
void FlushBlocks(ReceiverState& s) {
  BlockRun& run = s.blockRun;
  if (!run.active) return;
  run.active = false;
  const IncomingMessage m = run.message;
  Transfer t;
  t.id = run.id;
  t.keySystem = run.keySystem;
  t.name = run.name;
  t.holdFile = run.holdFile;
  t.tracked = true;
  t.found = true;
  t.slotPos = run.slotPos;
  t.entry = run.entry;
  FileStatus why;
  if (LoadMarks(s, t.id, t.keySystem, t.arrivals, &why) != ArrivalsLoad::kLoaded) {
    Report(s, Fault::kFailed, m.systems, "Could Not Read The Arrivals Of File '" + t.name + "'",
           ArrivalsReason(why) + ", block #" + NumText(run.blocks.front()) + " is not counted");
  } else {
    const int16_t h = s.transfers.HoldFile(t.holdFile);
    const FileStatus wrote = h == 0 ? FileStatus::Failed(FileStep::kOpen, t.holdFile)
                                    : WriteWhole(h, t.holdFile, run.offset, run.data.data(), run.bytes);
    if (!wrote.ok()) {
      Forget(s, t);
      WriteFailed(s, m, t, wrote);
    } else {
      s.streamHash.Wrote(t.id, t.keySystem, run.offset, run.data.data(), run.bytes);
      for (const int16_t b : run.blocks) t.arrivals.Mark(b);
      if (FileStatus marked = WriteMark(s, t, true, 0); marked.ok()) {
        CountBlocks(s, m, t);
      } else {
        WriteFailed(s, m, t, marked);
      }
    }
  }
}

}  // namespace melka
