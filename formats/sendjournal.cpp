#include "formats/sendjournal.h"

#include <sys/stat.h>

#include <array>

#include "formats/hostfiles.h"
#include "formats/netformat.h"
#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/dospath.h"
#include "toolkit/filelock.h"
#include "toolkit/fileio.h"

namespace melka {

namespace {

std::string JournalName(const std::string& packetDir) { return packetDir + kSendJournalName; }

bool JournalThere(const std::string& packetDir) {
  struct stat st;
  return ::lstat(HostPath(JournalName(packetDir)).c_str(), &st) == 0;
}

// Whether the journal's "P398.NET" is still the one named so: true also
// when the journal does not know its file (an older sender's).
bool SameFile(const SendJournal& j, const std::string& packetDir) {
  const FileId recorded{GetU64(j.data() + SendJournal::kPacketDevice), GetU64(j.data() + SendJournal::kPacketInode)};
  if (recorded == FileId{}) return true;
  FileId named;
  return NamedFileId(packetDir + kPacketFileName, named) && named == recorded;
}

bool WholeLength(int32_t length) {
  return length == static_cast<int32_t>(SendJournal::kSize) || length == static_cast<int32_t>(SendJournal::kOlderSize);
}

// Cuts the file back to length when it is longer; a missing file has
// nothing to undo.
bool CutBackTo(const std::string& name, int32_t length) {
  ErrorWord = 0;
  const int16_t handle = FOPEN(name, 2);
  if (handle == 0) return ErrorWord == 2;
  const int32_t now = FLENGTH(handle);
  bool ok = ErrorWord == 0;
  if (ok && now > length) {
    FSEEK(handle, length, 0);
    FWRITE(handle, "", 0);
    ok = ErrorWord == 0;
  }
  FCLOSE(handle);
  return ok;
}

}  // namespace

bool BeginSendJournal(const std::string& packetDir, int32_t packetLength, int32_t listLength, double transferId,
                      const FileId& packet) {
  SendJournal j;
  PutU64(j.data() + SendJournal::kPacketDevice, packet.device);
  PutU64(j.data() + SendJournal::kPacketInode, packet.inode);
  j.SetText(SendJournal::kTag, SendJournal::kTagWidth, kSendJournalTag);
  j.SetI32(SendJournal::kPacketLength, packetLength);
  j.SetI32(SendJournal::kListLength, listLength);
  j.SetF64(SendJournal::kTransferId, transferId);
  const int16_t handle = FCREATE(JournalName(packetDir));
  if (handle == 0) return false;
  FWRITE(handle, j.data(), SendJournal::kSize);
  bool ok = ErrorWord == 0 && FSYNC(handle) == 0;
  FCLOSE(handle);
  // The journal's name must be on the disk too before anything it guards.
  ok = ok && SyncDirectory(packetDir);
  if (!ok) EndSendJournal(packetDir);
  return ok;
}

bool EndSendJournal(const std::string& packetDir) {
  int16_t result = 0;
  ERASEF(JournalName(packetDir), result);
  return result == 0 || !JournalThere(packetDir);
}

bool UndoUnfinishedSendLocked(const std::string& packetDir) {
  ErrorWord = 0;
  const int16_t handle = FOPEN(JournalName(packetDir), 0);
  if (handle == 0) return ErrorWord == 2 || ErrorWord == 3;
  SendJournal j;
  const int32_t length = FLENGTH(handle);
  const bool read = WholeLength(length) && ReadExact(handle, j.data(), static_cast<uint16_t>(length));
  FCLOSE(handle);
  if (!WholeLength(length) || (read && j.Text(SendJournal::kTag, SendJournal::kTagWidth) != kSendJournalTag)) {
    // Cut short while it was written: the send had appended nothing yet.
    return EndSendJournal(packetDir);
  }
  if (!read) return false;
  // The packet file first: a send list record is only ever appended after
  // all the blocks of its send. A file the host has taken is not cut: the
  // one named so now holds none of the send.
  if (SameFile(j, packetDir) && !CutBackTo(packetDir + kPacketFileName, j.I32(SendJournal::kPacketLength))) return false;
  if (!CutBackTo(packetDir + kSendListName, j.I32(SendJournal::kListLength))) return false;
  return EndSendJournal(packetDir);
}

bool UndoUnfinishedPacketLocked(const std::string& packetDir) {
  if (!JournalThere(packetDir)) return true;
  ErrorWord = 0;
  const int16_t handle = FOPENNL(JournalName(packetDir), 2);
  if (handle == 0) return ErrorWord == 2 || ErrorWord == 3;
  SendJournal j;
  const int32_t length = FLENGTH(handle);
  const bool whole = WholeLength(length) && ReadAt(handle, 0, j.data(), static_cast<uint16_t>(length)) &&
                     j.Text(SendJournal::kTag, SendJournal::kTagWidth) == kSendJournalTag;
  bool ok = true;
  if (whole && j.I32(SendJournal::kPacketLength) != kNothingToCut) {
    // The blocks go first: a stop before the journal learns of it cuts
    // them again, and nothing else. A file the host has taken is not cut.
    uint8_t nothing[4];
    PutI32(nothing, kNothingToCut);
    ok = (!SameFile(j, packetDir) || CutBackTo(packetDir + kPacketFileName, j.I32(SendJournal::kPacketLength))) &&
         WriteAt(handle, static_cast<int32_t>(SendJournal::kPacketLength), nothing, sizeof nothing) &&
         FSYNC(handle) == 0;
  }
  FCLOSE(handle);
  return ok;  // a journal cut short guards nothing: the send appended nothing yet
}

bool RecoverUnfinishedSendListLocked(const std::string& packetDir) {
  if (!JournalThere(packetDir)) return true;
  const FileLock packetLock(packetDir + kPacketFileName);
  return UndoUnfinishedSendLocked(packetDir);
}

bool RecoverUnfinishedSend(const std::string& packetDir) {
  if (!JournalThere(packetDir)) return true;
  // Send list before packet file, the order of every program.
  const FileLock listLock(packetDir + kSendListName);
  return RecoverUnfinishedSendListLocked(packetDir);
}

void RecoverNetworkSends(const std::string& netDataDir) {
  ErrorWord = 0;
  const int16_t handle = FOPEN(netDataDir + "NETWORKS.DAT", 0);
  if (handle == 0) return;
  const int32_t length = FLENGTH(handle);
  std::array<uint8_t, kNetworkRecordSize> record{};
  for (int32_t at = 0; at + kNetworkRecordSize <= length; at += kNetworkRecordSize) {
    if (!ReadAt(handle, at, record.data(), kNetworkRecordSize)) break;
    const std::string packetDir = NetworkText(record.data() + kNetDataPathOffset, kNetDataPathWidth);
    if (!packetDir.empty()) RecoverUnfinishedSend(packetDir);
  }
  FCLOSE(handle);
}

}  // namespace melka
