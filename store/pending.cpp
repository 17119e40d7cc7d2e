#include "store/pending.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <set>
#include <unordered_map>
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
  // The whole part is the day and the fraction the time of day, so noon of day 100 is 100.5.
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  struct tm local;
  localtime_r(&t, &local);
  return DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         TimeFraction(local.tm_hour, local.tm_min, local.tm_sec);
}

// When a file was made (its birth time, where the file system keeps one)
// and last written; 0 for what is not known.
void FileTimes(const std::string& dosName, double& made, double& written) {
  // made and written are left untouched when the call fails or a time is absent, so the caller
  // must pass them in as 0.
  struct statx sx;
  if (::statx(AT_FDCWD, HostPath(dosName).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0) return;
  // The call can succeed without a birth time; the mask tells which fields were really filled in.
  if (sx.stx_mask & STATX_BTIME) made = DateTimeOf(static_cast<time_t>(sx.stx_btime.tv_sec));
  if (sx.stx_mask & STATX_MTIME) written = DateTimeOf(static_cast<time_t>(sx.stx_mtime.tv_sec));
}

uint64_t IdBytes(double id) { return id == 0 ? 0 : std::bit_cast<uint64_t>(id); }

// A held transfer's key, by the bytes of its transferId, as SameTransferId
// tells them apart: an id that is not a number still finds itself.
struct HeldKey {
  uint64_t id;
  int16_t system;
  auto operator<=>(const HeldKey&) const = default;
};

IncomingTransfer TransferOfHeld(const uint8_t* record, int32_t slotPos, const std::string& holdDir) {
  FileEntry e;
  std::copy(record, record + FileEntry::kSize, e.data());
  IncomingTransfer t;
  t.position = slotPos;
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
  return t;
}

}  // namespace

bool IncomingListing::Open(const std::string& packetDir, const std::string& holdDir, std::string& error) {
  holdDir_ = holdDir;
  name_ = packetDir + kHoldListName;
  const FileStatus opened = records_.Open(name_, kHoldRecordSize);
  if (opened.ok()) return true;
  error = "cannot read " + name_ + ": " + opened.Words();
  return false;
}

bool IncomingListing::Each(const std::function<void(const IncomingTransfer&)>& each, std::string& error,
                           size_t* holdDirNames) {
  // The transfers listed so far, each found in one look-up: by transferId
  // alone for a key without its system, else by transferId and system (16
  // bytes a transfer, sorted once).
  std::vector<uint64_t> anySystem;
  std::vector<HeldKey> bySystem;
  auto note = [&](const IncomingTransfer& t) {
    if (t.keySystem == 0) {
      anySystem.push_back(IdBytes(t.transferId));
    } else {
      bySystem.push_back({IdBytes(t.transferId), t.keySystem});
    }
  };
  const uint8_t* r = nullptr;
  int32_t at = 0;
  while (records_.Next(r, at)) {
    if (HoldSlotFree(r)) continue;
    const IncomingTransfer t = TransferOfHeld(r, at, holdDir_);
    note(t);
    each(t);
  }
  if (records_.Failed()) {
    error = "cannot read " + name_ + ": " + records_.Failure().Words();
    return false;
  }
  std::sort(anySystem.begin(), anySystem.end());
  std::sort(bySystem.begin(), bySystem.end());
  // The transfers whose blocks came before their block 1, by their arrivals
  // records: those with block 1 not marked and blocks still missing that
  // have no hold record (a record of a completion left by a stopped run has
  // all its marks). Given in the order of their keys; only the names of
  // transfers not held are kept while the directory is read.
  std::vector<std::string> keys;
  size_t names = 0;
  ForEachDirectoryName(holdDir_, [&](const std::string& name) {
    ++names;
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".ARV") != 0) return;
    std::string key = name.substr(0, name.size() - 4);
    double id = 0;
    int16_t from = 0;
    if (!ParseTransferKey(key, id, from) || from == 0) return;
    if (std::binary_search(anySystem.begin(), anySystem.end(), IdBytes(id)) ||
        std::binary_search(bySystem.begin(), bySystem.end(), HeldKey{IdBytes(id), from}))
      return;
    keys.push_back(std::move(key));
  });
  if (holdDirNames != nullptr) *holdDirNames = names;
  std::sort(keys.begin(), keys.end());
  std::set<HeldKey> waiting;  // those given here, as note() kept them
  for (const std::string& key : keys) {
    double id = 0;
    int16_t from = 0;
    ParseTransferKey(key, id, from);
    Arrivals a;
    if (waiting.count(HeldKey{IdBytes(id), from}) != 0 || LoadArrivals(holdDir_, id, from, a) != ArrivalsLoad::kLoaded ||
        a.Has(1) || a.Missing() < 1)
      continue;
    IncomingTransfer t;
    t.transferId = id;
    t.blocksInAll = a.blockCount;
    t.blocksArrived = static_cast<int16_t>(a.blockCount - a.Missing());
    t.fromSystem = a.fromSystem;
    t.keySystem = from;
    t.holdFile = DistinctHoldFileName(holdDir_, id, from);
    t.arrivalsFile = ArrivalsFileName(holdDir_, id, from);
    t.waitingForFirst = true;
    FileTimes(t.arrivalsFile, t.firstBlockAt, t.lastBlockAt);
    waiting.insert(HeldKey{IdBytes(id), from});
    each(t);
  }
  return true;
}

// transferId is set on success alone, but fromSystem may already hold a number when a bad hex
// digit makes the result false.
bool ParseTransferKey(const std::string& key, double& transferId, int16_t& fromSystem) {
  fromSystem = 0;
  // More than 17 characters means at least one digit after the "-". A key that ends in the "-" has
  // 17 and falls to the length test below, which refuses it.
  if (key.size() > 17 && key[16] == '-') {
    const std::string number = key.substr(17);
    // Five digits at most keep stol from overflowing. Refusing a leading 0 leaves one spelling for
    // each system and rules out "-0", since 0 stands for no system.
    if (number.size() > 5 || number[0] == '0' ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    const long system = std::stol(number);
    if (system > 65535) return false;
    // The key carries the number unsigned: "40000" becomes -25536 and "65535" becomes -1, the same
    // 16 bits as an int16_t.
    fromSystem = static_cast<int16_t>(static_cast<uint16_t>(system));
  } else if (key.size() != 16) {
    return false;
  }
  uint8_t b[8];
  // Two digits make one byte, the high one first: "4F" gives 4 * 16 + 15 = 79. The bytes keep the
  // order of the text, and both letter cases are read.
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
  // The 8 bytes are the stored form of the double, so the id comes back bit for bit, with no
  // rounding through decimal text.
  transferId = GetF64(b);
  return true;
}

std::string ShortDateTime(double dateTime) {
  // NaN passes both comparisons, so it needs the isfinite test. The upper bound keeps the cast to
  // int32_t within range.
  if (dateTime <= 0 || !std::isfinite(dateTime) || dateTime > 2.0e6) return "-";
  const int32_t day = static_cast<int32_t>(std::floor(dateTime));
  // Rounded to the nearest second, since a fraction of a day seldom holds a whole second exactly;
  // cutting it off could show the minute before.
  int seconds = static_cast<int>(std::lround((dateTime - day) * 86400.0));
  int32_t d = day;
  // A time within half a second of midnight rounds up to 86400, which would print as 24:00; it
  // becomes 00:00 of the next day.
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

// Counts midnights passed, not spans of 24 hours: from 10.9 to 11.1 is 1 day. An unknown date or
// one later than now gives 0.
int32_t AgeInDays(double dateTime, double now) {
  if (!std::isfinite(dateTime) || dateTime <= 0 || dateTime > now) return 0;
  return static_cast<int32_t>(std::floor(now) - std::floor(dateTime));
}

namespace {

PendingSend SendOfRecord(const uint8_t* r, int32_t at) {
  PendingSend p;
  p.position = at;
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
  return p;
}

}  // namespace

bool SendListing::Open(const std::string& packetDir, std::string& error) {
  const std::string name = packetDir + kSendListName;
  // The list's lock only for its opening: a rewrite renames a new list over
  // it, and what was opened stays as it was.
  {
    std::optional<FileLock> lock;
    if (NameExists(name)) lock.emplace(name);
    if (const FileStatus opened = records_.Open(name, kSendRecordSize); !opened.ok()) {
      error = "cannot read " + name + ": " + opened.Words();
      return false;
    }
  }
  name_ = name;
  // The blocks sent again to a destination that asked for them, in the
  // order of the answers list, by transferId (as != compares: 0 and -0 are
  // one, NaN is never found).
  std::vector<AnswerRecord> answers;
  ReadAnswers(packetDir, answers);
  for (const AnswerRecord& a : answers) {
    const double id = a.F64(AnswerRecord::kTransferId);
    if (a.I16(AnswerRecord::kOutcome) != AnswerRecord::kSent || id != id) continue;
    answers_[IdBytes(id)].push_back(
        {a.I16(AnswerRecord::kFromSystem), a.F64(AnswerRecord::kAnsweredAt), a.I32(AnswerRecord::kBlocks)});
  }
  return true;
}

bool SendListing::Each(const std::function<void(const PendingSend&)>& each, std::string& error) {
  const uint8_t* r = nullptr;
  int32_t at = 0;
  while (records_.Next(r, at)) {
    PendingSend p = SendOfRecord(r, at);
    if (p.transferId == p.transferId) {
      if (const auto found = answers_.find(IdBytes(p.transferId)); found != answers_.end()) {
        for (const Answer& a : found->second) {
          for (size_t i = 0; i < p.systems.size(); ++i) {
            if (p.systems[i] != a.system) continue;
            p.askedAt[i] = a.at;
            p.askedBlocks[i] = a.blocks;
          }
        }
      }
    }
    each(p);
  }
  if (!records_.Failed()) return true;
  error = "cannot read " + name_ + ": " + records_.Failure().Words();
  return false;
}

bool ReadPendingSends(const std::string& packetDir, std::vector<PendingSend>& sends, std::string& error) {
  sends.clear();
  SendListing listing;
  return listing.Open(packetDir, error) &&
         listing.Each([&](const PendingSend& p) { sends.push_back(p); }, error);
}

std::string DestinationState(const PendingSend& p, size_t i) {
  // The order of the tests decides what is shown: a confirmation outweighs a damaged delivery, and
  // that outweighs a request for blocks. An index past the destinations, or a send without
  // targets, gives an empty text.
  if (i >= p.systems.size()) return "";
  if (p.confirmed[i]) return p.proved[i] ? "confirmed and proved" : "confirmed";
  if (p.damaged[i]) return "delivered damaged";
  if (p.askedAt[i] != 0)
    return "asked for " + std::to_string(p.askedBlocks[i]) + " block" + (p.askedBlocks[i] == 1 ? "" : "s") + " on " +
           ShortDateTime(p.askedAt[i]);
  return "waiting";
}

bool ReadIncoming(const std::string& packetDir, const std::string& holdDir, std::vector<IncomingTransfer>& incoming,
                  std::string& error, size_t* holdDirNames) {
  incoming.clear();
  IncomingListing listing;
  return listing.Open(packetDir, holdDir, error) &&
         listing.Each([&](const IncomingTransfer& t) { incoming.push_back(t); }, error, holdDirNames);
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
      error = "cannot read " + name + ": " + opened.Words();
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
  FileStatus done = SettleHandOverLocked(packetDir);
  if (done.ok()) done = UndoUnfinishedSendLocked(packetDir);
  if (done.ok()) done = DropSendLocked(packetDir, transferId, dropped);
  if (!done.ok()) {
    error = "cannot write " + packetDir + kSendListName + " or " + kPacketFileName + ": " + done.Words() +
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
  // Held at 0 when more blocks were taken back than the send counts, so no negative number is
  // shown.
  const int32_t gone = dropped.blockCount > dropped.takenBack ? dropped.blockCount - dropped.takenBack : 0;
  return std::to_string(dropped.takenBack) + " of its " + std::to_string(dropped.blockCount) +
         (dropped.blockCount == 1 ? " block" : " blocks") + " taken back from " + kPacketFileName +
         (gone == 0 ? "" : ", at most the other " + std::to_string(gone) + " had already gone");
}

namespace {

// How the log names an incoming transfer that is dropped.
std::string DroppedWhat(const IncomingTransfer& t) {
  // Before block 1 the file name is not known, so the transfer is named by its key.
  return (t.waitingForFirst ? "Incoming Transfer " + TransferKey(t.transferId, t.keySystem) + " (Waiting For Block 1)"
                            : "Incoming File '" + t.fileName + "'") +
         " From System @" + NumText(t.fromSystem) + " (" + NumText(t.blocksArrived) + " Of" + NumText(t.blocksInAll) +
         " Blocks)";
}

// Removes what is kept of an incoming transfer: its hold file and arrivals
// record, and its hold record when it has one, with the hold list open and
// locked by the caller. False with the error number (0 when the step that
// failed left none).
bool RemoveIncoming(HoldList& list, const std::string& packetDir, const std::string& holdDir,
                    const IncomingTransfer& t, int16_t& error) {
  if (t.waitingForFirst) {
    // No hold record: the arrivals record goes first, so that no run takes
    // the hold file up again, then the hold file.
    int16_t result = 0;
    ERASEF(t.arrivalsFile, result);
    if (result == 0) ERASEF(t.holdFile, result);
    error = result;
    return result == 0 || result == kFileNotFound;
  }
  // The lock is the hold list's, which a receiver run holds for its whole
  // run: no block of the transfer is written meanwhile.
  const FileStatus removed = melka::DropIncoming(list, packetDir, holdDir, t.transferId, t.fromSystem);
  error = removed.error();
  return removed.ok();
}

// Drops the transfer found: noted as dropped, then removed, and logged.
DropOutcome DropFound(HoldList& list, const std::string& packetDir, const std::string& holdDir,
                      const IncomingTransfer& found, double transferId, std::string& error) {
  const std::string what = DroppedWhat(found);
  // Its blocks that come later are not kept for it again.
  if (const FileStatus noted = NoteDropped(packetDir, found.fromSystem, transferId, NowDateTime()); !noted.ok()) {
    error = "cannot write " + packetDir + kDroppedListName + ": " + noted.Words();
    LogLine("Could Not Drop " + what + ": " + error);
    return DropOutcome::kFailed;
  }
  if (int16_t removal = 0; !RemoveIncoming(list, packetDir, holdDir, found, removal)) {
    error = "cannot remove all of the transfer: " + ErrorInWords(removal);
    LogLine("Could Not Drop " + what + ": " + error);
    return DropOutcome::kFailed;
  }
  LogLine("Dropped " + what + ", Its Hold File " + found.holdFile);
  return DropOutcome::kDropped;
}

}  // namespace

DropOutcome DropIncoming(const std::string& packetDir, const std::string& holdDir, double transferId,
                         int16_t fromSystem, std::string& error) {
  std::vector<IncomingTransfer> incoming;
  if (!ReadIncoming(packetDir, holdDir, incoming, error)) return DropOutcome::kFailed;
  DropOutcome outcome = DropOutcome::kFailed;
  DropIncomingOfListing(packetDir, holdDir, incoming, {{transferId, fromSystem}},
                        [&](size_t, DropOutcome d, const std::string& why) {
                          outcome = d;
                          error = why;
                        });
  return outcome;
}

void DropIncomingOfListing(const std::string& packetDir, const std::string& holdDir,
                           const std::vector<IncomingTransfer>& listing, const std::vector<IncomingDropAsk>& asks,
                           const std::function<void(size_t, DropOutcome, const std::string&)>& report) {
  // The listing's transfers by the bytes of their transferId, as
  // SameTransferId tells them apart; those dropped here leave it.
  std::unordered_map<uint64_t, std::vector<size_t>> byId;
  for (size_t i = 0; i < listing.size(); ++i) byId[IdBytes(listing[i].transferId)].push_back(i);
  std::vector<bool> gone(listing.size(), false);
  const FileLock lock(packetDir + kHoldListName);
  HoldList list;
  const FileStatus opened = list.Open(packetDir + kHoldListName);
  for (size_t i = 0; i < asks.size(); ++i) {
    const double transferId = asks[i].transferId;
    const int16_t fromSystem = asks[i].fromSystem;
    std::string error;
    // A drop stopped before (killed, a removal that failed) is finished first.
    DroppedTransfer finished;
    if (const FileStatus settled = opened.ok() ? FinishDrop(list, packetDir, &finished) : opened; !settled.ok()) {
      error = "cannot finish the drop stopped before: " + settled.Words();
      LogLine("Could Not Finish A Drop Of An Incoming Transfer: " + error);
      report(i, DropOutcome::kFailed, error);
      continue;
    }
    if (finished.transferId != 0 && SameTransferId(finished.transferId, transferId) &&
        (fromSystem == 0 || finished.fromSystem == 0 || finished.fromSystem == fromSystem)) {
      LogLine("Dropped Incoming Transfer " + TransferKey(transferId, finished.fromSystem) +
              ": The Drop Stopped Before Is Finished");
      report(i, DropOutcome::kDropped, error);
      continue;
    }
    const IncomingTransfer* found = nullptr;
    int matches = 0;
    for (const size_t j : byId[IdBytes(transferId)]) {
      if (gone[j] || (fromSystem != 0 && listing[j].fromSystem != fromSystem)) continue;
      if (found == nullptr) found = &listing[j];
      ++matches;
    }
    if (found == nullptr) {
      report(i, DropOutcome::kNotFound, error);
      continue;
    }
    if (matches > 1) {
      error = "transfers of" + NumText(matches) + " systems have that transferId: name the system too, as list shows it";
      report(i, DropOutcome::kAmbiguous, error);
      continue;
    }
    const DropOutcome d = DropFound(list, packetDir, holdDir, *found, transferId, error);
    if (d == DropOutcome::kDropped) gone[static_cast<size_t>(found - listing.data())] = true;
    report(i, d, error);
  }
}

}  // namespace melka
