#include "store/sendjournal.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "store/dropsend.h"
#include "store/handover.h"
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
  for (const size_t size : {kFinishingJournalSize, SendJournal::kSize})
    if (length == static_cast<int32_t>(size) || length == static_cast<int32_t>(size + kSealSize)) return true;
  return length == static_cast<int32_t>(SendJournal::kOlderSize);
}

// Cuts the file back to length when it is longer; a missing file has
// nothing to undo.
FileStatus CutBackTo(const std::string& name, int32_t length) {
  int16_t handle;
  if (const FileStatus opened = OpenExistingFile(name, 2, handle); !opened.ok())
    return opened.fileMissing() ? FileStatus() : opened;
  int32_t now = 0;
  FileStatus status = LengthOf(handle, name, now);
  // A mode-2 write of nothing sets the end of the file.
  if (status.ok() && now > length && !WriteAt(handle, length, "", 0))
    status = FileStatus::Failed(FileStep::kWrite, name);
  FCLOSE(handle);
  return status;
}

// Cuts a list of records of size bytes back to its last whole record.
FileStatus CutToWholeRecords(const std::string& name, size_t size) {
  int16_t handle;
  if (const FileStatus opened = OpenExistingFile(name, 2, handle); !opened.ok())
    return opened.fileMissing() ? FileStatus() : opened;
  int32_t length = 0;
  const FileStatus looked = LengthOf(handle, name, length);
  const int32_t whole = length - length % static_cast<int32_t>(size);
  FCLOSE(handle);
  return looked.ok() ? CutBackTo(name, whole) : looked;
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

FileStatus BeginSendJournal(const std::string& packetDir, int32_t listLength, double transferId, int32_t sourcesLength,
                            int32_t answersLength) {
  const std::string bytes = JournalBytes(kBatchPending, listLength, transferId, {}, sourcesLength, answersLength, nullptr);
  return WriteJournal(packetDir, kSendJournalName, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                      JournalLayout::kSealed);
}

FileStatus EndSendJournal(const std::string& packetDir) { return RemoveJournal(JournalName(packetDir)); }

namespace {

// Reads the journal, of whichever of its lengths.
JournalState ReadSendJournal(const std::string& packetDir, SendJournal& j, SendFinish& finish,
                             FileStatus* why = nullptr) {
  finish.Clear();
  std::array<uint8_t, kFinishingJournalSize> bytes{};
  JournalState state = ReadJournal(JournalName(packetDir), bytes.data(), bytes.size(), kSendJournalTag, why);
  if (state == JournalState::kWhole) {
    std::memcpy(j.data(), bytes.data(), SendJournal::kSize);
    std::memcpy(finish.data(), bytes.data() + SendJournal::kSize, SendFinish::kSize);
    // A finishing part cut to another tag is no journal written whole.
    return finish.There() ? state : JournalState::kCutShort;
  }
  if (state != JournalState::kCutShort) return state;
  state = ReadJournal(JournalName(packetDir), j.data(), SendJournal::kSize, kSendJournalTag, why);
  // An older sender's journal is shorter and knows no file.
  if (state == JournalState::kCutShort) {
    j.Clear();
    state = ReadJournal(JournalName(packetDir), j.data(), SendJournal::kOlderSize, kSendJournalTag, why);
  }
  return state;
}

bool ToFinish(const SendJournal& j, const SendFinish& finish, const std::string& packetDir) {
  return finish.There() && (finish.MustFinish() || !SameFile(j, finish, packetDir));
}

FileStatus Undo(const std::string& packetDir, bool abandon) {
  // A drop stopped half-way is finished first; it holds the same locks.
  if (FileStatus dropped = FinishUnfinishedDropLocked(packetDir); !dropped.ok()) return dropped;
  SendJournal j;
  SendFinish finish;
  FileStatus why;
  const JournalState state = ReadSendJournal(packetDir, j, finish, &why);
  // A damaged one's lengths are not trusted: the send list is cut back to
  // its last whole record, never further, before it goes
  // (store/sendjournal.h).
  if (state == JournalState::kDamaged)
    if (FileStatus cut = CutToWholeRecords(packetDir + kSendListName, kSendRecordSize); !cut.ok()) return cut;
  // One cut short while it was written: the send had appended nothing yet.
  bool whole = false;
  if (FileStatus settled = SettleJournal(state, JournalName(packetDir), whole, why); !settled.ok() || !whole)
    return settled;
  if (!abandon && ToFinish(j, finish, packetDir))
    return FileStatus(FileStep::kWrite, JournalName(packetDir), kAccessDenied);
  // The packet file first: a send list record is only ever appended after
  // all the blocks of its send. A file the host has taken is not cut: the
  // one named so now holds none of the send (or, for a send being
  // finished, the blocks written again so far, which go).
  const int32_t packetLength = j.I32(SendJournal::kPacketLength);
  if (packetLength >= 0 && packetLength != kNothingToCut && SameFile(j, finish, packetDir))
    if (FileStatus cut = CutBackTo(packetDir + kPacketFileName, packetLength); !cut.ok()) return cut;
  if (FileStatus cut = CutBackTo(packetDir + kSendListName, j.I32(SendJournal::kListLength)); !cut.ok()) return cut;
  if (j.Text(SendJournal::kMoreTag, SendJournal::kTagWidth) == kSendJournalMoreTag) {
    const int32_t sources = j.I32(SendJournal::kSourcesLength), answers = j.I32(SendJournal::kAnswersLength);
    if (sources >= 0)
      if (FileStatus cut = CutBackTo(packetDir + kSourceListName, sources); !cut.ok()) return cut;
    if (answers >= 0)
      if (FileStatus cut = CutBackTo(packetDir + kAnswerListName, answers); !cut.ok()) return cut;
  }
  return EndSendJournal(packetDir);
}

}  // namespace

StoppedSend LookAtStoppedSend(const std::string& packetDir, SendJournal& j, SendFinish& finish) {
  switch (ReadSendJournal(packetDir, j, finish)) {
    case JournalState::kNone:
      return StoppedSend::kNone;
    case JournalState::kCutShort:
    case JournalState::kDamaged:
      return StoppedSend::kUndo;
    case JournalState::kUnreadable:
      return StoppedSend::kUnreadable;
    case JournalState::kWhole:
      break;
  }
  return ToFinish(j, finish, packetDir) ? StoppedSend::kFinish : StoppedSend::kUndo;
}

FileStatus UndoUnfinishedSendLocked(const std::string& packetDir) { return Undo(packetDir, false); }

FileStatus AbandonStoppedSendLocked(const std::string& packetDir) { return Undo(packetDir, true); }

bool JournalOwnsBatch(const std::string& packetDir) {
  SendJournal j;
  SendFinish finish;
  return ReadSendJournal(packetDir, j, finish) == JournalState::kWhole &&
         j.I32(SendJournal::kPacketLength) == kBatchPending;
}

FileStatus DisownBatchLocked(const std::string& packetDir) {
  if (!SendJournalThere(packetDir)) return FileStatus();
  const std::string name = JournalName(packetDir);
  int16_t handle;
  if (const FileStatus opened = OpenExistingNoLink(name, 2, handle); !opened.ok())
    return opened.missing() ? FileStatus() : opened;
  const int32_t length = FLENGTH(handle);
  std::vector<uint8_t> bytes(WholeLength(length) ? static_cast<size_t>(length) : 0);
  const bool read = !bytes.empty() && ReadAt(handle, 0, bytes.data(), static_cast<uint16_t>(bytes.size()));
  size_t body = bytes.size();
  const SealCheck seal = read ? CheckSeal(bytes.data(), bytes.size(), body) : SealCheck::kDamaged;
  SendJournal j;
  // A damaged one is left for the undo, which trusts none of its lengths;
  // one of a sealed length without its seal was cut short.
  const bool sealedLength = length == static_cast<int32_t>(kFinishingJournalSize + kSealSize) ||
                            length == static_cast<int32_t>(SendJournal::kSize + kSealSize);
  const bool whole = read && seal != SealCheck::kDamaged && sealedLength == (seal == SealCheck::kSound);
  if (whole) std::memcpy(j.data(), bytes.data(), std::min(body, SendJournal::kSize));
  FileStatus status;
  if (whole && j.Text(SendJournal::kTag, SendJournal::kTagWidth) == kSendJournalTag &&
      j.I32(SendJournal::kPacketLength) == kBatchPending) {
    // A sealed journal gets its new seal in the same write.
    PutI32(bytes.data() + SendJournal::kPacketLength, kNothingToCut);
    const std::vector<uint8_t> out = seal == SealCheck::kSound
                                         ? Sealed(bytes.data(), body)
                                         : std::vector<uint8_t>(bytes.begin(), bytes.begin() + body);
    constexpr size_t kFrom = SendJournal::kPacketLength;
    if (!WriteAt(handle, static_cast<int32_t>(kFrom), out.data() + kFrom, static_cast<uint16_t>(out.size() - kFrom)))
      status = FileStatus::Failed(FileStep::kWrite, name);
    else
      status = ForceFile(handle, name);
  }
  FCLOSE(handle);
  return status;  // a journal cut short guards nothing: the send wrote nothing yet
}

FileStatus CutStoppedBlocksLocked(const std::string& packetDir, const SendJournal& j, const SendFinish& finish) {
  const int32_t packetLength = j.I32(SendJournal::kPacketLength);
  if (packetLength < 0 || packetLength == kNothingToCut || !SameFile(j, finish, packetDir)) return FileStatus();
  return CutBackTo(packetDir + kPacketFileName, packetLength);
}

bool StoppedSendThere(const std::string& packetDir) {
  return SendJournalThere(packetDir) || DropJournalThere(packetDir) || HandOverLeft(packetDir);
}

}  // namespace melka
