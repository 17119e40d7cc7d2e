#include "store/dropsend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "store/handover.h"
#include "store/journalfile.h"
#include "store/transferid.h"
#include "formats/framing.h"
#include "formats/netformat.h"
#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"
#include "toolkit/filelock.h"
#include "toolkit/filemaint.h"
#include "toolkit/fsys.h"
#include "toolkit/doserror.h"

namespace melka {

namespace {

std::string JournalName(const std::string& packetDir) { return packetDir + kDropJournalName; }

// The drop this process finished for a stopped one.
double finishedId = 0;
// Holds one drop only, matched by finishedId; finishing another replaces it. Its found flag also
// tells whether there is one at all.
SendDropped finishedDrop;

FileStatus BeginDropJournal(const std::string& packetDir, double transferId) {
  DropJournal j;
  j.SetText(DropJournal::kTag, DropJournal::kTagWidth, kDropJournalTag);
  j.SetF64(DropJournal::kTransferId, transferId);
  return WriteJournal(packetDir, kDropJournalName, j.data(), DropJournal::kSize, JournalLayout::kSealed);
}

FileStatus EndDropJournal(const std::string& packetDir) { return RemoveJournal(JournalName(packetDir)); }

// Removes the send list's record of the transfer, when it holds one, by a
// rewrite of the list beside it; then the journal, while the rewritten list
// is still open and so still locked. found: the record was there.
FileStatus RemoveRecordAndJournal(const std::string& packetDir, double transferId, bool& found) {
  found = false;
  const std::string name = packetDir + kSendListName;
  int16_t list;
  if (const FileStatus opened = OpenExistingFile(name, 2, list); !opened.ok())
    return opened.fileMissing() ? EndDropJournal(packetDir) : opened;
  int32_t length = 0;
  FileStatus status = LengthOf(list, name, length);
  FileEntry e;
  for (int32_t at = 0; status.ok() && at + static_cast<int32_t>(kSendRecordSize) <= length;
       at += static_cast<int32_t>(kSendRecordSize)) {
    if (!ReadAt(list, at, e.data(), FileEntry::kSize)) status = FileStatus::Failed(FileStep::kRead, name);
    if (!status.ok() || !SameTransferId(e.F64(FileEntry::kTransferId), transferId)) continue;
    int32_t position = at;
    status = CutRecord(list, name, position, static_cast<int16_t>(kSendRecordSize));
    found = status.ok();
    break;
  }
  if (status.ok()) status = EndDropJournal(packetDir);
  FCLOSE(list);
  return status;
}

}  // namespace

bool DropJournalThere(const std::string& packetDir) { return JournalThere(JournalName(packetDir)); }

namespace {

// The host's lock on a file that waits for it, held while the file is
// changed: the host takes the same exclusive lock while it reads the file,
// and removes the file after its read. Waiting() is false for a file the
// host has read and removed (or is about to: it no longer has its name).
class HostLock {
 public:
  explicit HostLock(const std::string& name) {
    FileSys& fs = CurrentFileSys();
    const std::string path = HostPath(name);
    do {
      fd_ = fs.Open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
      if (errno != ENOENT) failed_ = FileStatus::FromErrno(FileStep::kOpen, name, errno);
      return;
    }
    int rc;
    do {
      rc = fs.Lock(fd_, LOCK_EX);
    } while (rc < 0 && errno == EINTR);
    if (rc != 0) {
      failed_ = FileStatus::FromErrno(FileStep::kOpen, name, errno);
      return;
    }
    LockTaken(fd_);
    struct stat held {}, named {};
    if (fs.Stat(fd_, &held) != 0) {
      failed_ = FileStatus::FromErrno(FileStep::kLook, name, errno);
      return;
    }
    if (fs.LinkStat(path.c_str(), &named) != 0) {
      if (errno != ENOENT) failed_ = FileStatus::FromErrno(FileStep::kLook, name, errno);
      return;
    }
    waiting_ = held.st_nlink > 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  }
  ~HostLock() {
    if (fd_ < 0) return;
    LockGone(fd_);
    CurrentFileSys().Close(fd_);  // releases the lock
  }
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

  // What failed in taking the lock; success when it is held or the file is gone.
  const FileStatus& Failed() const { return failed_; }
  bool Waiting() const { return waiting_; }

 private:
  int fd_ = -1;
  FileStatus failed_;
  bool waiting_ = false;
};

// Marks the transfer's blocks in one file that waits for the host, whose
// lock the caller holds; adds to blocks what it found.
FileStatus MarkBlocksIn(const std::string& name, double transferId, BlocksMarked& blocks) {
  int16_t packet;
  if (const FileStatus opened = OpenExistingFile(name, 2, packet); !opened.ok())
    return opened.fileMissing() ? FileStatus() : opened;  // taken by the host meanwhile: nothing waits there
  int32_t length = 0;
  FileStatus status = LengthOf(packet, name, length);
  bool ok = status.ok();
  PacketHeader h;
  NetFileHeader n;
  uint8_t mark[2];
  PutI16(mark, kMsgKindDeleted);
  int64_t at = 0;
  while (ok && at + static_cast<int64_t>(PacketHeader::kSize) <= length) {
    const int32_t here = static_cast<int32_t>(at);
    if (!ReadAt(packet, here, h.data(), PacketHeader::kSize)) {
      status = FileStatus::Failed(FileStep::kRead, name);
      if (status.atEnd()) status = FileStatus();  // the file became shorter (the host took it): nothing more waits
      break;
    }
    const Frame frame = FrameOf(h);
    const int64_t list = frame.ListBytes();
    const int32_t body = frame.bodyLength;
    const int64_t next = at + frame.Length();
    // A message that runs past the end stops the walk: nothing behind it
    // can be told apart.
    if (!frame.Framed() || next > length) break;
    const int16_t kind = h.I16(PacketHeader::kMsgKind);
    if ((kind == kMsgKindNetFile || kind == kMsgKindDeleted) && h.I16(PacketHeader::kAppNumber) == kAppNumber &&
        body >= static_cast<int32_t>(NetFileHeader::kSize)) {
      if (!ReadAt(packet, static_cast<int32_t>(at + static_cast<int64_t>(PacketHeader::kSize) + list), n.data(),
                  NetFileHeader::kSize)) {
        status = FileStatus::Failed(FileStep::kRead, name);
        if (status.atEnd()) status = FileStatus();
        break;
      }
      const int16_t netCase = n.I16(NetFileHeader::kNetCase);
      if (n.I16(NetFileHeader::kNetType) == kNetType && (netCase == kCaseFirstBlock || netCase == kCaseFurtherBlock) &&
          SameTransferId(n.F64(NetFileHeader::kTransferId), transferId)) {
        blocks.blockCount = n.I16(NetFileHeader::kBlockCount);
        if (kind == kMsgKindNetFile) {
          ok = WriteAt(packet, here + static_cast<int32_t>(PacketHeader::kMsgKind), mark, sizeof mark);
          if (!ok) status = FileStatus::Failed(FileStep::kWrite, name);
          if (ok) ++blocks.marked;
        }
        if (ok) ++blocks.standing;
      }
    }
    at = next;
  }
  if (status.ok() && blocks.marked > 0) status = ForceFile(packet, name);
  FCLOSE(packet);
  return status;
}

}  // namespace

FileStatus MarkBlocksDeleted(const std::string& directory, double transferId, BlocksMarked& blocks) {
  blocks = BlocksMarked{};
  bool readable = true;
  for (const std::string& name : WaitingFiles(directory, &readable)) {
    const HostLock lock(name);
    if (!lock.Failed().ok()) return lock.Failed();
    if (!lock.Waiting()) continue;
    if (const FileStatus marked = MarkBlocksIn(name, transferId, blocks); !marked.ok()) return marked;
  }
  if (!readable) return FileStatus(FileStep::kLook, directory, kWriteFault);
  return FileStatus();
}

FileStatus DropSendLocked(const std::string& packetDir, double transferId, SendDropped& dropped) {
  dropped = SendDropped{};
  // The send list holds the record? Nothing is written when it does not.
  {
    const std::string name = packetDir + kSendListName;
    int16_t list;
    if (const FileStatus opened = OpenExistingFile(name, 0, list); !opened.ok())
      return opened.fileMissing() ? FileStatus() : opened;
    int32_t length = 0;
    FileStatus status = LengthOf(list, name, length);
    FileEntry e;
    for (int32_t at = 0; status.ok() && !dropped.found && at + static_cast<int32_t>(kSendRecordSize) <= length;
         at += static_cast<int32_t>(kSendRecordSize)) {
      if (!ReadAt(list, at, e.data(), FileEntry::kSize)) status = FileStatus::Failed(FileStep::kRead, name);
      if (status.ok() && SameTransferId(e.F64(FileEntry::kTransferId), transferId)) {
        dropped.found = true;
        const int32_t size = e.I32(FileEntry::kFileSize);
        dropped.blockCount = size >= 0 ? size / kBlockData + 1 : 0;
      }
    }
    FCLOSE(list);
    if (!status.ok() || !dropped.found) return status;
  }
  if (FileStatus begun = BeginDropJournal(packetDir, transferId); !begun.ok()) return begun;
  BlocksMarked blocks;
  if (FileStatus marked = MarkBlocksDeleted(packetDir, transferId, blocks); !marked.ok()) return marked;
  dropped.takenBack = blocks.standing;
  bool found = false;
  return RemoveRecordAndJournal(packetDir, transferId, found);
}

bool DropFinishedBefore(double transferId, SendDropped& dropped) {
  if (!finishedDrop.found || !SameTransferId(finishedId, transferId)) return false;
  dropped = finishedDrop;
  return true;
}

FileStatus FinishUnfinishedDropLocked(const std::string& packetDir) {
  if (!DropJournalThere(packetDir)) return FileStatus();
  DropJournal j;
  // One cut short while it was written: nothing was marked yet.
  bool whole = false;
  if (FileStatus settled = SettleJournal(ReadJournal(JournalName(packetDir), j.data(), DropJournal::kSize,
                                                     kDropJournalTag),
                                         JournalName(packetDir), whole);
      !settled.ok() || !whole)
    return settled;
  const double transferId = j.F64(DropJournal::kTransferId);
  BlocksMarked blocks;
  bool found = false;
  if (FileStatus marked = MarkBlocksDeleted(packetDir, transferId, blocks); !marked.ok()) return marked;
  if (FileStatus removed = RemoveRecordAndJournal(packetDir, transferId, found); !removed.ok()) return removed;
  finishedId = transferId;
  finishedDrop.found = true;
  finishedDrop.takenBack = blocks.standing;
  finishedDrop.blockCount = blocks.blockCount > 0 ? blocks.blockCount : blocks.standing;
  return FileStatus();
}

}  // namespace melka
