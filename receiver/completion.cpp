#include "receiver/completion.h"

#include <algorithm>
#include <string>

#include "store/arrivals.h"
#include "store/completed.h"
#include "formats/configrecord.h"
#include "formats/filehash.h"
#include "receiver/filenames.h"
#include "receiver/finishbatch.h"
#include "receiver/melka.h"
#include "receiver/receiverstate.h"
#include "receiver/transfer.h"
#include "receiver/report.h"
#include "toolkit/bytes.h"
#include "toolkit/checkedio.h"
#include "toolkit/clock.h"
#include "toolkit/dirs.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/filemaint.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"
#include "toolkit/strings.h"
#include "toolkit/written.h"

namespace melka {

namespace {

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
void DropHeld(ReceiverState& s, const Systems& sys, const Transfer& t) {
  if (t.found && !s.holdList.Remove(t.slotPos)) {
    // The arrivals stay with the record, so that the next run finds the
    // transfer complete and removes both.
    Report(s, Fault::kFailed, sys, "Could Not Remove File '" + t.name + "' From The Hold List",
           s.holdList.Failure().Words());
    return;
  }
  // What a removal leaves behind when its rewrite or unlink fails is the
  // next run's: this one ends asking to be run again, and the walk is taken
  // up from before the message, whose transfer, remembered as completed,
  // has its arrivals removed and the list rewritten then.
  if (t.found && s.holdList.RewriteFailed())
    Report(Fault::kRunFailed, "Could Not Rewrite The Hold List " + s.packetDir + kHoldListName + ": " +
                                  s.holdList.Failure().Words() + " (the next run does)");
  if (t.tracked) {
    Forget(s, t);
    const std::string arrivals = ArrivalsFileName(s.holdDir, t.id, t.keySystem);
    // The arrivals go only after the hold record's removal is on the disk:
    // a record left without them would be taken for one of an older run.
    if (!ForceWritten()) {
      Report(Fault::kRunFailed, "Could Not Remove " + arrivals + ": " + ErrnoInWords(errno) + " (the next run does)");
      return;
    }
    int16_t result = 0;
    ERASEF(arrivals, result);
    if (result != 0 && result != kFileNotFound && NameExists(arrivals))
      Report(Fault::kRunFailed, "Could Not Remove " + arrivals + ": " + ErrorInWords(result) + " (the next run does)");
  }
}

// The receipt of a completion, to go out with the next flush.
PendingFinish ReceiptOf(const ReceiverState& s, const Systems& sys, const Transfer& t, const CompletedRecord& r) {
  PendingFinish p;
  p.systems = sys;
  p.transferId = t.id;
  p.completedAt = r.F64(CompletedRecord::kCompletedAt);
  p.where = PlaceOf(s, r);
  p.directory = DirectoryOf(p.where);
  p.record = r;
  // From a system whose key is known, every block of a transfer begun since
  // the key was recorded was checked against it.
  if (const PublicKey* key = s.signer.peers().Known(sys.remote);
      key != nullptr && t.id >= s.signer.peers().KnownSince(sys.remote))
    p.signedBy = Fingerprint(*key);
  return p;
}

// Marks the completion recorded at position as this run's to send, so that
// the run sends its receipt once; false (reported) when it could not.
bool TakeReceipt(ReceiverState& s, const Systems& sys, const Transfer& t, CompletedRecord& r, int32_t position) {
  s.run.Mark(r);
  const FileStatus rewritten = s.completed.Rewrite(position, r);
  if (rewritten.ok()) return true;
  Report(s, Fault::kFailed, sys, "Could Not Record The Completion Of File '" + t.name + "'",
         rewritten.Words() + ", no receipt sent");
  return false;
}

// A transfer completed before comes again: its receipt goes once more (once
// per run) with the original moment of completion; nothing else is written.
void Repeat(ReceiverState& s, const Systems& sys, const Transfer& t, CompletedRecord& r, int32_t position) {
  if (s.run.Sent(r) || !TakeReceipt(s, sys, t, r, position)) return;
  const double at = r.F64(CompletedRecord::kCompletedAt);
  const std::string where = PlaceOf(s, r);
  LogLine("Repeated File '" + PrintableText(r.Text(CompletedRecord::kFileName, CompletedRecord::kFileNameWidth)) +
          "' From System @" + NumText(sys.remote) + ": completed on " + DateText(at) + " as " + where +
          ", receipt sent again");
  QueueFinish(s, ReceiptOf(s, sys, t, r));
}

// A hold file moves to its destination: by a rename where it can (it never
// replaces a file that appeared under the name meanwhile, and spares a large
// file its copy), else by MOVEFILE's copy, after which the hold file goes.
FileStatus MoveFinished(const std::string& holdFile, const std::string& destination) {
  int16_t renamed = 0;
  RENAMEF(holdFile, destination, renamed);
  if (renamed == 0) return FileStatus();
  if (FileStatus moved = MoveFileTo(holdFile, destination); !moved.ok()) return moved;
  DELFILE(holdFile);
  return FileStatus();
}

// Puts the hold file at the place the record names; when a file that is
// not it has taken that name meanwhile, at a free name, recorded first.
// False (reported; the run ends asking for the packet again) when it stays
// in the hold directory: the completion stays open with its hold record, so
// that a run of the same packet moves it and only then sends the receipt.
bool PutInPlace(ReceiverState& s, const Systems& sys, const Transfer& t, CompletedRecord& r, int32_t position) {
  const std::string destDir = DestinationDir();
  // The file's data, and the record that names it as completed, are on the
  // disk before its name in the upload directory can be.
  if (!ForceWritten()) {
    const int error = errno;
    Report(s, Fault::kFailed, sys, "Could Not Flush File '" + t.name + "' To The Disk",
           ErrnoInWords(error) + ", it stays in " + t.holdFile + " until the packet is run again");
    return false;
  }
  FileStatus moved = MoveFinished(t.holdFile, PlaceOf(s, r));
  if (!moved.ok() && NameExists(PlaceOf(s, r))) {
    const std::string stored = s.freeNames.Find(destDir, t.name);
    if (!stored.empty()) {
      r.SetText(CompletedRecord::kStoredName, CompletedRecord::kStoredNameWidth, stored);
      moved = s.completed.Rewrite(position, r);
      if (moved.ok()) moved = MoveFinished(t.holdFile, PlaceOf(s, r));
    }
  }
  if (!moved.ok()) {
    Report(s, Fault::kFailed, sys, "Could Not Move File '" + t.name + "' To " + destDir,
           moved.Words() + ", it stays in " + t.holdFile + " until the packet is run again");
    return false;
  }
  const FileEntry& e = t.entry;
  SetFileDateTime(PlaceOf(s, r), e.I32(FileEntry::kFileDate), e.F32(FileEntry::kFileTime));
  return true;
}

// The completion recorded in r (at position) is carried through: the move
// if it has not happened, the transfer's hold-side records, and the receipt
// and letter notice queued for the next flush. The letter names the place
// where the file is for good: its destination, or the hold directory only
// for a file that no free name could take there.
void FinishFile(ReceiverState& s, const Systems& sys, const Transfer& t, CompletedRecord& r, int32_t position,
                bool holdFileThere = false) {
  if (r.I16(CompletedRecord::kPlace) == CompletedRecord::kInDestination && !t.holdFile.empty() &&
      (holdFileThere || NameExists(t.holdFile))) {
    Forget(s, t);
    if (!PutInPlace(s, sys, t, r, position)) return;
    // The hold record goes only once the file's new name is on the disk:
    // a next run finds the file by one or the other.
    if (!ForceWritten()) {
      const int error = errno;
      Report(s, Fault::kFailed, sys, "Could Not Flush File '" + t.name + "' To The Disk",
             ErrnoInWords(error) + ", no receipt sent yet");
      return;
    }
  }
  DropHeld(s, sys, t);
  PendingFinish p = ReceiptOf(s, sys, t, r);
  p.letter = "TRAVO 'MELKA' Systems";
  p.letter += '\0';
  p.letter += "MELKA System @" + NumText(sys.remote) + "\r\n" + DateText(p.completedAt) + "\r\n" + "File '" +
              PrintableText(p.where) + "' Received OK!!!";
  p.position = position;
  p.takenUp = !holdFileThere;
  QueueFinish(s, std::move(p));
}

// A complete file whose hash does not match stays in the hold directory
// under a name that says so; no receipt goes, so the send stays open.
void KeepDamaged(ReceiverState& s, const Systems& sys, const Transfer& t) {
  Forget(s, t);
  std::string kept = t.holdFile;
  const std::string damaged = s.freeNames.Find(s.holdDir, t.name + ".BAD");
  if (!damaged.empty()) {
    int16_t renamed = 0;
    RENAMEF(t.holdFile, s.holdDir + damaged, renamed);
    if (renamed == 0) kept = s.holdDir + damaged;
  }
  DropHeld(s, sys, t);
  Report(s, Fault::kRefused, sys, "Damaged File '" + t.name + "'",
         "its hash does not match, kept as " + kept + ", no receipt sent");
}

enum class HashCheck { kMatches, kDamaged, kNotRead };

// The complete file against the hash its first block carried (none to
// check: kMatches): a one-block file's bytes in data, else the hash fed as
// the hold file was written in order, else the hold file read back (why
// says what failed for kNotRead).
HashCheck CheckHash(ReceiverState& s, const Transfer& t, const uint8_t* data, int32_t length, uint64_t& hash,
                    FileStatus& why) {
  const FileEntry& e = t.entry;
  if (!HasFileHash(e)) return HashCheck::kMatches;
  if (data != nullptr) {
    FileHasher hasher;
    hasher.Add(data, static_cast<size_t>(length));
    hash = hasher.Digest();
  } else if (!s.streamHash.Whole(t.id, t.keySystem, e.I32(FileEntry::kFileSize), hash)) {
    Forget(s, t);
    why = HashFile(t.holdFile, hash);
    if (!why.ok()) return HashCheck::kNotRead;
  }
  return hash == FileHashOf(e) ? HashCheck::kMatches : HashCheck::kDamaged;
}

// The completed list's record of a file that begins to complete, marked as
// this run's; its place is set by the caller.
CompletedRecord CompletingRecord(const ReceiverState& s, const Systems& sys, const Transfer& t, uint64_t hash) {
  const FileEntry& e = t.entry;
  CompletedRecord r;
  r.Clear();
  r.SetF64(CompletedRecord::kTransferId, t.id);
  r.SetI16(CompletedRecord::kFromSystem, sys.remote);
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
  return r;
}

}  // namespace

CompletedList::Look Remembered(ReceiverState& s, double id, int16_t from, CompletedRecord& r, int32_t& position) {
  if (!s.completedTried) {
    s.completedTried = true;
    s.completed.Open(s.packetDir, NowDateTime());
  }
  return s.completed.Find(id, from, r, position);
}

void CompleteFile(ReceiverState& s, const Systems& sys, Transfer& t, const uint8_t* data, int32_t length) {
  FileEntry& e = t.entry;
  CompletedRecord r;
  int32_t position = 0;
  switch (Remembered(s, t.id, sys.remote, r, position)) {
    case CompletedList::Look::kFailed:
      Report(s, Fault::kFailed, sys, "Could Not Read The List Of Completed Files",
             s.completed.Failure().Words() + ", file '" + t.name + "' is not completed");
      return;
    case CompletedList::Look::kFound:
      if (r.I16(CompletedRecord::kState) == CompletedRecord::kDone) {
        DropHeld(s, sys, t);
        Repeat(s, sys, t, r, position);
      } else if (!s.run.Sent(r) && TakeReceipt(s, sys, t, r, position)) {
        FinishFile(s, sys, t, r, position);
      }
      return;
    case CompletedList::Look::kMissing:
      break;
  }
  if (data == nullptr && !NameExists(t.holdFile)) {  // kept as damaged, or taken away, by a run that stopped
    DropHeld(s, sys, t);
    Report(s, Fault::kRefused, sys, "Dropped File '" + t.name + "'", "its hold file " + t.holdFile + " is gone");
    return;
  }
  uint64_t hash = 0;
  FileStatus why;
  switch (CheckHash(s, t, data, length, hash, why)) {
    case HashCheck::kNotRead:
      Report(s, Fault::kFailed, sys, "Could Not Read File '" + t.name + "' In " + t.holdFile,
             why.Words() + ", it is not completed");
      return;
    case HashCheck::kDamaged:
      KeepDamaged(s, sys, t);
      return;
    case HashCheck::kMatches:
      break;
  }
  // Its data go to the disk with the flush before its receipt.
  Forget(s, t);
  const std::string destDir = DestinationDir();
  const std::string asked = AskedDirectory(s, e.I16(FileEntry::kTargetDir));
  if (!asked.empty()) {
    LogLine("File '" + t.name + "' From System @" + NumText(sys.remote) + " Asked For " + PrintableText(asked) +
            " (targetDir " + std::to_string(e.I16(FileEntry::kTargetDir)) + "), Put In " + destDir + " Instead");
  }
  r = CompletingRecord(s, sys, t, hash);
  if (!DirectoryThere(s, destDir)) {
    // Nothing is recorded yet: a run of the same packet completes it afresh.
    Report(s, Fault::kFailed, sys, "Could Not Move File '" + t.name + "' To " + destDir,
           "could not make the directory, it stays in " + t.holdFile + " until the packet is run again");
    return;
  }
  const std::string stored = s.freeNames.Find(destDir, t.name);
  if (stored.empty())
    Report(s, Fault::kFailed, sys, "Kept File '" + t.name + "' In " + t.holdFile, "no free name in " + destDir);
  r.SetI16(CompletedRecord::kPlace, stored.empty() ? CompletedRecord::kInHoldDir : CompletedRecord::kInDestination);
  r.SetText(CompletedRecord::kStoredName, CompletedRecord::kStoredNameWidth,
            stored.empty() ? t.holdFile.substr(s.holdDir.size()) : stored);
  // The record says the file is whole: its bytes are on the disk first.
  if (!ForceWritten()) {
    const int error = errno;
    Report(s, Fault::kFailed, sys, "Could Not Flush File '" + t.name + "' To The Disk",
           ErrnoInWords(error) + ", it is not completed");
    return;
  }
  if (const FileStatus appended = s.completed.Append(r, position); !appended.ok()) {
    Report(s, Fault::kFailed, sys, "Could Not Record The Completion Of File '" + t.name + "'",
           appended.Words() + ", it is not completed");
    return;
  }
  FinishFile(s, sys, t, r, position, true);
}

void TakeUpRemembered(ReceiverState& s, const Systems& sys, Transfer& t, CompletedRecord& r, int32_t position) {
  if (s.run.Sent(r)) return;  // its receipt is out or on its way in this run
  if (!t.oneBlock) {
    // Left by a run stopped between the removal of the hold record and of
    // the arrivals; by a run of before the sender named the files, under
    // the transferId alone, when it is this system's.
    Forget(s, t);  // of this system's naming: no hold file yet
    DELFILE(ArrivalsFileName(s.holdDir, t.id, sys.remote));
    Arrivals older;
    FileEntry heldEntry;
    int32_t heldPos = 0;
    if (LoadArrivals(s.holdDir, t.id, 0, older) == ArrivalsLoad::kLoaded && older.fromSystem == sys.remote &&
        s.holdList.FindTransfer(t.id, 0, heldEntry, heldPos) == HoldList::Look::kMissing) {
      s.transfers.Forget("", ArrivalsFileName(s.holdDir, t.id, 0));
      DELFILE(ArrivalsFileName(s.holdDir, t.id, 0));
    }
  }
  if (t.name.empty()) t.name = r.Text(CompletedRecord::kFileName, CompletedRecord::kFileNameWidth);
  if (r.I16(CompletedRecord::kState) == CompletedRecord::kDone) {
    Repeat(s, sys, t, r, position);
  } else {
    if (!TakeReceipt(s, sys, t, r, position)) return;
    // Only a file of one block is still in the hold directory without a
    // hold record; the hold file of a larger one has been moved.
    // (named by its transferId alone when a run of before left it).
    t.holdFile = t.oneBlock ? DistinctHoldFileName(s.holdDir, t.id, sys.remote) : "";
    if (t.oneBlock && !NameExists(t.holdFile) && NameExists(DistinctHoldFileName(s.holdDir, t.id, 0))) {
      t.holdFile = DistinctHoldFileName(s.holdDir, t.id, 0);
    }
    FinishFile(s, sys, t, r, position);
  }
}

}  // namespace melka
