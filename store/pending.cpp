#include "store/pending.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unordered_set>
#include <utility>

#include "store/arrivals.h"
#include "store/dropsend.h"
#include "store/holdlist.h"
#include "formats/framing.h"
#include "formats/netformat.h"
#include "store/recordfile.h"
#include "store/repairlists.h"
#include "store/handover.h"
#include "store/sendjournal.h"
#include "store/transferid.h"
#include "toolkit/bytes.h"
#include "toolkit/checkedio.h"
#include "toolkit/clock.h"
#include "toolkit/dospath.h"
#include "toolkit/filelock.h"
#include "toolkit/filemaint.h"
#include "toolkit/dirs.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"

namespace melka {

namespace {

// The local date-time of a moment of the host clock.
double DateTimeOf(time_t t) {
  struct tm local;
  localtime_r(&t, &local);
  return DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         TimeFraction(local.tm_hour, local.tm_min, local.tm_sec);
}

// When a file was made (its birth time, where the file system keeps one)
// and last written; 0 for what is not known.
void FileTimes(const std::string& dosName, double& made, double& written) {
  struct statx sx;
  if (::statx(AT_FDCWD, HostPath(dosName).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0) return;
  if (sx.stx_mask & STATX_BTIME) made = DateTimeOf(static_cast<time_t>(sx.stx_btime.tv_sec));
  if (sx.stx_mask & STATX_MTIME) written = DateTimeOf(static_cast<time_t>(sx.stx_mtime.tv_sec));
}

// Reads the whole list (whole records only) under its lock. A missing list
// is an empty one and is not created.
bool ReadList(const std::string& name, size_t recordSize, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  if (!NameExists(name)) return true;
  const FileLock lock(name);
  if (ReadWholeRecords(name, recordSize, bytes)) return true;
  error = "cannot read " + name + ": " + ErrorInWords(FERROR());
  return false;
}

// The transfers whose blocks came before their block 1, by their arrivals
// records: those with block 1 not marked and blocks still missing that have
// no hold record (a record of a completion left by a stopped run has all
// its marks). Appended in the order of their keys.
// Transfers are told apart by the bytes of their transferId, as
// SameTransferId does: an id that is not a number still finds itself.
struct HeldKeyHash {
  size_t operator()(const std::pair<uint64_t, int16_t>& k) const {
    return std::hash<uint64_t>()(k.first) * 31 + static_cast<uint16_t>(k.second);
  }
};
uint64_t IdBytes(double id) { return id == 0 ? 0 : std::bit_cast<uint64_t>(id); }

void AddWaitingForFirst(const std::string& holdDir, std::vector<IncomingTransfer>& incoming) {
  std::vector<std::string> keys;
  for (const std::string& name : DirectoryNames(holdDir)) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ARV") == 0) keys.push_back(name.substr(0, name.size() - 4));
  }
  std::sort(keys.begin(), keys.end());
  // The transfers listed so far, found in one look-up each: by transferId
  // alone for a key without its system, else by transferId and system.
  std::unordered_set<uint64_t> anySystem;
  std::unordered_set<std::pair<uint64_t, int16_t>, HeldKeyHash> bySystem;
  auto note = [&](const IncomingTransfer& t) {
    if (t.keySystem == 0) {
      anySystem.insert(IdBytes(t.transferId));
    } else {
      bySystem.insert({IdBytes(t.transferId), t.keySystem});
    }
  };
  for (const IncomingTransfer& t : incoming) note(t);
  for (const std::string& key : keys) {
    double id = 0;
    int16_t from = 0;
    if (!ParseTransferKey(key, id, from) || from == 0) continue;
    const bool held = anySystem.count(IdBytes(id)) != 0 || bySystem.count({IdBytes(id), from}) != 0;
    Arrivals a;
    if (held || LoadArrivals(holdDir, id, from, a) != ArrivalsLoad::kLoaded || a.Has(1) || a.Missing() < 1) continue;
    IncomingTransfer t;
    t.transferId = id;
    t.blocksInAll = a.blockCount;
    t.blocksArrived = static_cast<int16_t>(a.blockCount - a.Missing());
    t.fromSystem = a.fromSystem;
    t.keySystem = from;
    t.holdFile = DistinctHoldFileName(holdDir, id, from);
    t.arrivalsFile = ArrivalsFileName(holdDir, id, from);
    t.waitingForFirst = true;
    FileTimes(t.arrivalsFile, t.firstBlockAt, t.lastBlockAt);
    note(t);
    incoming.push_back(std::move(t));
  }
}

}  // namespace

bool ParseTransferKey(const std::string& key, double& transferId, int16_t& fromSystem) {
  fromSystem = 0;
  if (key.size() > 17 && key[16] == '-') {
    const std::string number = key.substr(17);
    if (number.size() > 5 || number[0] == '0' ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    const long system = std::stol(number);
    if (system > 65535) return false;
    fromSystem = static_cast<int16_t>(static_cast<uint16_t>(system));
  } else if (key.size() != 16) {
    return false;
  }
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) {
    unsigned value = 0;
    for (int j = 0; j < 2; ++j) {
      const char c = key[static_cast<size_t>(2 * i + j)];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    b[i] = static_cast<uint8_t>(value);
  }
  transferId = GetF64(b);
  return true;
}

std::string ShortDateTime(double dateTime) {
  if (dateTime <= 0 || !std::isfinite(dateTime) || dateTime > 2.0e6) return "-";
  const int32_t day = static_cast<int32_t>(std::floor(dateTime));
  int seconds = static_cast<int>(std::lround((dateTime - day) * 86400.0));
  int32_t d = day;
  if (seconds >= 86400) {
    seconds -= 86400;
    ++d;
  }
  int year = 0, month = 0, mday = 0;
  DateOfDay(d, year, month, mday);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", year, month, mday, seconds / 3600, seconds / 60 % 60);
  return text;
}

int32_t AgeInDays(double dateTime, double now) {
  if (!std::isfinite(dateTime) || dateTime <= 0 || dateTime > now) return 0;
  return static_cast<int32_t>(std::floor(now) - std::floor(dateTime));
}

bool ReadPendingSends(const std::string& packetDir, std::vector<PendingSend>& sends, std::string& error) {
  sends.clear();
  std::vector<uint8_t> bytes;
  if (!ReadList(packetDir + kSendListName, kSendRecordSize, bytes, error)) return false;
  for (size_t at = 0; at + kSendRecordSize <= bytes.size(); at += kSendRecordSize) {
    const uint8_t* r = bytes.data() + at;
    PendingSend p;
    p.position = static_cast<int32_t>(at);
    p.transferId = GetF64(r + FileEntry::kTransferId);
    p.fileName = GetText(r + FileEntry::kFileName, FileEntry::kFileNameWidth);
    p.size = GetI32(r + FileEntry::kFileSize);
    p.confirmsLeft = GetI16(r + FileEntry::kConfirmsLeft);
    p.networkName = GetText(r + FileEntry::kSize + SendInfo::kNetworkName, SendInfo::kNetworkNameWidth);
    const uint8_t* t = r + kSendTargetsOffset;
    const int16_t count = GetI16(t + SendTargets::kCount);
    if (GetText(t + SendTargets::kTag, SendTargets::kTagWidth) == kSendTargetsTag && count >= 1 &&
        count <= kMaxDestinations) {
      p.hasTargets = true;
      const uint16_t confirmed = GetU16(t + SendTargets::kConfirmed);
      const bool proofKept = GetText(t + SendTargets::kProofTag, SendTargets::kTagWidth) == kSendProofTag;
      const uint16_t proved = proofKept ? GetU16(t + SendTargets::kProved) : 0;
      const uint16_t damaged = proofKept ? GetU16(t + SendTargets::kDamaged) : 0;
      for (int i = 0; i < count; ++i) {
        p.systems.push_back(GetI16(t + SendTargets::kSystems + 2 * i));
        p.confirmed.push_back(((confirmed >> i) & 1) != 0);
        p.proved.push_back(((proved >> i) & 1) != 0);
        p.damaged.push_back(((damaged >> i) & 1) != 0);
        p.askedAt.push_back(0);
        p.askedBlocks.push_back(0);
      }
    }
    sends.push_back(std::move(p));
  }
  // The blocks sent again to a destination that asked for them.
  std::vector<AnswerRecord> answers;
  ReadAnswers(packetDir, answers);
  for (const AnswerRecord& a : answers) {
    if (a.I16(AnswerRecord::kOutcome) != AnswerRecord::kSent) continue;
    for (PendingSend& p : sends) {
      if (p.transferId != a.F64(AnswerRecord::kTransferId)) continue;
      for (size_t i = 0; i < p.systems.size(); ++i) {
        if (p.systems[i] != a.I16(AnswerRecord::kFromSystem)) continue;
        p.askedAt[i] = a.F64(AnswerRecord::kAnsweredAt);
        p.askedBlocks[i] = a.I32(AnswerRecord::kBlocks);
      }
    }
  }
  return true;
}

std::string DestinationState(const PendingSend& p, size_t i) {
  if (i >= p.systems.size()) return "";
  if (p.confirmed[i]) return p.proved[i] ? "confirmed and proved" : "confirmed";
  if (p.damaged[i]) return "delivered damaged";
  if (p.askedAt[i] != 0)
    return "asked for " + std::to_string(p.askedBlocks[i]) + " block" + (p.askedBlocks[i] == 1 ? "" : "s") + " on " +
           ShortDateTime(p.askedAt[i]);
  return "waiting";
}

bool ReadIncoming(const std::string& packetDir, const std::string& holdDir, std::vector<IncomingTransfer>& incoming,
                  std::string& error) {
  incoming.clear();
  std::vector<HeldTransfer> held;
  if (!ReadHoldList(packetDir, held)) {
    error = "cannot read " + packetDir + kHoldListName + ": " + ErrorInWords(FERROR());
    return false;
  }
  for (const HeldTransfer& h : held) {
    const FileEntry& e = h.entry;
    IncomingTransfer t;
    t.position = h.slotPos;
    t.transferId = e.F64(FileEntry::kTransferId);
    t.keySystem = HeldFrom(e);
    t.fromSystem = t.keySystem;
    t.fileName = e.Text(FileEntry::kFileName, FileEntry::kFileNameWidth);
    t.size = e.I32(FileEntry::kFileSize);
    // The sender's cut, size \ 32000 + 1 blocks, unless the arrivals record says.
    t.blocksInAll = static_cast<int16_t>(t.size >= 0 && t.size / kBlockData < 32767 ? t.size / kBlockData + 1 : 0);
    int16_t missing = e.I16(FileEntry::kBlocksLeft);
    t.holdFile = holdDir + t.fileName;
    Arrivals a;
    const ArrivalsLoad load = LoadArrivals(holdDir, t.transferId, t.keySystem, a);
    if (load == ArrivalsLoad::kFailed) {
      t.arrivalsFile = ArrivalsFileName(holdDir, t.transferId, t.keySystem);
      t.arrivalsUnreadable = true;
    }
    if (load == ArrivalsLoad::kLoaded) {
      t.arrivalsFile = ArrivalsFileName(holdDir, t.transferId, t.keySystem);
      t.blocksInAll = a.blockCount;
      missing = a.Missing();
      t.holdFile = HoldFileName(holdDir, t.fileName, a);
      t.fromSystem = a.fromSystem;
      // The arrivals record is made with the first block and written at every block.
      FileTimes(t.arrivalsFile, t.firstBlockAt, t.lastBlockAt);
    } else {
      FileTimes(t.holdFile, t.firstBlockAt, t.lastBlockAt);
    }
    t.blocksArrived = static_cast<int16_t>(missing >= 0 && missing <= t.blocksInAll ? t.blocksInAll - missing : 0);
    incoming.push_back(std::move(t));
  }
  AddWaitingForFirst(holdDir, incoming);
  return true;
}

bool ReadWaitingFiles(const std::string& packetDir, std::vector<WaitingFile>& files, std::string& error) {
  files.clear();
  bool readable = true;
  const std::vector<std::string> names = WaitingFiles(packetDir, &readable);
  if (!readable) {
    error = "cannot read the directory " + packetDir;
    return false;
  }
  for (const std::string& name : names) {
    int16_t h;
    if (const FileStatus opened = OpenExistingNoLink(name, 0, h); !opened.ok()) {
      if (opened.fileMissing()) continue;  // taken by the host meanwhile
      error = "cannot read " + name + ": " + ErrorInWords(FERROR());
      return false;
    }
    WaitingFile f;
    f.name = name.substr(packetDir.size());
    f.bytes = FSIZE(h);
    FREADAHD(h, 1u << 20);
    PacketHeader m;
    const int64_t walked = std::min<int64_t>(f.bytes, kMaxPacketLength);  // what a receiver walks
    for (int64_t at = 0; at + static_cast<int64_t>(PacketHeader::kSize) <= walked;) {
      if (!ReadAt(h, static_cast<int32_t>(at), m.data(), PacketHeader::kSize)) break;
      const Frame frame = FrameOf(m);
      const int64_t next = at + frame.Length();
      if (!frame.Framed() || next > walked) break;
      ++f.messages;
      if (m.I16(PacketHeader::kMsgKind) == kMsgKindDeleted) ++f.deleted;
      at = next;
    }
    FCLOSE(h);
    files.push_back(f);
  }
  return true;
}

std::string WaitingFileText(const WaitingFile& f) {
  return f.name + ": " + std::to_string(f.messages) + (f.messages == 1 ? " message" : " messages") +
         (f.deleted > 0 ? " (" + std::to_string(f.deleted) + " deleted)" : std::string()) + ", " +
         std::to_string(f.bytes) + " bytes";
}

DropOutcome DropSend(const std::string& packetDir, double transferId, std::string& error, SendDropped* result) {
  std::vector<PendingSend> sends;
  if (!ReadPendingSends(packetDir, sends, error)) return DropOutcome::kFailed;
  SendDropped before;
  if (sends.empty() && !DropFinishedBefore(transferId, before)) return DropOutcome::kNotFound;
  // Send list before outbox, the order of every program.
  const FileLock listLock(packetDir + kSendListName);
  const FileLock packetLock(packetDir + kOutboxLockName);
  SendDropped dropped;
  // A send or a drop stopped half-way is dealt with first.
  if (!SettleHandOverLocked(packetDir) || !UndoUnfinishedSendLocked(packetDir) ||
      !DropSendLocked(packetDir, transferId, dropped)) {
    error = "cannot write " + packetDir + kSendListName + " or " + kPacketFileName + ": " + ErrorInWords(FERROR()) +
            " (the next start of a program finishes the drop)";
    return DropOutcome::kFailed;
  }
  if (!dropped.found) {
    // The same drop, stopped before, was finished at this program's start.
    if (!DropFinishedBefore(transferId, dropped)) return DropOutcome::kNotFound;
    if (result != nullptr) *result = dropped;
    LogLine("Finished The Drop Of Send " + TransferKey(transferId) + " Stopped Before: " + TakenBackText(dropped));
    return DropOutcome::kDropped;
  }
  if (result != nullptr) *result = dropped;
  for (const PendingSend& p : sends) {
    if (SameTransferId(p.transferId, transferId))
      LogLine("Dropped Send Of '" + p.fileName + "' On " + p.networkName + " (" + NumText(p.confirmsLeft) +
              " Receipts Still Due): " + TakenBackText(dropped));
  }
  return DropOutcome::kDropped;
}

std::string TakenBackText(const SendDropped& dropped) {
  const int32_t gone = dropped.blockCount > dropped.takenBack ? dropped.blockCount - dropped.takenBack : 0;
  return std::to_string(dropped.takenBack) + " of its " + std::to_string(dropped.blockCount) +
         (dropped.blockCount == 1 ? " block" : " blocks") + " taken back from " + kPacketFileName +
         (gone == 0 ? "" : ", at most the other " + std::to_string(gone) + " had already gone");
}

namespace {

// How the log names an incoming transfer that is dropped.
std::string DroppedWhat(const IncomingTransfer& t) {
  return (t.waitingForFirst ? "Incoming Transfer " + TransferKey(t.transferId, t.keySystem) + " (Waiting For Block 1)"
                            : "Incoming File '" + t.fileName + "'") +
         " From System @" + NumText(t.fromSystem) + " (" + NumText(t.blocksArrived) + " Of" + NumText(t.blocksInAll) +
         " Blocks)";
}

// Removes what is kept of an incoming transfer: its hold file and arrivals
// record, and its hold record when it has one. False with the error number
// (0 when the step that failed left none).
bool RemoveIncoming(const std::string& packetDir, const std::string& holdDir, const IncomingTransfer& t,
                    int16_t& error) {
  if (t.waitingForFirst) {
    // No hold record: the arrivals record goes first, so that no run takes
    // the hold file up again, then the hold file.
    const FileLock lock(packetDir + kHoldListName);
    int16_t result = 0;
    ERASEF(t.arrivalsFile, result);
    if (result == 0) ERASEF(t.holdFile, result);
    error = result;
    return result == 0 || result == kFileNotFound;
  }
  // The drop holds the hold list's lock, which a receiver run holds for its
  // whole run: no block of the transfer is written meanwhile.
  const bool removed = melka::DropIncoming(packetDir, holdDir, t.transferId, t.fromSystem);
  error = FERROR();
  return removed;
}

}  // namespace

DropOutcome DropIncoming(const std::string& packetDir, const std::string& holdDir, double transferId,
                         int16_t fromSystem, std::string& error) {
  DroppedTransfer finished;
  if (!FinishDrop(packetDir, &finished)) {
    error = "cannot finish the drop stopped before: " + ErrorInWords(FERROR());
    LogLine("Could Not Finish A Drop Of An Incoming Transfer: " + error);
    return DropOutcome::kFailed;
  }
  if (finished.transferId != 0 && SameTransferId(finished.transferId, transferId) &&
      (fromSystem == 0 || finished.fromSystem == 0 || finished.fromSystem == fromSystem)) {
    LogLine("Dropped Incoming Transfer " + TransferKey(transferId, finished.fromSystem) +
            ": The Drop Stopped Before Is Finished");
    return DropOutcome::kDropped;
  }
  std::vector<IncomingTransfer> incoming;
  if (!ReadIncoming(packetDir, holdDir, incoming, error)) return DropOutcome::kFailed;
  const IncomingTransfer* found = nullptr;
  int matches = 0;
  for (const IncomingTransfer& t : incoming) {
    if (!SameTransferId(t.transferId, transferId) || (fromSystem != 0 && t.fromSystem != fromSystem)) continue;
    if (found == nullptr) found = &t;
    ++matches;
  }
  if (found == nullptr) return DropOutcome::kNotFound;
  if (matches > 1) {
    error = "transfers of" + NumText(matches) + " systems have that transferId: name the system too, as list shows it";
    return DropOutcome::kAmbiguous;
  }
  const std::string what = DroppedWhat(*found);
  // Its blocks that come later are not kept for it again.
  if (!NoteDropped(packetDir, found->fromSystem, transferId, NowDateTime())) {
    error = "cannot write " + packetDir + kDroppedListName + ": " + ErrorInWords(FERROR());
    LogLine("Could Not Drop " + what + ": " + error);
    return DropOutcome::kFailed;
  }
  if (int16_t removal = 0; !RemoveIncoming(packetDir, holdDir, *found, removal)) {
    error = "cannot remove all of the transfer: " + ErrorInWords(removal);
    LogLine("Could Not Drop " + what + ": " + error);
    return DropOutcome::kFailed;
  }
  LogLine("Dropped " + what + ", Its Hold File " + found->holdFile);
  return DropOutcome::kDropped;
}

}  // namespace melka
