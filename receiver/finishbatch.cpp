#include "receiver/finishbatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "store/arrivals.h"
#include "store/completed.h"
#include "store/outbox.h"
#include "formats/netformat.h"
#include "receiver/receiverstate.h"
#include "receiver/transfer.h"
#include "receiver/report.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/fsys.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"
#include "toolkit/screen.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

constexpr size_t kMostPending = 256;
constexpr int16_t kReceivedRow = 11;  // the screen's line of the last file received  // completed files whose receipts wait for one batch of flushes

// Opens a finished file or a directory afresh for its flush, through the
// file-system seam; -1 (errno set) when it cannot be.
int OpenToFlush(const std::string& dosName, bool directory) {
  FileSys& fs = CurrentFileSys();
  const std::string path = dosName.empty() ? "." : HostPath(dosName);
  int fd;
  do {
    fd = fs.Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (directory ? O_DIRECTORY : 0), 0);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Waits for a file's data (fdatasync) or a directory's entries (fsync) to be
// on the disk and closes it; true when they are. A descriptor opened afresh
// reports a write-back error of its file that no one has seen yet, also one
// of an earlier write, and the flush waits for this file only, never for
// other programs' writes to the file system.
bool Flushed(int fd, bool directory) {
  if (fd < 0) return false;
  FileSys& fs = CurrentFileSys();
  int rc;
  do {
    rc = directory ? fs.Sync(fd) : fs.DataSync(fd);
  } while (rc < 0 && errno == EINTR);
  fs.Close(fd);
  return rc == 0;
}

// A list beside the packet forced to the disk; one that is not there has
// nothing to flush.
bool ListFlushed(const std::string& dosName) {
  const int fd = OpenToFlush(dosName, false);
  return fd < 0 ? errno == ENOENT : Flushed(fd, false);
}

// The finished files of a batch on the disk, each with its name: every
// file's data (the write-back of all of them started first, so that they
// go down together), then the directories whose entries changed (the
// files', the hold directory, the packet directory), then the lists there
// that record them (completed and hold list). onDisk[i] tells whether the
// i-th file's receipt may go.
std::vector<bool> SyncFinished(const ReceiverState& s, const std::vector<PendingFinish>& pending) {
  FileSys& fs = CurrentFileSys();
  std::vector<bool> onDisk(pending.size());
  std::vector<int> fds(pending.size(), -1);
  for (size_t i = 0; i < pending.size(); ++i) {
    fds[i] = OpenToFlush(pending[i].where, false);
    // A file of an earlier run whose receipt goes again may have been taken
    // away since: it was flushed before its first receipt was due.
    if (fds[i] < 0) onDisk[i] = pending[i].position < 0 && errno == ENOENT;
    else fs.StartWriteBack(fds[i]);  // a hint: the flush below says whether the data are down
  }
  std::vector<std::pair<std::string, bool>> directories;  // each once, and whether it is on the disk
  for (size_t i = 0; i < pending.size(); ++i) {
    if (fds[i] >= 0) onDisk[i] = Flushed(fds[i], false);
    const auto known = std::find_if(directories.begin(), directories.end(),
                                    [&](const auto& d) { return d.first == pending[i].directory; });
    if (known == directories.end()) directories.emplace_back(pending[i].directory, false);
  }
  for (const std::string& d : {s.holdDir, s.packetDir}) {
    if (std::none_of(directories.begin(), directories.end(), [&](const auto& e) { return e.first == d; }))
      directories.emplace_back(d, false);
  }
  for (auto& d : directories) d.second = Flushed(OpenToFlush(d.first, true), true);
  const bool lists = ListFlushed(s.packetDir + kCompletedListName) && ListFlushed(s.packetDir + kHoldListName) &&
                     std::all_of(directories.begin(), directories.end(), [&](const auto& d) {
                       return d.second || (d.first != s.holdDir && d.first != s.packetDir);
                     });
  for (size_t i = 0; i < pending.size(); ++i) {
    const auto own = std::find_if(directories.begin(), directories.end(),
                                  [&](const auto& d) { return d.first == pending[i].directory; });
    onDisk[i] = onDisk[i] && own->second && lists;
  }
  return onDisk;
}

// The line that says where a received file went.
std::string ReceivedEvent(const PendingFinish& p) {
  const std::string name = p.record.Text(CompletedRecord::kFileName, CompletedRecord::kFileNameWidth);
  return "Received File '" + name + "' From System @" + NumText(p.systems.remote) + " As " + p.where +
         " (transfer " + TransferKey(p.transferId, p.systems.remote) + ", receipt sent" +
         (p.signedBy.empty() ? "" : ", signed by known key " + p.signedBy) + ")";
}

}  // namespace

void QueueFinish(ReceiverState& s, PendingFinish p) {
  s.pending.push_back(std::move(p));
  if (s.pending.size() >= kMostPending) FlushFinished(s);
}

void FlushFinished(ReceiverState& s) {
  if (s.pending.empty()) return;
  std::vector<PendingFinish> pending;
  pending.swap(s.pending);  // a report below posts, and comes back here
  const std::vector<bool> onDisk = SyncFinished(s, pending);
  // The files whose receipts could not go, reported once the outbox is
  // closed again (a report posts a notice of its own).
  std::vector<const PendingFinish*> unsent;
  if (std::find(onDisk.begin(), onDisk.end(), true) != onDisk.end()) {
    // One batch for the host: each file's receipt with its letter notice,
    // all of them or none.
    std::string bytes;
    for (size_t i = 0; i < pending.size(); ++i) {
      if (!onDisk[i]) continue;  // its receipt waits for a run that has it on the disk
      const PendingFinish& p = pending[i];
      PacketHeader header;
      NetFileHeader net;
      MakePacketHeader(header, NetFilePacket(p.systems.remote, p.systems.local, NetFileHeader::kSize));
      MakeNetFileHeaderAt(net,
                          {.netType = kNetType,
                           .netCase = kCaseReceipt,
                           .toSystem = p.systems.remote,
                           .fromSystem = p.systems.local,
                           .transferId = p.transferId},
                          /*madeAt=*/p.completedAt);
      if (p.record.Text(CompletedRecord::kFileHashTag, FileEntry::kFileHashTagWidth) == kFileHashTag) {
        std::copy_n(p.record.data() + CompletedRecord::kFileHash, 8, net.data() + NetFileHeader::kReceiptHash);
        net.SetText(NetFileHeader::kReceiptHashTag, FileEntry::kFileHashTagWidth, kFileHashTag);
      }
      bytes += NetMessageBytes(header, net);
      if (p.position >= 0) bytes += NoticeBytes(header, kMsgKindLetterNotice, p.systems.local, p.systems.remote, p.letter);
    }
    // Each file's record says done before the batch that answers for it is
    // sealed (the seal forces it first): a run stopped after the seal finds
    // it done and posts no second letter. When the batch cannot be made,
    // the records are put back.
    std::vector<int16_t> before(pending.size(), 0);
    std::vector<bool> recorded(pending.size(), false);
    for (size_t i = 0; i < pending.size(); ++i) {
      PendingFinish& p = pending[i];
      if (!onDisk[i] || p.position < 0) continue;
      // Logged before the record says done: once in the log, also after a
      // run that stopped between its line and the record, or after the seal.
      const std::string event = ReceivedEvent(p);
      if (!p.takenUp || !RunLogHolds(s.packetDir, event)) LogLine(event);
      before[i] = p.record.I16(CompletedRecord::kState);
      p.record.SetI16(CompletedRecord::kState, CompletedRecord::kDone);
      const FileStatus rewritten = s.completed.Rewrite(p.position, p.record);
      recorded[i] = rewritten.ok();
      if (!recorded[i]) {
        // The next run of the packet sends the receipt and the notice again.
        Report(Fault::kNotSaved, "Could Not Record File '" +
                                     p.record.Text(CompletedRecord::kFileName, CompletedRecord::kFileNameWidth) +
                                     "' As Done In " + s.packetDir + kCompletedListName + ": " +
                                     rewritten.Words());
      }
    }
    const bool posted = PostMessages(s.packetDir, bytes).ok();
    for (size_t i = 0; i < pending.size(); ++i) {
      if (!onDisk[i]) continue;
      PendingFinish& p = pending[i];
      if (!posted) {
        if (recorded[i]) {
          p.record.SetI16(CompletedRecord::kState, before[i]);
          s.completed.Rewrite(p.position, p.record);
        }
        unsent.push_back(&p);
        continue;
      }
      if (p.position < 0) continue;  // a repeat: the receipt alone
      // Said where the file went, on the screen (a plain line without a
      // terminal) as in the log.
      PRINTEOL(FitRow(PrintableText(ReceivedEvent(p)), 1), kReceivedRow, 1, ColourTable[10]);
    }
  }
  for (size_t i = 0; i < pending.size(); ++i) {
    const PendingFinish& p = pending[i];
    const std::string name = p.record.Text(CompletedRecord::kFileName, CompletedRecord::kFileNameWidth);
    if (!onDisk[i]) {
      Report(s, Fault::kFailed, p.systems, "Could Not Flush File '" + name + "' To The Disk", "no receipt sent yet");
    } else if (std::find(unsent.begin(), unsent.end(), &p) != unsent.end()) {
      Report(s, Fault::kFailed, p.systems, "Could Not Send The Receipt For File '" + name + "'",
             std::string(kPacketFileName) + " could not be written");
    }
  }
}

}  // namespace melka
