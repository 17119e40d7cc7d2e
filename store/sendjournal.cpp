#include "store/sendjournal.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "store/dropsend.h"
#include "formats/hostfiles.h"
#include "store/journalfile.h"
#include "formats/netformat.h"
#include "store/repairlists.h"
#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/filelock.h"
#include "toolkit/fileio.h"

namespace melka {

namespace {

std::string JournalName(const std::string& packetDir) { return packetDir + kSendJournalName; }

bool SendJournalThere(const std::string& packetDir) { return JournalThere(JournalName(packetDir)); }

// Whether the journal's "P398.NET" is still the one named so: true also
// when the journal does not know its file (an older sender's). A file made
// after the host took the journal's may get its device and inode again; the
// moment it was made tells them apart where the journal knows it.
bool SameFile(const SendJournal& j, const SendFinish& finish, const std::string& packetDir) {
  const FileId recorded{GetU64(j.data() + SendJournal::kPacketDevice), GetU64(j.data() + SendJournal::kPacketInode)};
  if (recorded == FileId{}) return true;
  FileId named;
  if (!NamedFileId(packetDir + kPacketFileName, named) || named != recorded) return false;
  const int64_t born = finish.There() ? static_cast<int64_t>(GetU64(finish.data() + SendFinish::kPacketBorn)) : 0;
  int64_t namedBorn = 0;
  return born == 0 || (NamedFileBorn(packetDir + kPacketFileName, namedBorn) && (namedBorn == 0 || namedBorn == born));
}

bool WholeLength(int32_t length) {
  return length == static_cast<int32_t>(kFinishingJournalSize) ||
         length == static_cast<int32_t>(SendJournal::kSize) || length == static_cast<int32_t>(SendJournal::kOlderSize);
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

// The journal's bytes: its head, and what finishes the send when given.
std::string JournalBytes(int32_t packetLength, int32_t listLength, double transferId, const FileId& packet,
                         int32_t sourcesLength, int32_t answersLength, const SendFinish* finish) {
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
  std::string bytes(reinterpret_cast<const char*>(j.data()), SendJournal::kSize);
  if (finish != nullptr) bytes.append(reinterpret_cast<const char*>(finish->data()), SendFinish::kSize);
  return bytes;
}

}  // namespace

void SendFinish::Fill(const uint8_t* sendRecord, const uint8_t* sourceRecord, int16_t ownSystem, bool mustFinish,
                      int64_t packetBorn) {
  Clear();
  SetText(kTag, kTagWidth, kSendFinishTag);
  SetI16(kMustFinish, mustFinish ? -1 : 0);
  SetI16(kOwnSystem, ownSystem);
  PutU64(data() + kPacketBorn, static_cast<uint64_t>(packetBorn));
  std::memcpy(data() + kSendRecord, sendRecord, kSendRecordSize);
  if (sourceRecord != nullptr) std::memcpy(data() + kSourceRecord, sourceRecord, SourceRecord::kSize);
}

bool BeginSendJournal(const std::string& packetDir, int32_t packetLength, int32_t listLength, double transferId,
                      const FileId& packet, int32_t sourcesLength, int32_t answersLength, const SendFinish* finish) {
  const std::string bytes =
      JournalBytes(packetLength, listLength, transferId, packet, sourcesLength, answersLength, finish);
  return WriteJournal(packetDir, kSendJournalName, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                      JournalLayout::kUnsealed);
}

bool RewriteSendJournal(const std::string& packetDir, int32_t packetLength, int32_t listLength, double transferId,
                        const FileId& packet, int32_t sourcesLength, const SendFinish& finish) {
  const std::string bytes = JournalBytes(packetLength, listLength, transferId, packet, sourcesLength, -1, &finish);
  ErrorWord = 0;
  const int16_t handle = FOPEN(JournalName(packetDir), 2);
  if (handle == 0) return false;
  const int16_t sibling = FSIBLING(handle);
  bool ok = sibling != 0;
  if (ok) {
    FWRITE(sibling, bytes.data(), static_cast<uint16_t>(bytes.size()));
    if (ErrorWord != 0) {
      FDISCARD(sibling);
      ok = false;
    } else {
      ok = FREPLACE(handle, sibling) == 0;
    }
  }
  const int16_t error = ErrorWord;
  FCLOSE(handle);
  ErrorWord = error;
  return ok;
}

bool NoteSendFinish(const std::string& packetDir, const SendFinish& finish) {
  ErrorWord = 0;
  const int16_t handle = FOPENNL(JournalName(packetDir), 2);
  if (handle == 0) return false;
  const bool ok = FLENGTH(handle) == static_cast<int32_t>(kFinishingJournalSize) &&
                  WriteAt(handle, static_cast<int32_t>(SendJournal::kSize), finish.data(), SendFinish::kSize);
  FCLOSE(handle);
  return ok;
}

bool EndSendJournal(const std::string& packetDir) { return RemoveJournal(JournalName(packetDir)); }

namespace {

// Reads the journal, of whichever of its lengths.
JournalState ReadSendJournal(const std::string& packetDir, SendJournal& j, SendFinish& finish) {
  finish.Clear();
  std::array<uint8_t, kFinishingJournalSize> bytes{};
  JournalState state = ReadJournal(JournalName(packetDir), bytes.data(), bytes.size(), kSendJournalTag);
  if (state == JournalState::kWhole) {
    std::memcpy(j.data(), bytes.data(), SendJournal::kSize);
    std::memcpy(finish.data(), bytes.data() + SendJournal::kSize, SendFinish::kSize);
    // A finishing part cut to another tag is no journal written whole.
    return finish.There() ? state : JournalState::kCutShort;
  }
  if (state != JournalState::kCutShort) return state;
  state = ReadJournal(JournalName(packetDir), j.data(), SendJournal::kSize, kSendJournalTag);
  // An older sender's journal is shorter and knows no file.
  if (state == JournalState::kCutShort) {
    j.Clear();
    state = ReadJournal(JournalName(packetDir), j.data(), SendJournal::kOlderSize, kSendJournalTag);
  }
  return state;
}

bool ToFinish(const SendJournal& j, const SendFinish& finish, const std::string& packetDir) {
  return finish.There() && (finish.MustFinish() || !SameFile(j, finish, packetDir));
}

bool Undo(const std::string& packetDir, bool abandon) {
  // A drop stopped half-way is finished first; it holds the same locks.
  if (!FinishUnfinishedDropLocked(packetDir)) return false;
  SendJournal j;
  SendFinish finish;
  const JournalState state = ReadSendJournal(packetDir, j, finish);
  // One cut short while it was written: the send had appended nothing yet.
  bool whole = false;
  if (!SettleJournal(state, JournalName(packetDir), whole)) return false;
  if (!whole) return true;
  if (!abandon && ToFinish(j, finish, packetDir)) {
    ErrorWord = kAccessDenied;
    return false;
  }
  // The packet file first: a send list record is only ever appended after
  // all the blocks of its send. A file the host has taken is not cut: the
  // one named so now holds none of the send (or, for a send being
  // finished, the blocks written again so far, which go).
  const int32_t packetLength = j.I32(SendJournal::kPacketLength);
  if (packetLength != kNothingToCut && SameFile(j, finish, packetDir) &&
      !CutBackTo(packetDir + kPacketFileName, packetLength))
    return false;
  if (!CutBackTo(packetDir + kSendListName, j.I32(SendJournal::kListLength))) return false;
  if (j.Text(SendJournal::kMoreTag, SendJournal::kTagWidth) == kSendJournalMoreTag) {
    const int32_t sources = j.I32(SendJournal::kSourcesLength), answers = j.I32(SendJournal::kAnswersLength);
    if (sources >= 0 && !CutBackTo(packetDir + kSourceListName, sources)) return false;
    if (answers >= 0 && !CutBackTo(packetDir + kAnswerListName, answers)) return false;
  }
  return EndSendJournal(packetDir);
}

}  // namespace

StoppedSend LookAtStoppedSend(const std::string& packetDir, SendJournal& j, SendFinish& finish) {
  switch (ReadSendJournal(packetDir, j, finish)) {
    case JournalState::kNone:
      return StoppedSend::kNone;
    case JournalState::kCutShort:
      return StoppedSend::kUndo;
    case JournalState::kUnreadable:
      return StoppedSend::kUnreadable;
    case JournalState::kWhole:
      break;
  }
  return ToFinish(j, finish, packetDir) ? StoppedSend::kFinish : StoppedSend::kUndo;
}

bool UndoUnfinishedSendLocked(const std::string& packetDir) { return Undo(packetDir, false); }

bool AbandonStoppedSendLocked(const std::string& packetDir) { return Undo(packetDir, true); }

bool UndoUnfinishedPacketLocked(const std::string& packetDir) {
  if (!SendJournalThere(packetDir)) return true;
  int16_t handle;
  if (const FileStatus opened = OpenExistingNoLink(JournalName(packetDir), 2, handle); !opened.ok()) return opened.missing();
  SendJournal j;
  SendFinish finish;
  const int32_t length = FLENGTH(handle);
  const bool whole = WholeLength(length) &&
                     ReadAt(handle, 0, j.data(), static_cast<uint16_t>(std::min<int32_t>(length, SendJournal::kSize))) &&
                     j.Text(SendJournal::kTag, SendJournal::kTagWidth) == kSendJournalTag &&
                     (length != static_cast<int32_t>(kFinishingJournalSize) ||
                      ReadAt(handle, static_cast<int32_t>(SendJournal::kSize), finish.data(), SendFinish::kSize));
  bool ok = true;
  if (whole && j.I32(SendJournal::kPacketLength) != kNothingToCut) {
    // The blocks go first: a stop before the journal learns of it cuts
    // them again, and nothing else. A file the host has taken is not cut.
    uint8_t nothing[4];
    PutI32(nothing, kNothingToCut);
    ok = (!SameFile(j, finish, packetDir) || CutBackTo(packetDir + kPacketFileName, j.I32(SendJournal::kPacketLength))) &&
         WriteAt(handle, static_cast<int32_t>(SendJournal::kPacketLength), nothing, sizeof nothing) &&
         FSYNC(handle) == 0;
  }
  FCLOSE(handle);
  return ok;  // a journal cut short guards nothing: the send appended nothing yet
}

bool CutStoppedBlocksLocked(const std::string& packetDir, const SendJournal& j, const SendFinish& finish) {
  const int32_t packetLength = j.I32(SendJournal::kPacketLength);
  return packetLength == kNothingToCut || !SameFile(j, finish, packetDir) ||
         CutBackTo(packetDir + kPacketFileName, packetLength);
}

bool StoppedSendThere(const std::string& packetDir) {
  return SendJournalThere(packetDir) || DropJournalThere(packetDir);
}

}  // namespace melka
