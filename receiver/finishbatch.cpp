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
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/fsys.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"

namespace melka {

namespace {

constexpr size_t kMostPending = 256;  // completed files whose receipts wait for one batch of flushes

// Forces one file (fdatasync) or directory (fsync) to the disk through the
// file-system seam: opened afresh and flushed on its own, which waits for its own pages only
// (never for other programs' writes to the file system) and reports a
// write-back error of the file that no one has seen yet, also one of an
// earlier write. A file that is not there is true with mayBeGone.
bool SyncOne(const std::string& dosName, bool directory, bool mayBeGone) {
  FileSys& fs = CurrentFileSys();
  const std::string path = dosName.empty() ? "." : HostPath(dosName);
  int fd;
  do {
    fd = fs.Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (directory ? O_DIRECTORY : 0), 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return mayBeGone && errno == ENOENT;
  int rc;
  do {
    rc = directory ? fs.Sync(fd) : fs.DataSync(fd);
  } while (rc < 0 && errno == EINTR);
  fs.Close(fd);
  return rc == 0;
}

// The finished files of a batch on the disk, each with its name: every
// file's data, then the directories whose entries changed (the files', the
// hold directory, the packet directory), then the lists there that record
// them (completed and hold list). onDisk[i] tells whether the i-th file's
// receipt may go.
std::vector<bool> SyncFinished(const ReceiverState& s, const std::vector<PendingFinish>& pending) {
  std::vector<bool> onDisk(pending.size());
  std::vector<std::pair<std::string, bool>> directories;  // each once, and whether it is on the disk
  for (size_t i = 0; i < pending.size(); ++i) {
    // A file of an earlier run whose receipt goes again may have been taken
    // away since: it was flushed before its first receipt was due.
    onDisk[i] = SyncOne(pending[i].where, false, pending[i].position < 0);
    const auto known = std::find_if(directories.begin(), directories.end(),
                                    [&](const auto& d) { return d.first == pending[i].directory; });
    if (known == directories.end()) directories.emplace_back(pending[i].directory, false);
  }
  for (const std::string& d : {s.holdDir, s.packetDir}) {
    if (std::none_of(directories.begin(), directories.end(), [&](const auto& e) { return e.first == d; }))
      directories.emplace_back(d, false);
  }
  for (auto& d : directories) d.second = SyncOne(d.first, true, false);
  const bool lists = SyncOne(s.packetDir + kCompletedListName, false, true) &&
                     SyncOne(s.packetDir + kHoldListName, false, true) &&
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
    // "P398.NET" open and locked once for the batch; a file's receipt and
    // its letter notice go in one write, both or neither.
    Outbox outbox(s.packetDir);
    for (size_t i = 0; i < pending.size(); ++i) {
      if (!onDisk[i]) continue;  // its receipt waits for a run that has it on the disk
      PendingFinish& p = pending[i];
      const std::string name = p.record.Text(CompletedRecord::kFileName, CompletedRecord::kFileNameWidth);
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
      std::string bytes = NetMessageBytes(header, net);
      if (p.position >= 0) bytes += NoticeBytes(header, kMsgKindLetterNotice, p.systems.local, p.systems.remote, p.letter);
      if (!outbox.Append(bytes)) {
        unsent.push_back(&p);
        continue;
      }
      if (p.position < 0) continue;  // a repeat: the receipt alone
      LogLine("Received File '" + name + "' From System @" + NumText(p.systems.remote) + " As " + p.where +
              " (transfer " + TransferKey(p.transferId, p.systems.remote) + ", receipt sent)");
      p.record.SetI16(CompletedRecord::kState, CompletedRecord::kDone);
      if (!s.completed.Rewrite(p.position, p.record)) {
        // The next run of the packet sends the receipt and the notice again.
        LogLine("Could Not Record File '" + name + "' As Done In " + s.packetDir + kCompletedListName + ": " +
                ErrorInWords(ErrorWord));
        NoteOutcome(kExitRetry);
      }
    }
  }
  for (size_t i = 0; i < pending.size(); ++i) {
    const PendingFinish& p = pending[i];
    const std::string name = p.record.Text(CompletedRecord::kFileName, CompletedRecord::kFileNameWidth);
    if (!onDisk[i]) {
      Failed(s, p.systems, "Could Not Flush File '" + name + "' To The Disk", "no receipt sent yet");
    } else if (std::find(unsent.begin(), unsent.end(), &p) != unsent.end()) {
      Failed(s, p.systems, "Could Not Send The Receipt For File '" + name + "'", std::string(kPacketFileName) + " could not be written");
    }
  }
}

}  // namespace melka
