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

namespace melka {

namespace {

constexpr size_t kMostPending = 256;  // completed files whose receipts wait for one flush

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

void QueueFinish(ReceiverState& s, PendingFinish p) {
  s.pending.push_back(std::move(p));
  if (s.pending.size() >= kMostPending) FlushFinished(s);
}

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
      MakePacketHeader(header, kMsgKindNetFile, kAppNumber, p.systems.remote, 0, p.systems.local, 0,
                       NetFileHeader::kSize);
      MakeNetFileHeader(net, kNetType, kCaseReceipt, p.systems.remote, p.systems.local, 0, 0, 0, 0, p.transferId, 0, 0);
      net.SetF64(NetFileHeader::kMadeAt, p.completedAt);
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
        Report(Fault::kNotSaved, "Could Not Record File '" + name + "' As Done In " + s.packetDir + kCompletedListName +
                                     ": " + ErrorInWords(ErrorWord));
      }
    }
  }
  for (const PendingFinish& p : pending) {
    const std::string name = p.record.Text(CompletedRecord::kFileName, CompletedRecord::kFileNameWidth);
    if (!onDisk) {
      Report(s, Fault::kFailed, p.systems, "Could Not Flush File '" + name + "' To The Disk", "no receipt sent yet");
    } else if (std::find(unsent.begin(), unsent.end(), &p) != unsent.end()) {
      Report(s, Fault::kFailed, p.systems, "Could Not Send The Receipt For File '" + name + "'",
             std::string(kPacketFileName) + " could not be written");
    }
  }
}

}  // namespace melka
