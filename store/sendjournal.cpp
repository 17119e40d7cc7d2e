#include "store/sendjournal.h"

#include <sys/stat.h>

#include <array>

#include "store/dropsend.h"
#include "formats/hostfiles.h"
#include "store/journalfile.h"
#include "formats/netformat.h"
#include "store/repairlists.h"
#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/dospath.h"
#include "toolkit/filelock.h"
#include "toolkit/fileio.h"

namespace melka {

namespace {

std::string JournalName(const std::string& packetDir) { return packetDir + kSendJournalName; }

bool SendJournalThere(const std::string& packetDir) { return JournalThere(JournalName(packetDir)); }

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
  int16_t handle;
  if (const FileStatus opened = OpenExistingFile(name, 2, handle); !opened.ok()) return opened.fileMissing();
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
                      const FileId& packet, int32_t sourcesLength, int32_t answersLength) {
  SendJournal j;
  PutU64(j.data() + SendJournal::kPacketDevice, packet.device);
  PutU64(j.data() + SendJournal::kPacketInode, packet.inode);
  j.SetText(SendJournal::kTag, SendJournal::kTagWidth, kSendJournalTag);
  j.SetI32(SendJournal::kPacketLength, packetLength);
  j.SetI32(SendJournal::kListLength, listLength);
  j.SetF64(SendJournal::kTransferId, transferId);
  j.SetI32(SendJournal::kSourcesLength, sourcesLength);
  j.SetI32(SendJournal::kAnswersLength, answersLength);
  j.SetText(SendJournal::kMoreTag, SendJournal::kTagWidth, kSendJournalMoreTag);
  return WriteJournal(packetDir, kSendJournalName, j.data(), SendJournal::kSize);
}

bool EndSendJournal(const std::string& packetDir) { return RemoveJournal(JournalName(packetDir)); }

bool UndoUnfinishedSendLocked(const std::string& packetDir) {
  // A drop stopped half-way is finished first; it holds the same locks.
  if (!FinishUnfinishedDropLocked(packetDir)) return false;
  SendJournal j;
  JournalState state = ReadJournal(JournalName(packetDir), j.data(), SendJournal::kSize, kSendJournalTag);
  // An older sender's journal is shorter and knows no file.
  if (state == JournalState::kCutShort) {
    j.Clear();
    state = ReadJournal(JournalName(packetDir), j.data(), SendJournal::kOlderSize, kSendJournalTag);
  }
  // One cut short while it was written: the send had appended nothing yet.
  bool whole = false;
  if (!SettleJournal(state, JournalName(packetDir), whole)) return false;
  if (!whole) return true;
  // The packet file first: a send list record is only ever appended after
  // all the blocks of its send. A file the host has taken is not cut: the
  // one named so now holds none of the send.
  if (SameFile(j, packetDir) && !CutBackTo(packetDir + kPacketFileName, j.I32(SendJournal::kPacketLength))) return false;
  if (!CutBackTo(packetDir + kSendListName, j.I32(SendJournal::kListLength))) return false;
  if (j.Text(SendJournal::kMoreTag, SendJournal::kTagWidth) == kSendJournalMoreTag) {
    const int32_t sources = j.I32(SendJournal::kSourcesLength), answers = j.I32(SendJournal::kAnswersLength);
    if (sources >= 0 && !CutBackTo(packetDir + kSourceListName, sources)) return false;
    if (answers >= 0 && !CutBackTo(packetDir + kAnswerListName, answers)) return false;
  }
  return EndSendJournal(packetDir);
}

bool UndoUnfinishedPacketLocked(const std::string& packetDir) {
  if (!SendJournalThere(packetDir)) return true;
  int16_t handle;
  if (const FileStatus opened = OpenExistingNoLink(JournalName(packetDir), 2, handle); !opened.ok()) return opened.missing();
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
  if (!SendJournalThere(packetDir) && !DropJournalThere(packetDir)) return true;
  const FileLock packetLock(packetDir + kPacketFileName);
  return UndoUnfinishedSendLocked(packetDir);
}

bool RecoverUnfinishedSend(const std::string& packetDir) {
  if (!SendJournalThere(packetDir) && !DropJournalThere(packetDir)) return true;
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
