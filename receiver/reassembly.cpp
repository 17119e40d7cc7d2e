// File reassembly from block messages, and the receipts that confirm a
// completed file to the system that sent it.
//
// Every field of a block message comes from another system and is checked
// before it is used: lengths that cannot be trusted to find the next message
// stop the walk; a block that does not fit its transfer is stepped over
// without being written or counted; a file name is used only as a plain name;
// which blocks have arrived is kept per transfer (receiver/arrivals.h), so a
// repeated block is never counted twice; a completed file never replaces an
// existing one.
#include <algorithm>
#include <cstring>
#include <string>

#include "formats/configrecord.h"
#include "receiver/arrivals.h"
#include "receiver/filenames.h"
#include "receiver/receiverstate.h"
#include "formats/outbox.h"
#include "toolkit/bytes.h"
#include "toolkit/clock.h"
#include "toolkit/dirs.h"
#include "toolkit/filemaint.h"
#include "toolkit/filelock.h"
#include "toolkit/fileio.h"
#include "toolkit/numtext.h"
#include "toolkit/screen.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

constexpr int32_t kHoldSlot = static_cast<int32_t>(kHoldRecordSize);

// The key of a transferId in heldSlots: two ids are equal as doubles when
// their 8 bytes are, except that -0 equals +0 and NaN equals nothing.
bool IdKey(double id, uint64_t& key) {
  if (id != id) return false;
  if (id == 0) id = 0.0;
  std::memcpy(&key, &id, sizeof key);
  return true;
}

void ReindexSlots(ReceiverState& s) {
  s.heldSlots.clear();
  for (size_t i = 0; i < s.heldIds.size(); ++i) {
    uint64_t key;
    if (IdKey(s.heldIds[i], key)) s.heldSlots.emplace(key, i);  // the first slot stays
  }
  s.heldSlotsStale = false;
}

// Reads the transferIds of the hold list's whole slots; false when the list
// could not be read (the look-up then scans it as it is).
bool IndexHoldList(ReceiverState& s) {
  const int32_t slots = FLENGTH(s.holdList) / kHoldSlot;
  if (FERROR() != 0) return false;
  s.heldIds.clear();
  s.knownSlotPos = -1;
  FSEEK(s.holdList, 0, 0);
  uint8_t record[kHoldRecordSize];
  for (int32_t i = 0; i < slots && FERROR() == 0; ++i) {
    FREAD(s.holdList, record, sizeof record);
    s.heldIds.push_back(GetF64(record + FileEntry::kTransferId));
  }
  if (FERROR() != 0) return false;
  ReindexSlots(s);
  s.heldIndexed = true;
  return true;
}

void RememberEntry(ReceiverState& s) {
  s.knownSlotPos = s.slotPos;
  s.knownEntry.assign(s.buf.entry.data(), s.buf.entry.data() + FileEntry::kSize);
}

// FindTransfer on the hold list, answered from its index; only the found
// slot's FileEntry is read, unless it is known from the last block.
bool FindHeld(ReceiverState& s) {
  if (s.heldSlotsStale) ReindexSlots(s);
  uint64_t key;
  const auto found = IdKey(s.buf.net.F64(NetFileHeader::kTransferId), key) ? s.heldSlots.find(key) : s.heldSlots.end();
  if (found == s.heldSlots.end()) {
    s.slotPos = kHoldSlot * static_cast<int32_t>(s.heldIds.size());
    return false;
  }
  s.slotPos = kHoldSlot * static_cast<int32_t>(found->second);
  if (s.knownSlotPos == s.slotPos) {
    std::copy(s.knownEntry.begin(), s.knownEntry.end(), s.buf.entry.data());
    return true;
  }
  FSEEK(s.holdList, s.slotPos, 0);
  FREAD(s.holdList, s.buf.entry.data(), FileEntry::kSize);
  if (FERROR() == 0) {
    RememberEntry(s);
  } else {
    s.knownSlotPos = -1;
  }
  return true;
}

}  // namespace

bool FindTransfer(ReceiverState& s, int16_t list) {
  if (list != 0 && list == s.holdList && (s.heldIndexed || IndexHoldList(s))) return FindHeld(s);
  const int32_t slots = FLENGTH(list) / static_cast<int32_t>(kHoldRecordSize);
  FSEEK(list, 0, 0);
  const double wanted = s.buf.net.F64(NetFileHeader::kTransferId);
  uint8_t rest[FileNote::kSize];
  for (int32_t i = 1; i <= slots; ++i) {
    FREAD(list, s.buf.entry.data(), FileEntry::kSize);
    FREAD(list, rest, sizeof rest);
      if (s.buf.entry.F64(FileEntry::kTransferId) == wanted) {
      s.slotPos = static_cast<int32_t>(kHoldRecordSize) * (i - 1);
      return true;
    }
  }
  s.slotPos = static_cast<int32_t>(kHoldRecordSize) * (slots > 0 ? slots : 0);
  return false;
}

namespace {

std::string FileNameOf(const FileEntry& e) { return e.Text(FileEntry::kFileName, FileEntry::kFileNameWidth); }

std::string DestinationDir(const ReceiverState& s, int16_t targetDir) {
  switch (targetDir) {
    case -1:
      return s.packetDir;
    case -2:
      return "";
    case -3:
      return Trimmed(Config.SharewareDir());
    default:
      return Trimmed(Config.SysopUploadDir());
  }
}

// One transfer as the block being handled sees it.
struct Transfer {
  std::string name;      // the plain file name
  std::string holdFile;  // where its blocks are gathered
  Arrivals arrivals;
  bool tracked = false;  // arrivals known (false only for a hold record of an older run without them)
  bool isNew = false;
};

// Why the block of the NetFileHeader cannot belong to its transfer; empty
// when it can.
std::string BlockProblem(const ReceiverState& s, const Transfer& t, int32_t dataLength) {
  const NetFileHeader& n = s.buf.net;
  const int64_t offset = n.I32(NetFileHeader::kBlockOffset);
  const int blockNumber = n.I16(NetFileHeader::kBlockNumber);
  const int blockCount = t.tracked ? t.arrivals.blockCount : n.I16(NetFileHeader::kBlockCount);
  if (dataLength > kBlockData) return "block longer than 32000 bytes";
  if (offset < 0) return "block offset below 0";
  if (offset + dataLength > s.buf.entry.I32(FileEntry::kFileSize)) return "block reaches past the file size";
  if (blockNumber < 1 || blockNumber > blockCount) return "block number outside the block count";
  return "";
}

std::string BlockWhat(const ReceiverState& s, const std::string& name) {
  return "Refused Block #" + NumText(s.buf.net.I16(NetFileHeader::kBlockNumber)) + " Of File '" + Printable(name) +
         "'";
}

// The hold file of a new transfer: the hold directory and the file name,
// unless something of that name is already there (another transfer's data,
// or the only copy of a file whose move failed); then a name of its own.
// Either way the transfer starts from an empty file.
bool StartHoldFile(ReceiverState& s, Transfer& t) {
  const double id = s.buf.entry.F64(FileEntry::kTransferId);
  const bool distinct = NameExists(s.holdDir + t.name);
  t.arrivals.Start(id, s.buf.net.I16(NetFileHeader::kBlockCount), distinct);
  t.arrivals.fromSystem = s.remoteSystem;
  t.tracked = true;
  t.holdFile = distinct ? DistinctHoldFileName(s.holdDir, id) : s.holdDir + t.name;
  const int16_t h = s.Kept(t.holdFile);
  if (h == 0) return false;
  if (FLENGTH(h) != 0) SETFILEN(h, 0);
  return true;
}

// Writes the block's data at its offset; true when the hold file took it
// whole. A block of no data extends the file to its offset (the last block of
// a file whose size is a multiple of 32000) and never cuts it.
bool WriteBlock(ReceiverState& s, const std::string& holdFile, int32_t offset, const uint8_t* data,
                int32_t length) {
  const int16_t h = s.Kept(holdFile);
  if (h == 0) return false;
  const bool write = length > 0 || offset > FLENGTH(h);
  FSEEK(h, offset, 0);
  bool ok = FERROR() == 0;
  if (ok && write) {
    FWRITE(h, data, static_cast<uint16_t>(length));
    ok = FERROR() == 0;
  }
  if (!ok) s.Release(holdFile);  // opened afresh for the next block
  return ok;
}

// The arrivals go to their file before the block is counted: the whole
// record for a new transfer, else the byte with the block's bit.
bool SaveArrivals(ReceiverState& s, const Arrivals& a, bool whole, int blockNumber) {
  const std::string name = ArrivalsFileName(s.holdDir, a.transferId);
  const int16_t h = s.Kept(name);
  const bool ok = whole ? WriteArrivals(h, a) : WriteArrivalsBit(h, a, blockNumber);
  if (ok) {
    s.lastArrivals = a;
    s.haveLastArrivals = true;
  } else {
    s.Release(name);
    s.haveLastArrivals = false;
  }
  return ok;
}

bool LoadArrivals(ReceiverState& s, double id, Arrivals& a) {
  if (s.haveLastArrivals && s.lastArrivals.transferId == id) {
    a = s.lastArrivals;
    return true;
  }
  return LoadArrivals(s.holdDir, id, a);
}

// Writes the transfer's hold record; true when the list took it whole. A
// new record that does not fit (a full disk) is cut off again, so that the
// list never ends in part of a record.
bool SaveHoldRecord(ReceiverState& s, const Transfer& t) {
  s.knownSlotPos = -1;  // known again once the entry is down whole
  FSEEK(s.holdList, s.slotPos, 0);
  bool ok = FERROR() == 0;
  if (ok) {
    FWRITE(s.holdList, s.buf.entry.data(), FileEntry::kSize);
    ok = FERROR() == 0;
  }
  if (!t.isNew) {  // a record that was found lies whole within the list
    if (ok) RememberEntry(s);
    return ok;
  }
  // Both writes whole: the list now reaches at least to the record's end.
  if (ok) {
    FWRITE(s.holdList, s.buf.note.data(), FileNote::kSize);
    ok = FERROR() == 0;
  }
  if (!ok) {
    const int16_t error = ErrorWord;
    SETFILEN(s.holdList, s.slotPos);
    ErrorWord = error;
    s.heldIndexed = false;  // read again, as the cut left it
    return false;
  }
  if (s.heldIndexed && s.slotPos == kHoldSlot * static_cast<int32_t>(s.heldIds.size())) {
    const double id = s.buf.entry.F64(FileEntry::kTransferId);
    uint64_t key;
    if (!s.heldSlotsStale && IdKey(id, key)) s.heldSlots.emplace(key, s.heldIds.size());
    s.heldIds.push_back(id);
    RememberEntry(s);
  } else {
    s.heldIndexed = false;
  }
  return true;
}

// The hold record of the transfer could not be saved, so its blocks so far
// are not counted. A new transfer is dropped whole (hold file and arrivals,
// both made by this run), so that its first block starts it afresh when it
// comes again; a transfer in progress forgets the block's arrival, so that
// the block is counted when it comes again.
void ForgetBlock(ReceiverState& s, Transfer& t, int blockNumber, bool marked) {
  const int16_t error = ErrorWord;
  if (t.isNew) {
    s.Release(t.holdFile);
    DELFILE(t.holdFile);
    if (t.tracked) {
      const std::string arrivals = ArrivalsFileName(s.holdDir, t.arrivals.transferId);
      s.Release(arrivals);
      DELFILE(arrivals);
      s.haveLastArrivals = false;
    }
  } else if (marked) {
    t.arrivals.Unmark(blockNumber);
    SaveArrivals(s, t.arrivals, false, blockNumber);
  }
  ReportDamage(s, "Could Not Record File '" + t.name + "' In The Hold List",
               "error" + NumText(error) + ", block #" + NumText(blockNumber) + " is not counted");
}

// The file is complete: receipt, move to its destination under a free name,
// the letter notice, and the hold record goes.
void CompleteFile(ReceiverState& s, const Transfer& t) {
  FileEntry& e = s.buf.entry;
  const int16_t blocksLeft = e.I16(FileEntry::kBlocksLeft);
  MakePacketHeader(s.buf.header, kMsgKindNetFile, kAppNumber, s.remoteSystem, 0, s.localSystem, 0,
                   NetFileHeader::kSize);
  MakeNetFileHeader(s.buf.net, kNetType, kCaseReceipt, s.remoteSystem, s.localSystem, 0, 0, 0, blocksLeft,
                    e.F64(FileEntry::kTransferId), 0, 0);
  if (!PostNetMessage(s.buf.header, s.buf.net, s.packetDir)) {
    ReportDamage(s, "Could Not Send The Receipt For File '" + t.name + "'", std::string(kPacketFileName) + " could not be written");
  }

  const std::string destDir = DestinationDir(s, e.I16(FileEntry::kTargetDir));
  std::string stored = FreeFileName(destDir, t.name);
  if (stored.empty()) {
    ReportDamage(s, "Kept File '" + t.name + "' In " + t.holdFile, "no free name in " + destDir);
    stored = t.name;
  } else {
    s.Release(t.holdFile);
    // A rename first: it never replaces a file that appeared under the free
    // name meanwhile, and it spares a large file its copy. Where it cannot
    // be done (another device), MOVEFILE copies.
    int16_t renamed = 0;
    RENAMEF(t.holdFile, destDir + stored, renamed);
    bool moved = renamed == 0;
    if (!moved) {
      MOVEFILE(t.holdFile, destDir + stored);
      moved = ErrorWord == 0;
      if (moved) DELFILE(t.holdFile);
    }
    if (moved) {
      SetFileDateTime(destDir + stored, e.I32(FileEntry::kFileDate), e.F32(FileEntry::kFileTime));
    } else {
      ReportDamage(s, "Kept File '" + t.name + "' In " + t.holdFile, "could not move it to " + destDir);
    }
  }
  const std::string date = DateText(NowDateTime());
  std::string text = "TRAVO 'MELKA' Systems";
  text += '\0';
  text += "MELKA System @" + NumText(s.remoteSystem) + "\r\n" + date + "\r\n" + "File '" + destDir + stored +
          "' Received OK!!!";
  PostNotice(s.buf.header, kMsgKindLetterNotice, s.localSystem, s.remoteSystem, text, s.packetDir);
  if (t.tracked) {
    const std::string arrivals = ArrivalsFileName(s.holdDir, t.arrivals.transferId);
    s.Release(arrivals);
    DELFILE(arrivals);
    s.haveLastArrivals = false;
  }
  // A file of one block never had a record: its slot is the end of the
  // list, and where nothing follows it there is nothing to remove or cut.
  if (FLENGTH(s.holdList) == s.slotPos && FERROR() == 0) return;
  int32_t pos = s.slotPos;
  KILLREC(s.holdList, pos, static_cast<int16_t>(kHoldRecordSize));
  // The records behind it moved down one slot.
  s.knownSlotPos = -1;
  const size_t slot = static_cast<size_t>(s.slotPos / kHoldSlot);
  if (s.heldIndexed && slot < s.heldIds.size()) {
    s.heldIds.erase(s.heldIds.begin() + static_cast<std::ptrdiff_t>(slot));
    s.heldSlotsStale = true;
    if (FLENGTH(s.holdList) / kHoldSlot != static_cast<int32_t>(s.heldIds.size())) s.heldIndexed = false;
  }
}

void UnpackBlock(ReceiverState& s, Transfer& t, int32_t skip) {
  NetFileHeader& n = s.buf.net;
  FileEntry& e = s.buf.entry;
  const int16_t blockNumber = n.I16(NetFileHeader::kBlockNumber);
  PRINTEOL("UnPacking File '" + t.name + "' Block #" + NumText(blockNumber), 7, 1, ColourTable[10]);
  const int32_t offset = n.I32(NetFileHeader::kBlockOffset);
  const int32_t length = n.I32(NetFileHeader::kBlockLength) - skip;
  std::fill(s.data.begin(), s.data.begin() + length, ' ');
  s.ReadPacket(s.data.data(), length);
  if (n.I16(NetFileHeader::kScrambled) == -1) UNSCRAMB(s.data.data(), static_cast<size_t>(length));

  const bool repeated = t.tracked && t.arrivals.Has(blockNumber);
  bool ok = WriteBlock(s, t.holdFile, offset, s.data.data(), length);
  bool marked = false;
  if (ok && t.tracked && !repeated) {
    t.arrivals.Mark(blockNumber);
    marked = true;
    // Only a one-block file needs no record of its arrivals: it is done now.
    if (e.I16(FileEntry::kBlocksLeft) > 1 && !SaveArrivals(s, t.arrivals, t.isNew, blockNumber)) {
      t.arrivals.Unmark(blockNumber);
      marked = false;
      ok = false;
    }
  }
  if (!ok) {
    ReportDamage(s, "Could Not Write Block #" + NumText(blockNumber) + " Of File '" + t.name + "'",
                 "error" + NumText(ErrorWord) + ", the block is not counted");
  } else if (!repeated) {
    e.SetI16(FileEntry::kBlocksLeft, static_cast<int16_t>(e.I16(FileEntry::kBlocksLeft) - 1));
  }
  if (e.I16(FileEntry::kBlocksLeft) < 1) {
    CompleteFile(s, t);
    return;
  }
  // A new transfer whose first block could not be written is still recorded,
  // so that its further blocks are gathered and block 1 can come again; but
  // never without its record of arrivals.
  const bool recorded = (!t.isNew || ok || SaveArrivals(s, t.arrivals, true, 0)) && SaveHoldRecord(s, t);
  if (!recorded) ForgetBlock(s, t, blockNumber, marked);
}

}  // namespace

void HandleBlock(ReceiverState& s) {
  NetFileHeader& n = s.buf.net;
  const int16_t netCase = n.I16(NetFileHeader::kNetCase);
  const int32_t blockLength = n.I32(NetFileHeader::kBlockLength);
  const int32_t skip = netCase == kCaseFirstBlock ? kFirstBlockExtra : 0;
  if (blockLength < skip || blockLength > kMaxBlockLength) {
    // The length cannot be trusted to find the next message.
    s.stopWalk = true;
    ReportDamage(s, "Refused Message", "block length" + NumText(blockLength) + ", walk stopped");
    return;
  }
  if (blockLength > s.PacketLeft()) {
    s.walkPos = s.packetLength;
    ReportDamage(s, "Refused Message", "cut short by the end of the packet");
    return;
  }
  const bool found = FindTransfer(s, s.holdList);
  if (!found && netCase == kCaseFurtherBlock) {  // no transfer in progress: dropped
    s.SkipPacket(blockLength);
    return;
  }
  Transfer t;
  if (!found) {
    s.ReadPacket(s.buf.entry.data(), FileEntry::kSize);
    s.ReadPacket(s.buf.note.data(), FileNote::kSize);
    t.name = FileNameOf(s.buf.entry);
    if (n.I16(NetFileHeader::kScrambled) == -1) {
      UNSCRAMB(t.name);
      s.buf.entry.SetText(FileEntry::kFileName, FileEntry::kFileNameWidth, t.name);
    }
    std::string problem = FileNameProblem(t.name);
    if (problem.empty() && n.I16(NetFileHeader::kBlockCount) < 1) problem = "block count below 1";
    if (problem.empty() && s.buf.entry.I32(FileEntry::kFileSize) < 0) problem = "file size below 0";
    if (!problem.empty()) {
      ReportDamage(s, "Refused File '" + Printable(t.name) + "'", problem);
      s.SkipPacket(blockLength - skip);
      return;
    }
    t.isNew = true;
    t.arrivals.Start(s.buf.entry.F64(FileEntry::kTransferId), n.I16(NetFileHeader::kBlockCount), false);
    t.tracked = true;  // for the block number check; StartHoldFile sets the rest
    problem = BlockProblem(s, t, blockLength - skip);
    if (!problem.empty()) {
      ReportDamage(s, BlockWhat(s, t.name), problem);
      s.SkipPacket(blockLength - skip);
      return;
    }
    // The count of missing blocks starts from the number of blocks.
    s.buf.entry.SetI16(FileEntry::kBlocksLeft, n.I16(NetFileHeader::kBlockCount));
    StartHoldFile(s, t);
  } else {
    if (netCase == kCaseFirstBlock) s.SkipPacket(kFirstBlockExtra);  // the hold record's entry stays
    t.name = FileNameOf(s.buf.entry);
    const double id = s.buf.entry.F64(FileEntry::kTransferId);
    t.tracked = LoadArrivals(s, id, t.arrivals);
    t.holdFile = t.tracked && t.arrivals.ownHoldName ? DistinctHoldFileName(s.holdDir, id) : s.holdDir + t.name;
    std::string problem = FileNameProblem(t.name);
    if (!problem.empty()) {
      ReportDamage(s, "Refused File '" + Printable(t.name) + "'", problem);
      s.SkipPacket(blockLength - skip);
      return;
    }
    // Only the system that began a transfer may add to it.
    if (t.tracked && t.arrivals.fromSystem != 0 && t.arrivals.fromSystem != s.remoteSystem) {
      problem = "the file comes from system @" + NumText(t.arrivals.fromSystem);
    } else {
      problem = BlockProblem(s, t, blockLength - skip);
    }
    if (!problem.empty()) {
      ReportDamage(s, BlockWhat(s, t.name), problem);
      s.SkipPacket(blockLength - skip);
      return;
    }
  }
  UnpackBlock(s, t, skip);
}

}  // namespace melka
