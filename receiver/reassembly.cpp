// File reassembly from block messages, and the receipts that confirm a
// completed file to the system that sent it.
//
// Every field of a block message comes from another system and is checked
// before it is used: lengths that cannot be trusted to find the next message
// stop the walk; a block that does not fit its transfer is stepped over
// without being written or counted; a file name is used only as a plain name;
// which blocks have arrived is kept per transfer (store/arrivals.h), so a
// repeated block is never counted twice; a completed file never replaces an
// existing one, and one whose hash does not match is never delivered.
//
// The writes are ordered so that a run stopped at any point leaves files
// that a run of the same packet completes, with nothing counted or
// delivered twice:
//   - a new transfer of several blocks writes its arrivals record before it
//     creates its hold file, and a first block that comes again takes both
//     up; a file of one block is gathered under a name of its transferId;
//   - a block's data go down before its arrival mark, the mark before the
//     hold record's count; the count follows from the marks;
//   - a complete file is recorded in the completed list (store/
//     completed.h) before it is moved; the hold record and the arrivals go
//     after the move; the receipt and the letter notice go out after the
//     file systems of the files and of the list are flushed to the disk
//     (once for up to 256 files completed in a row), and only then is the
//     completion marked done; a move that fails (the directory, the rename
//     and the copy) leaves the completion open with its hold record and
//     hold file, and sends nothing: the next run of the packet moves it, and
//     its receipt and letter, naming where the file is, go out only then;
//   - a remembered transfer that comes again is finished where it stopped,
//     or has its receipt sent again, and delivers nothing a second time.
// Any read or write that fails stops the handling of its block (the run
// then ends with the status that asks for the packet to be run again).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "store/arrivals.h"
#include "store/completed.h"
#include "formats/configrecord.h"
#include "formats/filehash.h"
#include "store/outbox.h"
#include "store/repairlists.h"
#include "receiver/filenames.h"
#include "receiver/melka.h"
#include "receiver/receiverstate.h"
#include "toolkit/bytes.h"
#include "toolkit/checkedio.h"
#include "toolkit/clock.h"
#include "toolkit/dirs.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/filelock.h"
#include "toolkit/filemaint.h"
#include "toolkit/fsys.h"
#include "toolkit/fileio.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"
#include "toolkit/screen.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

constexpr size_t kMostPending = 256;  // completed files whose receipts wait for one flush

std::string FileNameOf(const FileEntry& e) { return e.Text(FileEntry::kFileName, FileEntry::kFileNameWidth); }

// Every completed file goes to the sysop's upload directory, whatever the
// targetDir its sender gave: the packet directory, the system directory and
// the shareware directory hold what this system and the host keep and
// serve, and no other system may write there.
std::string DestinationDir() { return Trimmed(Config.SysopUploadDir()); }

// The directory a targetDir other than the upload directory's asks for, as
// the log names it; empty for the upload directory.
std::string AskedDirectory(const ReceiverState& s, int16_t targetDir) {
  switch (targetDir) {
    case -1:
      return "the packet directory " + s.packetDir;
    case -2:
      return "the system directory";
    case -3:
      return "the shareware directory " + Trimmed(Config.SharewareDir());
    default:
      return "";
  }
}

// One transfer as the block being handled sees it.
struct Transfer {
  double id = 0;         // the NetFileHeader's transferId
  int16_t keySystem = 0;  // the sending system its hold-side files are named by; 0: none (an older run's)
  std::string name;      // the plain file name
  std::string holdFile;  // where its blocks are gathered
  Arrivals arrivals;
  bool tracked = false;  // arrivals known (false only for a hold record of an older run without them)
  bool found = false;    // it has a hold record, at slotPos
  bool oneBlock = false;
  int32_t slotPos = 0;
};

// Why the block of the NetFileHeader cannot belong to its transfer; empty
// when it can. Every header field is checked against the file size of the
// transfer's first block (its FileEntry, or the hold record's copy): the
// file is cut in blocks of 32000 bytes, so blockCount = fileSize \ 32000 +
// 1, block n lies at (n - 1) x 32000 and holds 32000 bytes, the last one
// what is left of the file; and the block count agrees with the first
// block's. A header damaged on the way is refused, never written.
std::string BlockProblem(const ReceiverState& s, const Transfer& t, int32_t dataLength) {
  const NetFileHeader& n = s.buf.net;
  const int64_t offset = n.I32(NetFileHeader::kBlockOffset);
  const int64_t blockNumber = n.I16(NetFileHeader::kBlockNumber);
  const int64_t blockCount = n.I16(NetFileHeader::kBlockCount);
  const int64_t fileSize = s.buf.entry.I32(FileEntry::kFileSize);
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

std::string BlockWhat(const ReceiverState& s, const std::string& name) {
  return "Refused Block #" + NumText(s.buf.net.I16(NetFileHeader::kBlockNumber)) + " Of File '" + Printable(name) +
         "'";
}

std::string ErrorText() { return ErrorInWords(ErrorWord); }

// A read or write the block depends on failed: nothing of it is counted.
void Failed(ReceiverState& s, const std::string& what, const std::string& reason) {
  ReportDamage(s, what, reason, Outcome::kFailed);
}

int16_t OpenHold(const std::string& name) { return OpenHoldFile(name); }

// The completed list, opened at the first look-up of the run.
CompletedList::Look Remembered(ReceiverState& s, double id, CompletedRecord& r, int32_t& position) {
  if (!s.completedTried) {
    s.completedTried = true;
    s.completed.Open(s.packetDir, NowDateTime());
  }
  return s.completed.Find(id, s.remoteSystem, r, position);
}

std::string PlaceOf(const ReceiverState& s, const CompletedRecord& r) {
  const std::string dir = r.I16(CompletedRecord::kPlace) == CompletedRecord::kInHoldDir
                              ? s.holdDir
                              : DestinationDir();
  return dir + r.Text(CompletedRecord::kStoredName, CompletedRecord::kStoredNameWidth);
}

std::string DirectoryOf(const std::string& path) { return path.substr(0, LastSeparator(path, path.size())); }

// Makes the destination directory where it is missing; once per run.
bool DirectoryThere(ReceiverState& s, const std::string& directory) {
  if (std::find(s.madeDirs.begin(), s.madeDirs.end(), directory) != s.madeDirs.end()) return true;
  if (!MakeDirectories(directory)) return false;
  s.madeDirs.push_back(directory);
  return true;
}

// The hold record and the arrivals of a transfer go; its hold file is gone
// or kept by the caller.
void DropHeld(ReceiverState& s, const Transfer& t) {
  if (t.found && !s.holdList.Remove(t.slotPos)) {
    // The arrivals stay with the record, so that the next run finds the
    // transfer complete and removes both.
    Failed(s, "Could Not Remove File '" + t.name + "' From The Hold List", ErrorText());
    return;
  }
  // What a removal leaves behind when its rewrite or unlink fails is the
  // next run's: this one ends asking to be run again, and the walk is taken
  // up from before the message, whose transfer, remembered as completed,
  // has its arrivals removed and the list rewritten then.
  if (t.found && s.holdList.RewriteFailed())
    ReportFailure("Could Not Rewrite The Hold List " + s.packetDir + kHoldListName + ": " + ErrorText() +
                  " (the next run does)");
  if (t.tracked) {
    const std::string arrivals = ArrivalsFileName(s.holdDir, t.id, t.keySystem);
    s.kept.Release(arrivals);
    int16_t result = 0;
    ERASEF(arrivals, result);
    if (result != 0 && result != 2 && NameExists(arrivals))
      ReportFailure("Could Not Remove " + arrivals + ": " + ErrorInWords(result) + " (the next run does)");
    s.haveLastArrivals = false;
  }
}

// The receipt of a completion, to go out with the next flush.
PendingFinish ReceiptOf(const ReceiverState& s, const Transfer& t, const CompletedRecord& r) {
  PendingFinish p;
  p.localSystem = s.localSystem;
  p.remoteSystem = s.remoteSystem;
  p.transferId = t.id;
  p.completedAt = r.F64(CompletedRecord::kCompletedAt);
  p.where = PlaceOf(s, r);
  p.directory = DirectoryOf(p.where);
  p.record = r;
  return p;
}

// Marks the completion recorded at position as this run's to send, so that
// the run sends its receipt once; false (reported) when it could not.
bool TakeReceipt(ReceiverState& s, const Transfer& t, CompletedRecord& r, int32_t position) {
  s.run.Mark(r);
  if (s.completed.Rewrite(position, r)) return true;
  Failed(s, "Could Not Record The Completion Of File '" + t.name + "'", ErrorText() + ", no receipt sent");
  return false;
}

void QueueFinish(ReceiverState& s, PendingFinish p) {
  s.pending.push_back(std::move(p));
  if (s.pending.size() >= kMostPending) FlushFinished(s);
}

// A transfer completed before comes again: its receipt goes once more (once
// per run) with the original moment of completion; nothing else is written.
void Repeat(ReceiverState& s, const Transfer& t, CompletedRecord& r, int32_t position) {
  if (s.run.Sent(r) || !TakeReceipt(s, t, r, position)) return;
  const double at = r.F64(CompletedRecord::kCompletedAt);
  const std::string where = PlaceOf(s, r);
  LogLine("Repeated File '" + Printable(r.Text(CompletedRecord::kFileName, CompletedRecord::kFileNameWidth)) +
          "' From System @" + NumText(s.remoteSystem) + ": completed on " + DateText(at) + " as " + where +
          ", receipt sent again");
  QueueFinish(s, ReceiptOf(s, t, r));
}

// A hold file moves to its destination: by a rename where it can (it never
// replaces a file that appeared under the name meanwhile, and spares a large
// file its copy), else by MOVEFILE's copy, after which the hold file goes.
bool MoveFinished(const std::string& holdFile, const std::string& destination) {
  int16_t renamed = 0;
  RENAMEF(holdFile, destination, renamed);
  if (renamed == 0) return true;
  MOVEFILE(holdFile, destination);
  if (ErrorWord != 0) return false;
  DELFILE(holdFile);
  return true;
}

// Puts the hold file at the place the record names; when a file that is
// not it has taken that name meanwhile, at a free name, recorded first.
// False (reported; the run ends asking for the packet again) when it stays
// in the hold directory: the completion stays open with its hold record, so
// that a run of the same packet moves it and only then sends the receipt.
bool PutInPlace(ReceiverState& s, const Transfer& t, CompletedRecord& r, int32_t position) {
  const std::string destDir = DestinationDir();
  bool moved = MoveFinished(t.holdFile, PlaceOf(s, r));
  int16_t error = ErrorWord;
  if (!moved && NameExists(PlaceOf(s, r))) {
    const std::string stored = s.freeNames.Find(destDir, t.name);
    if (!stored.empty()) {
      r.SetText(CompletedRecord::kStoredName, CompletedRecord::kStoredNameWidth, stored);
      moved = s.completed.Rewrite(position, r) && MoveFinished(t.holdFile, PlaceOf(s, r));
      error = ErrorWord;
    }
  }
  if (!moved) {
    Failed(s, "Could Not Move File '" + t.name + "' To " + destDir,
           ErrorInWords(error) + ", it stays in " + t.holdFile + " until the packet is run again");
    return false;
  }
  const FileEntry& e = s.buf.entry;
  SetFileDateTime(PlaceOf(s, r), e.I32(FileEntry::kFileDate), e.F32(FileEntry::kFileTime));
  return true;
}

// The completion recorded in r (at position) is carried through: the move
// if it has not happened, the transfer's hold-side records, and the receipt
// and letter notice queued for the next flush. The letter names the place
// where the file is for good: its destination, or the hold directory only
// for a file that no free name could take there.
void FinishFile(ReceiverState& s, const Transfer& t, CompletedRecord& r, int32_t position, bool holdFileThere = false) {
  if (r.I16(CompletedRecord::kPlace) == CompletedRecord::kInDestination && !t.holdFile.empty() &&
      (holdFileThere || NameExists(t.holdFile))) {
    s.kept.Release(t.holdFile);
    if (!PutInPlace(s, t, r, position)) return;
  }
  DropHeld(s, t);
  PendingFinish p = ReceiptOf(s, t, r);
  p.letter = "TRAVO 'MELKA' Systems";
  p.letter += '\0';
  p.letter += "MELKA System @" + NumText(s.remoteSystem) + "\r\n" + DateText(p.completedAt) + "\r\n" + "File '" + p.where +
              "' Received OK!!!";
  p.position = position;
  QueueFinish(s, std::move(p));
}

// A complete file whose hash does not match stays in the hold directory
// under a name that says so; no receipt goes, so the send stays open.
void KeepDamaged(ReceiverState& s, const Transfer& t) {
  s.kept.Release(t.holdFile);
  std::string kept = t.holdFile;
  const std::string damaged = s.freeNames.Find(s.holdDir, t.name + ".BAD");
  if (!damaged.empty()) {
    int16_t renamed = 0;
    RENAMEF(t.holdFile, s.holdDir + damaged, renamed);
    if (renamed == 0) kept = s.holdDir + damaged;
  }
  DropHeld(s, t);
  ReportDamage(s, "Damaged File '" + t.name + "'", "its hash does not match, kept as " + kept + ", no receipt sent");
}

// All blocks of the transfer are down: the file is checked, flushed and
// recorded as completing, then finished. data holds a one-block file's
// bytes (nullptr for a file of several blocks, which is read back).
void CompleteFile(ReceiverState& s, Transfer& t, const uint8_t* data, int32_t length) {
  FileEntry& e = s.buf.entry;
  CompletedRecord r;
  int32_t position = 0;
  switch (Remembered(s, t.id, r, position)) {
    case CompletedList::Look::kFailed:
      Failed(s, "Could Not Read The List Of Completed Files", ErrorText() + ", file '" + t.name + "' is not completed");
      return;
    case CompletedList::Look::kFound:
      if (r.I16(CompletedRecord::kState) == CompletedRecord::kDone) {
        DropHeld(s, t);
        Repeat(s, t, r, position);
      } else if (!s.run.Sent(r) && TakeReceipt(s, t, r, position)) {
        FinishFile(s, t, r, position);
      }
      return;
    case CompletedList::Look::kMissing:
      break;
  }
  if (data == nullptr && !NameExists(t.holdFile)) {  // kept as damaged, or taken away, by a run that stopped
    DropHeld(s, t);
    ReportDamage(s, "Dropped File '" + t.name + "'", "its hold file " + t.holdFile + " is gone");
    return;
  }
  uint64_t hash = 0;
  if (HasFileHash(e)) {
    if (data != nullptr) {
      FileHasher hasher;
      hasher.Add(data, static_cast<size_t>(length));
      hash = hasher.Digest();
    } else if (!s.streamHash.Whole(t.id, t.keySystem, e.I32(FileEntry::kFileSize), hash)) {
      s.kept.Release(t.holdFile);
      if (!HashFile(t.holdFile, hash)) {
        Failed(s, "Could Not Read File '" + t.name + "' In " + t.holdFile, ErrorText() + ", it is not completed");
        return;
      }
    }
    if (hash != FileHashOf(e)) {
      KeepDamaged(s, t);
      return;
    }
  }
  // Its data go to the disk with the flush before its receipt.
  s.kept.Release(t.holdFile);
  const std::string destDir = DestinationDir();
  const std::string asked = AskedDirectory(s, e.I16(FileEntry::kTargetDir));
  if (!asked.empty()) {
    LogLine("File '" + t.name + "' From System @" + NumText(s.remoteSystem) + " Asked For " + Printable(asked) +
            " (targetDir " + std::to_string(e.I16(FileEntry::kTargetDir)) + "), Put In " + destDir + " Instead");
  }
  r.Clear();
  r.SetF64(CompletedRecord::kTransferId, t.id);
  r.SetI16(CompletedRecord::kFromSystem, s.remoteSystem);
  r.SetI16(CompletedRecord::kState, CompletedRecord::kCompleting);
  r.SetF64(CompletedRecord::kCompletedAt, NowDateTime());
  r.SetText(CompletedRecord::kFileName, CompletedRecord::kFileNameWidth, t.name);
  r.SetI16(CompletedRecord::kTargetDir, e.I16(FileEntry::kTargetDir));
  if (HasFileHash(e)) {
    // The file as delivered is the file as sent: its receipt proves it.
    PutU64(r.data() + CompletedRecord::kFileHash, hash);
    r.SetText(CompletedRecord::kFileHashTag, FileEntry::kFileHashTagWidth, kFileHashTag);
  }
  s.run.Mark(r);
  if (!DirectoryThere(s, destDir)) {
    // Nothing is recorded yet: a run of the same packet completes it afresh.
    Failed(s, "Could Not Move File '" + t.name + "' To " + destDir,
           "could not make the directory, it stays in " + t.holdFile + " until the packet is run again");
    return;
  }
  const std::string stored = s.freeNames.Find(destDir, t.name);
  if (stored.empty()) Failed(s, "Kept File '" + t.name + "' In " + t.holdFile, "no free name in " + destDir);
  r.SetI16(CompletedRecord::kPlace, stored.empty() ? CompletedRecord::kInHoldDir : CompletedRecord::kInDestination);
  r.SetText(CompletedRecord::kStoredName, CompletedRecord::kStoredNameWidth,
            stored.empty() ? t.holdFile.substr(s.holdDir.size()) : stored);
  if (!s.completed.Append(r, position)) {
    Failed(s, "Could Not Record The Completion Of File '" + t.name + "'", ErrorText() + ", it is not completed");
    return;
  }
  FinishFile(s, t, r, position, true);
}

// Writes the block's data at its offset into the hold file; true when it
// took them whole. A block of no data extends the file to its offset (the
// last block of a file whose size is a multiple of 32000) and never cuts it.
// Writes length bytes at offset, with no seek when the file already stands
// there; true when all of them were written.
bool WriteWhole(int16_t h, int32_t offset, const uint8_t* data, int32_t length) {
  const FPiece piece{data, static_cast<uint32_t>(length)};
  ErrorWord = 0;
  FWRITEV(h, offset, std::span<const FPiece>(&piece, 1));
  return ErrorWord == 0;
}

bool WriteBlock(ReceiverState& s, const Transfer& t, int32_t offset, const uint8_t* data, int32_t length) {
  const std::string& holdFile = t.holdFile;
  const int16_t h = s.kept.Get(holdFile, OpenHold);
  bool ok = h != 0;
  if (ok && length == 0) {
    const int32_t size = FLENGTH(h);
    ok = FERROR() <= 0 && (offset <= size || WriteAt(h, offset, data, 0));
  } else if (ok) {
    ok = WriteWhole(h, offset, data, length);
  }
  if (ok) {
    s.streamHash.Wrote(t.id, t.keySystem, offset, data, length);
  } else {
    s.kept.Release(holdFile);  // opened afresh for the next block
  }
  return ok;
}

bool WriteMark(ReceiverState& s, const Transfer& t, bool whole, int blockNumber) {
  const std::string name = ArrivalsFileName(s.holdDir, t.id, t.keySystem);
  const int16_t h = s.kept.Get(name, [&](const std::string&) { return OpenArrivals(s.holdDir, t.id, t.keySystem); });
  const bool ok = h != 0 && (whole ? WriteArrivals(h, t.arrivals) : WriteArrivalsBit(h, t.arrivals, blockNumber));
  if (ok) {
    s.lastArrivals = t.arrivals;
    s.haveLastArrivals = true;
  } else {
    s.kept.Release(name);
    s.haveLastArrivals = false;
  }
  return ok;
}

// Reads the block's data from the packet (unscrambled); false when the
// packet could not be read, which stops the walk.
bool ReadData(ReceiverState& s, const Transfer& t, int32_t length, uint8_t* dest = nullptr) {
  if (dest == nullptr) dest = s.data.data();
  if (!s.packet.Read(dest, length)) {
    s.stopWalk = true;
    Failed(s, "Could Not Read Block #" + NumText(s.buf.net.I16(NetFileHeader::kBlockNumber)) + " Of File '" + t.name +
                  "'",
           ErrorText() + ", the block is not counted");
    return false;
  }
  if (s.buf.net.I16(NetFileHeader::kScrambled) == -1) UNSCRAMB(dest, static_cast<size_t>(length));
  return true;
}

void ShowBlockLine(const ReceiverState& s, const Transfer& t) {
  PRINTEOL("UnPacking File '" + t.name + "' Block #" + NumText(s.buf.net.I16(NetFileHeader::kBlockNumber)), 7, 1,
           ColourTable[10]);
}

void WriteFailed(ReceiverState& s, const Transfer& t) {
  const int16_t error = ErrorWord;
  std::string why = ErrorInWords(error);
  // The usual cause of a name not found: the hold directory is not there.
  if ((error == kFileNotFound || error == kPathNotFound) && !s.holdDir.empty() && !NameExists(s.holdDir))
    why = "the hold directory " + s.holdDir + " is missing";
  Failed(s, "Could Not Write Block #" + NumText(s.buf.net.I16(NetFileHeader::kBlockNumber)) + " Of File '" + t.name +
                "'",
         why + ", the block is not counted");
}

// A file of one block: gathered, checked and completed at once.
void StartOneBlockFile(ReceiverState& s, Transfer& t, int32_t length) {
  t.oneBlock = true;
  t.tracked = false;  // complete with this block: no arrivals
  t.holdFile = DistinctHoldFileName(s.holdDir, t.id, t.keySystem);
  ShowBlockLine(s, t);
  if (!ReadData(s, t, length)) return;
  const int16_t h = s.kept.Get(t.holdFile, OpenHold);  // a run stopped before may have left it
  if (h == 0 || !WriteAt(h, 0, s.data.data(), static_cast<uint16_t>(length)) ||
      !(FLENGTH(h) == length || WriteAt(h, length, s.data.data(), 0))) {
    WriteFailed(s, t);
    s.kept.Release(t.holdFile);
    DELFILE(t.holdFile);
    return;
  }
  CompleteFile(s, t, s.data.data(), length);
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

// Whether the blocks marked in `early` fit the file of the FileEntry in
// s.buf: each one where the cut into 32000-byte blocks puts it, so that the
// hold file is no longer than the file.
bool EarlyBlocksFit(ReceiverState& s, const std::string& holdFile, const Arrivals& early) {
  const int32_t size = s.buf.entry.I32(FileEntry::kFileSize);
  if (size < 0 || size / kBlockData + 1 != early.blockCount) return false;
  struct stat st;
  if (::stat(HostPath(holdFile).c_str(), &st) != 0) return early.Missing() == early.blockCount;
  return st.st_size <= size;
}

// A new transfer of several blocks: its arrivals record first (naming its
// hold file), then the hold file from empty, the block, its mark, and last
// the hold record. A first block that comes again after a run stopped
// before the hold record takes up the arrivals and hold file it left,
// unless a transfer begun meanwhile has taken the file's name.
void StartTransfer(ReceiverState& s, Transfer& t, int32_t length) {
  const int16_t blockCount = s.buf.net.I16(NetFileHeader::kBlockCount);
  ShowBlockLine(s, t);
  if (!ReadData(s, t, length)) return;
  Arrivals left;
  const ArrivalsLoad load = LoadArrivals(s.holdDir, t.id, t.keySystem, left);
  if (load == ArrivalsLoad::kFailed) {
    WriteFailed(s, t);
    return;
  }
  const bool takenUp = load == ArrivalsLoad::kLoaded && left.blockCount == blockCount &&
                       (left.fromSystem == 0 || left.fromSystem == s.remoteSystem) &&
                       (left.ownHoldName || !NameHeld(s, t.name));
  // A name of this system's own files never lies in the hold directory either.
  t.arrivals.Start(t.id, blockCount,
                   takenUp ? left.ownHoldName : ReservedFileName(t.name) || NameExists(s.holdDir + t.name),
                   t.keySystem);
  t.arrivals.fromSystem = s.remoteSystem;
  t.tracked = true;
  t.holdFile = HoldFileName(s.holdDir, t.name, t.arrivals);
  // Blocks that came before block 1 (or were written by a run that stopped
  // before the hold record) are kept and count now, when they fit the file
  // that block 1 describes; else the transfer starts afresh.
  const bool keepMarks = takenUp && left.Missing() < left.blockCount && EarlyBlocksFit(s, t.holdFile, left);
  if (keepMarks) t.arrivals.bits = left.bits;
  const int blockNumber = s.buf.net.I16(NetFileHeader::kBlockNumber);
  const auto dropAll = [&] {
    // Nothing of the transfer stays: its first block starts it afresh.
    s.kept.Release(t.holdFile);
    DELFILE(t.holdFile);
    const std::string arrivals = ArrivalsFileName(s.holdDir, t.id, t.keySystem);
    s.kept.Release(arrivals);
    DELFILE(arrivals);
    s.haveLastArrivals = false;
  };
  if (!WriteMark(s, t, true, 0)) {
    WriteFailed(s, t);
    dropAll();
    return;
  }
  // A first block that could not be written is not counted, but the
  // transfer is still recorded, so that its further blocks are gathered and
  // block 1 can come again.
  const int16_t h = s.kept.Get(t.holdFile, OpenHold);
  bool written = h != 0 && (keepMarks || FLENGTH(h) == 0 || WriteAt(h, 0, s.data.data(), 0)) &&
                 WriteBlock(s, t, s.buf.net.I32(NetFileHeader::kBlockOffset), s.data.data(), length);
  if (written) {
    t.arrivals.Mark(blockNumber);
    if (!WriteMark(s, t, false, blockNumber)) {
      t.arrivals.Unmark(blockNumber);
      written = false;
    }
  }
  if (!written) {
    s.kept.Release(t.holdFile);
    WriteFailed(s, t);
  }
  s.buf.entry.SetI16(FileEntry::kBlocksLeft, t.arrivals.Missing());
  SetHeldFrom(s.buf.entry, t.keySystem);
  if (!s.holdList.Append(s.buf.entry, s.buf.note, t.slotPos)) {
    Failed(s, "Could Not Record File '" + t.name + "' In The Hold List",
           ErrorText() + ", block #" + NumText(blockNumber) + " is not counted");
    dropAll();
    return;
  }
  t.found = true;
  if (t.arrivals.Missing() < 1) CompleteFile(s, t, nullptr, 0);
}

// The count of missing blocks follows the marks: once all are there the
// file is completed, else the hold record's copy of the count is brought up
// to date (one that is not written now is written with a later block).
void CountBlocks(ReceiverState& s, Transfer& t) {
  FileEntry& e = s.buf.entry;
  const int16_t missing = t.arrivals.Missing();
  if (missing < 1) {
    CompleteFile(s, t, nullptr, 0);
  } else if (e.I16(FileEntry::kBlocksLeft) != missing) {
    e.SetI16(FileEntry::kBlocksLeft, missing);
    if (!s.holdList.Update(t.slotPos, e)) {
      Failed(s, "Could Not Record File '" + t.name + "' In The Hold List", ErrorText());
    }
  }
}

// A block not yet marked of a transfer in progress joins the blocks that
// wait to be written: read from the packet straight into their run, which
// is written when it is full or when a message does not continue it.
void GatherBlock(ReceiverState& s, const Transfer& t, int32_t length) {
  BlockRun& run = s.blockRun;
  const int blockNumber = s.buf.net.I16(NetFileHeader::kBlockNumber);
  ShowBlockLine(s, t);
  if (!run.active) {
    run.data.resize(static_cast<size_t>(BlockRun::kRunBlocks) * kBlockData);
    run.id = t.id;
    run.keySystem = t.keySystem;
    run.localSystem = s.localSystem;
    run.remoteSystem = s.remoteSystem;
    run.slotPos = t.slotPos;
    run.name = t.name;
    run.holdFile = t.holdFile;
    run.buf = s.buf;
    run.offset = s.buf.net.I32(NetFileHeader::kBlockOffset);
    run.bytes = 0;
    run.blocks.clear();
    // The marks as they stand on disk, for the blocks that continue the run.
    s.lastArrivals = t.arrivals;
    s.haveLastArrivals = true;
  }
  if (!ReadData(s, t, length, run.data.data() + run.bytes)) {
    run.active = !run.blocks.empty();
    return;
  }
  run.active = true;
  run.bytes += length;
  run.blocks.push_back(static_cast<int16_t>(blockNumber));
  run.nextBlock = static_cast<int16_t>(blockNumber + 1);
  if (run.blocks.size() >= static_cast<size_t>(BlockRun::kRunBlocks)) FlushBlocks(s);
}

// Whether the block message in s.buf continues the blocks that wait: the
// next block of the same transfer from the same system, at the offset where
// they end, not marked yet, with room left in the run.
bool ContinuesRun(const ReceiverState& s) {
  const BlockRun& run = s.blockRun;
  const NetFileHeader& n = s.buf.net;
  const int32_t length = n.I32(NetFileHeader::kBlockLength);
  const int blockNumber = n.I16(NetFileHeader::kBlockNumber);
  return run.active && n.I16(NetFileHeader::kNetCase) == kCaseFurtherBlock &&
         n.F64(NetFileHeader::kTransferId) == run.id && s.localSystem == run.localSystem &&
         s.remoteSystem == run.remoteSystem && blockNumber == run.nextBlock &&
         n.I32(NetFileHeader::kBlockOffset) == static_cast<int64_t>(run.offset) + run.bytes && length > 0 &&
         length <= kBlockData && run.bytes + length <= static_cast<int32_t>(run.data.size()) &&
         s.haveLastArrivals && s.lastArrivals.transferId == run.id && s.lastArrivals.keySystem == run.keySystem &&
         !s.lastArrivals.Has(blockNumber);
}

// A block of a transfer in progress: written, marked, counted.
void AddBlock(ReceiverState& s, Transfer& t, int32_t length) {
  FileEntry& e = s.buf.entry;
  const int blockNumber = s.buf.net.I16(NetFileHeader::kBlockNumber);
  if (t.tracked && length > 0 && !t.arrivals.Has(blockNumber)) {
    GatherBlock(s, t, length);
    return;
  }
  ShowBlockLine(s, t);
  if (!ReadData(s, t, length)) return;
  if (t.tracked) {
    if (!t.arrivals.Has(blockNumber)) {
      if (!WriteBlock(s, t, s.buf.net.I32(NetFileHeader::kBlockOffset), s.data.data(), length)) {
        WriteFailed(s, t);
        return;
      }
      t.arrivals.Mark(blockNumber);
      if (!WriteMark(s, t, false, blockNumber)) {
        WriteFailed(s, t);
        return;
      }
    }
    const int16_t missing = t.arrivals.Missing();
    if (missing < 1) {
      CompleteFile(s, t, nullptr, 0);
      return;
    }
    if (e.I16(FileEntry::kBlocksLeft) != missing) {
      // The record's count is a copy of the marks: one that is not written
      // now is written with a later block.
      e.SetI16(FileEntry::kBlocksLeft, missing);
      if (!s.holdList.Update(t.slotPos, e)) {
        Failed(s, "Could Not Record File '" + t.name + "' In The Hold List", ErrorText());
      }
    }
    return;
  }
  // A hold record of an older run, without arrivals: the record counts.
  if (!WriteBlock(s, t, s.buf.net.I32(NetFileHeader::kBlockOffset), s.data.data(), length)) {
    WriteFailed(s, t);
    return;
  }
  e.SetI16(FileEntry::kBlocksLeft, static_cast<int16_t>(e.I16(FileEntry::kBlocksLeft) - 1));
  if (e.I16(FileEntry::kBlocksLeft) < 1) {
    CompleteFile(s, t, nullptr, 0);
  } else if (!s.holdList.Update(t.slotPos, e)) {
    Failed(s, "Could Not Record File '" + t.name + "' In The Hold List",
           ErrorText() + ", block #" + NumText(blockNumber) + " is not counted");
  }
}

// Forces everything written to the file systems of the directories (the
// files' data, the renames into them, the completed list) to the disk: one
// flush of each file system for many files, where a flush per file costs a
// journal commit each; then each directory itself, through the file-system
// seam.
bool SyncFileSystems(const std::vector<std::string>& directories) {
  FileSys& fs = CurrentFileSys();
  std::vector<dev_t> flushed;
  bool ok = true;
  for (const std::string& directory : directories) {
    const std::string path = directory.empty() ? "." : HostPath(directory);
    const int fd = fs.Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
      ok = false;
      continue;
    }
    struct stat st;
    if (fs.Stat(fd, &st) != 0) {
      ok = false;
    } else if (std::find(flushed.begin(), flushed.end(), st.st_dev) == flushed.end()) {
      flushed.push_back(st.st_dev);
      ok = ::syncfs(fd) == 0 && ok;
    }
    int rc;
    do {
      rc = fs.Sync(fd);
    } while (rc < 0 && errno == EINTR);
    ok = rc == 0 && ok;
    fs.Close(fd);
  }
  return ok;
}

}  // namespace

void FlushFinished(ReceiverState& s) {
  if (s.pending.empty()) return;
  std::vector<PendingFinish> pending;
  pending.swap(s.pending);  // a report below posts, and comes back here
  // Each file system of the files, and of the completed list, once.
  std::vector<std::string> flushed = {s.packetDir};
  for (const PendingFinish& p : pending) {
    if (std::find(flushed.begin(), flushed.end(), p.directory) == flushed.end()) flushed.push_back(p.directory);
  }
  const bool onDisk = SyncFileSystems(flushed);
  const int16_t local = s.localSystem, remote = s.remoteSystem;
  // The files whose receipts could not go, reported once the outbox is
  // closed again (a report posts a notice of its own).
  std::vector<const PendingFinish*> unsent;
  if (onDisk) {
    // "P398.NET" open and locked once for the batch; a file's receipt and
    // its letter notice go in one write, both or neither.
    Outbox outbox(s.packetDir);
    for (PendingFinish& p : pending) {
      const std::string name = p.record.Text(CompletedRecord::kFileName, CompletedRecord::kFileNameWidth);
      PacketHeader header;
      NetFileHeader net;
      MakePacketHeader(header, kMsgKindNetFile, kAppNumber, p.remoteSystem, 0, p.localSystem, 0, NetFileHeader::kSize);
      MakeNetFileHeader(net, kNetType, kCaseReceipt, p.remoteSystem, p.localSystem, 0, 0, 0, 0, p.transferId, 0, 0);
      net.SetF64(NetFileHeader::kMadeAt, p.completedAt);
      if (p.record.Text(CompletedRecord::kFileHashTag, FileEntry::kFileHashTagWidth) == kFileHashTag) {
        std::copy_n(p.record.data() + CompletedRecord::kFileHash, 8, net.data() + NetFileHeader::kReceiptHash);
        net.SetText(NetFileHeader::kReceiptHashTag, FileEntry::kFileHashTagWidth, kFileHashTag);
      }
      std::string bytes = NetMessageBytes(header, net);
      if (p.position >= 0) bytes += NoticeBytes(header, kMsgKindLetterNotice, p.localSystem, p.remoteSystem, p.letter);
      if (!outbox.Append(bytes)) {
        unsent.push_back(&p);
        continue;
      }
      if (p.position < 0) continue;  // a repeat: the receipt alone
      s.localSystem = p.localSystem;
      s.remoteSystem = p.remoteSystem;
      LogLine("Received File '" + name + "' From System @" + NumText(p.remoteSystem) + " As " + p.where +
              " (transfer " + TransferKey(p.transferId, p.remoteSystem) + ", receipt sent)");
      p.record.SetI16(CompletedRecord::kState, CompletedRecord::kDone);
      if (!s.completed.Rewrite(p.position, p.record)) {
        // The next run of the packet sends the receipt and the notice again.
        LogLine("Could Not Record File '" + name + "' As Done In " + s.packetDir + kCompletedListName + ": " +
                ErrorInWords(ErrorWord));
        NoteOutcome(kExitRetry);
      }
    }
  }
  for (const PendingFinish& p : pending) {
    const std::string name = p.record.Text(CompletedRecord::kFileName, CompletedRecord::kFileNameWidth);
    s.localSystem = p.localSystem;
    s.remoteSystem = p.remoteSystem;
    if (!onDisk) {
      Failed(s, "Could Not Flush File '" + name + "' To The Disk", "no receipt sent yet");
    } else if (std::find(unsent.begin(), unsent.end(), &p) != unsent.end()) {
      Failed(s, "Could Not Send The Receipt For File '" + name + "'", std::string(kPacketFileName) + " could not be written");
    }
  }
  s.localSystem = local;
  s.remoteSystem = remote;
}

namespace {

// The arrivals of a transfer in progress: those of the transfer handled
// last are kept for the run, so a large file reads them once.
ArrivalsLoad LoadMarks(ReceiverState& s, double id, int16_t keySystem, Arrivals& a) {
  if (s.haveLastArrivals && s.lastArrivals.transferId == id && s.lastArrivals.keySystem == keySystem) {
    a = s.lastArrivals;
    return ArrivalsLoad::kLoaded;
  }
  return LoadArrivals(s.holdDir, id, keySystem, a);
}

// Steps over the rest of a message that is not to be written.
void SkipRest(ReceiverState& s, int32_t count) {
  if (!s.packet.Skip(count)) {
    s.stopWalk = true;
    Failed(s, "Could Not Read The Packet", ErrorText() + ", walk stopped");
  }
}

// A transfer completed before whose blocks come again: finished where a
// stopped run left it, or its receipt sent once more.
void TakeUpRemembered(ReceiverState& s, Transfer& t, CompletedRecord& r, int32_t position) {
  if (s.run.Sent(r)) return;  // its receipt is out or on its way in this run
  if (!t.oneBlock) {
    // Left by a run stopped between the removal of the hold record and of
    // the arrivals; by a run of before the sender named the files, under
    // the transferId alone, when it is this system's.
    const std::string arrivals = ArrivalsFileName(s.holdDir, t.id, s.remoteSystem);
    s.kept.Release(arrivals);
    DELFILE(arrivals);
    Arrivals older;
    FileEntry heldEntry;
    int32_t heldPos = 0;
    if (LoadArrivals(s.holdDir, t.id, 0, older) == ArrivalsLoad::kLoaded && older.fromSystem == s.remoteSystem &&
        s.holdList.Find(t.id, 0, heldEntry, heldPos) == HoldList::Look::kMissing) {
      s.kept.Release(ArrivalsFileName(s.holdDir, t.id, 0));
      DELFILE(ArrivalsFileName(s.holdDir, t.id, 0));
    }
    s.haveLastArrivals = false;
  }
  if (t.name.empty()) t.name = r.Text(CompletedRecord::kFileName, CompletedRecord::kFileNameWidth);
  if (r.I16(CompletedRecord::kState) == CompletedRecord::kDone) {
    Repeat(s, t, r, position);
  } else {
    if (!TakeReceipt(s, t, r, position)) return;
    // Only a file of one block is still in the hold directory without a
    // hold record; the hold file of a larger one has been moved.
    // (named by its transferId alone when a run of before left it).
    t.holdFile = t.oneBlock ? DistinctHoldFileName(s.holdDir, t.id, s.remoteSystem) : "";
    if (t.oneBlock && !NameExists(t.holdFile) && NameExists(DistinctHoldFileName(s.holdDir, t.id, 0))) {
      t.holdFile = DistinctHoldFileName(s.holdDir, t.id, 0);
    }
    FinishFile(s, t, r, position);
  }
}

// A further block of a transfer whose block 1 has not come (lost, or later
// in the packet): kept under the transfer's own hold name with its arrivals
// record, which names the sending system, and counted once block 1 comes
// (StartTransfer). The arrivals record goes first, then the block's data,
// then its mark, as for any block.
void KeepEarlyBlock(ReceiverState& s, Transfer& t, int32_t length) {
  const NetFileHeader& n = s.buf.net;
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
    switch (LoadMarks(s, t.id, t.keySystem, early)) {
      case ArrivalsLoad::kLoaded:
        if (early.fromSystem != 0 && early.fromSystem != s.remoteSystem) {
          problem = "the file comes from system @" + NumText(early.fromSystem);
        } else if (early.blockCount != blockCount) {
          problem = "block count not the transfer's";
        }
        break;
      case ArrivalsLoad::kMissing:
        early.Start(t.id, blockCount, true, t.keySystem);
        early.fromSystem = s.remoteSystem;
        fresh = true;
        break;
      default:
        Failed(s, "Could Not Read The Arrivals Of " + t.name,
               ErrorText() + ", block #" + NumText(blockNumber) + " is not counted");
        SkipRest(s, length);
        return;
    }
  }
  if (!problem.empty()) {
    ReportDamage(s, "Refused Block #" + NumText(blockNumber) + " Of " + t.name, problem);
    SkipRest(s, length);
    return;
  }
  if (early.Has(blockNumber)) {  // it came before
    SkipRest(s, length);
    return;
  }
  if (fresh && WasDropped(s.packetDir, s.remoteSystem, t.id)) {
    LogLine("Passed Over Block #" + NumText(blockNumber) + " Of " + t.name + " From System @" + NumText(s.remoteSystem) +
            ": the transfer was dropped");
    SkipRest(s, length);
    return;
  }
  t.arrivals = early;
  t.tracked = true;
  t.holdFile = DistinctHoldFileName(s.holdDir, t.id, t.keySystem);
  ShowBlockLine(s, t);
  if (!ReadData(s, t, length)) return;
  if (fresh && !WriteMark(s, t, true, 0)) {
    WriteFailed(s, t);
    return;
  }
  if (!WriteBlock(s, t, static_cast<int32_t>(offset), s.data.data(), length)) {
    WriteFailed(s, t);
    return;
  }
  t.arrivals.Mark(blockNumber);
  if (!WriteMark(s, t, false, blockNumber)) WriteFailed(s, t);
}

}  // namespace

// The run's blocks go to the hold file in one write; only when all of their
// bytes are down are they marked (all marks in one write) and counted. A run
// stopped before its marks leaves blocks written but not counted, which the
// next run of the packet writes again at the same offsets and counts then.
// The buffers and systems of the message being handled are set aside
// meanwhile, as a failure reported here names the run's transfer.
void FlushBlocks(ReceiverState& s) {
  BlockRun& run = s.blockRun;
  if (!run.active) return;
  run.active = false;
  const MessageBuffers saved = s.buf;
  const int16_t local = s.localSystem, remote = s.remoteSystem;
  const int32_t slot = s.slotPos;
  s.buf = run.buf;
  s.localSystem = run.localSystem;
  s.remoteSystem = run.remoteSystem;
  s.slotPos = run.slotPos;
  Transfer t;
  t.id = run.id;
  t.keySystem = run.keySystem;
  t.name = run.name;
  t.holdFile = run.holdFile;
  t.tracked = true;
  t.found = true;
  t.slotPos = run.slotPos;
  if (LoadMarks(s, t.id, t.keySystem, t.arrivals) != ArrivalsLoad::kLoaded) {
    Failed(s, "Could Not Read The Arrivals Of File '" + t.name + "'",
           ErrorText() + ", block #" + NumText(run.blocks.front()) + " is not counted");
  } else {
    const int16_t h = s.kept.Get(t.holdFile, OpenHold);
    if (h == 0 || !WriteWhole(h, run.offset, run.data.data(), run.bytes)) {
      s.kept.Release(t.holdFile);
      WriteFailed(s, t);
    } else {
      s.streamHash.Wrote(t.id, t.keySystem, run.offset, run.data.data(), run.bytes);
      for (const int16_t b : run.blocks) t.arrivals.Mark(b);
      if (WriteMark(s, t, true, 0)) {
        CountBlocks(s, t);
      } else {
        WriteFailed(s, t);
      }
    }
  }
  s.buf = saved;
  s.localSystem = local;
  s.remoteSystem = remote;
  s.slotPos = slot;
}

void HandleBlock(ReceiverState& s) {
  if (!ContinuesRun(s)) FlushBlocks(s);
  NetFileHeader& n = s.buf.net;
  const int16_t netCase = n.I16(NetFileHeader::kNetCase);
  const int32_t blockLength = n.I32(NetFileHeader::kBlockLength);
  const int32_t skip = netCase == kCaseFirstBlock ? kFirstBlockExtra : 0;
  if (blockLength < skip || blockLength > kMaxBlockLength) {
    // No block of this system has that length; the walk goes on after the
    // message by its framing.
    ReportDamage(s, "Refused Message", "block length" + NumText(blockLength));
    return;
  }
  if (blockLength > s.packet.Left()) {
    s.packet.walkPos = s.packet.Length();
    ReportDamage(s, "Refused Message", "cut short by the end of the packet");
    return;
  }
  const int32_t length = blockLength - skip;
  Transfer t;
  t.id = n.F64(NetFileHeader::kTransferId);
  t.oneBlock = n.I16(NetFileHeader::kBlockCount) == 1;
  switch (s.holdList.Find(t.id, s.remoteSystem, s.buf.entry, t.slotPos)) {
    case HoldList::Look::kFailed:
      Failed(s, "Could Not Read The Hold List", ErrorText() + ", block #" + NumText(n.I16(NetFileHeader::kBlockNumber)) +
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
  t.keySystem = t.found ? HeldFrom(s.buf.entry) : s.remoteSystem;
  s.slotPos = t.slotPos;
  CompletedRecord done;
  int32_t donePos = 0;
  if (!t.found && netCase == kCaseFurtherBlock) {  // no hold record: completed before, or block 1 not yet here
    switch (Remembered(s, t.id, done, donePos)) {
      case CompletedList::Look::kFailed:
        Failed(s, "Could Not Read The List Of Completed Files",
               ErrorText() + ", block #" + NumText(n.I16(NetFileHeader::kBlockNumber)) + " is not counted");
        SkipRest(s, blockLength);
        return;
      case CompletedList::Look::kFound:
        SkipRest(s, blockLength);
        if (!s.stopWalk) {
          t.oneBlock = false;
          TakeUpRemembered(s, t, done, donePos);
        }
        return;
      case CompletedList::Look::kMissing:
        break;
    }
    if (const int16_t other = s.holdList.OtherSender(t.id, s.remoteSystem); other != 0) {
      // Another system's transfer has the transferId: it is not this block's.
      SkipRest(s, blockLength);
      if (s.stopWalk) return;
      FileEntry held;
      int32_t heldPos = 0;
      const std::string name =
          s.holdList.Find(t.id, other, held, heldPos) == HoldList::Look::kFound ? FileNameOf(held) : "";
      ReportDamage(s, BlockWhat(s, name), "the file comes from system @" + NumText(other));
      return;
    }
    t.oneBlock = false;
    KeepEarlyBlock(s, t, length);
    return;
  }
  if (!t.found) {
    if (!s.packet.Read(s.buf.entry.data(), FileEntry::kSize) || !s.packet.Read(s.buf.note.data(), FileNote::kSize)) {
      s.stopWalk = true;
      Failed(s, "Could Not Read The Packet", ErrorText() + ", walk stopped");
      return;
    }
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
      SkipRest(s, length);
      return;
    }
    t.arrivals.Start(t.id, n.I16(NetFileHeader::kBlockCount), false);
    t.tracked = true;  // for the block number check; the start sets the rest
    problem = BlockProblem(s, t, length);
    if (!problem.empty()) {
      ReportDamage(s, BlockWhat(s, t.name), problem);
      SkipRest(s, length);
      return;
    }
    switch (Remembered(s, t.id, done, donePos)) {
      case CompletedList::Look::kFailed:
        Failed(s, "Could Not Read The List Of Completed Files", ErrorText() + ", file '" + t.name + "' is not taken");
        SkipRest(s, length);
        return;
      case CompletedList::Look::kFound:
        SkipRest(s, length);
        if (!s.stopWalk) TakeUpRemembered(s, t, done, donePos);
        return;
      case CompletedList::Look::kMissing:
        break;
    }
    // The transfer is known by the message's transferId from here on, and
    // its count of missing blocks starts from the number of blocks.
    s.buf.entry.SetF64(FileEntry::kTransferId, t.id);
    s.buf.entry.SetI16(FileEntry::kBlocksLeft, n.I16(NetFileHeader::kBlockCount));
    if (t.oneBlock) {
      StartOneBlockFile(s, t, length);
    } else {
      StartTransfer(s, t, length);
    }
    return;
  }
  if (netCase == kCaseFirstBlock && !s.packet.Skip(kFirstBlockExtra)) {  // the hold record's entry stays
    s.stopWalk = true;
    Failed(s, "Could Not Read The Packet", ErrorText() + ", walk stopped");
    return;
  }
  t.name = FileNameOf(s.buf.entry);
  std::string problem = FileNameProblem(t.name);
  if (!problem.empty()) {
    ReportDamage(s, "Refused File '" + Printable(t.name) + "'", problem);
    SkipRest(s, length);
    return;
  }
  switch (LoadMarks(s, t.id, t.keySystem, t.arrivals)) {
    case ArrivalsLoad::kLoaded:
      t.tracked = true;
      break;
    case ArrivalsLoad::kFailed:
      Failed(s, "Could Not Read The Arrivals Of File '" + t.name + "'",
             ErrorText() + ", block #" + NumText(n.I16(NetFileHeader::kBlockNumber)) + " is not counted");
      SkipRest(s, length);
      return;
    default:
      break;  // a hold record of an older run
  }
  t.oneBlock = false;
  t.holdFile = t.tracked ? HoldFileName(s.holdDir, t.name, t.arrivals) : s.holdDir + t.name;
  // Only the system that began a transfer may add to it.
  if (t.tracked && t.arrivals.fromSystem != 0 && t.arrivals.fromSystem != s.remoteSystem) {
    problem = "the file comes from system @" + NumText(t.arrivals.fromSystem);
  } else {
    problem = BlockProblem(s, t, length);
  }
  if (!problem.empty()) {
    ReportDamage(s, BlockWhat(s, t.name), problem);
    SkipRest(s, length);
    return;
  }
  AddBlock(s, t, length);
}

}  // namespace melka
