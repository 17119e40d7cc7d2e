#include "receiver/receipts.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/arrivals.h"
#include "formats/noticejournal.h"
#include "store/outbox.h"
#include "store/sendjournal.h"
#include "receiver/filenames.h"
#include "receiver/report.h"
#include "toolkit/bytes.h"
#include "toolkit/checkedio.h"
#include "toolkit/clock.h"
#include "toolkit/dirs.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/filemaint.h"
#include "toolkit/filelock.h"
#include "toolkit/fileio.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"

namespace melka {

namespace {

constexpr int32_t kRecord = static_cast<int32_t>(kSendRecordSize);

// One receipt of the packet, as the walk met it.
struct Receipt {
  double transferId;
  double madeAt;         // when the other system completed the file
  int16_t localSystem;   // toSystem of the receipt
  int16_t remoteSystem;  // fromSystem of the receipt
  bool met = false;      // applied to a record of the list
  std::string notFor;    // the file of a record of its transferId that does not have its sender as a destination
  std::string notice;    // the one-line notice, once it has counted
  std::vector<std::string> counted;  // the log's lines of what it counted
  bool proves = false;   // it carries the hash of the file as delivered
  uint64_t proof = 0;
};

// The receipts of the run, in the order of the walk (program-wide, as the
// walk's other state).
std::vector<Receipt> kept;

std::string TextAt(const uint8_t* record, size_t offset, size_t width) { return GetText(record + offset, width); }

std::string NoticeText(const Receipt& r, const uint8_t* record) {
  // The other system's clock: a value that is no date of years 100 to 9999
  // is written as day 0.
  double madeAt = r.madeAt;
  if (!(madeAt >= -657434.0 && madeAt < 2958466.0)) madeAt = 0;
  return "File '" + TextAt(record, FileEntry::kFileName, FileEntry::kFileNameWidth) + "' Received OK At " +
         TextAt(record, FileEntry::kSize + SendInfo::kNetworkName, SendInfo::kNetworkNameWidth) + " System: @" +
         NumText(r.remoteSystem) + " On " + DateText(madeAt);
}

std::string Described(const Receipt& r) { return "Receipt From System @" + NumText(r.remoteSystem); }

// The systems of the send still to confirm it (" @3 @5"), empty when the
// record of an older sender names none.
std::string StillDue(const uint8_t* record) {
  const uint8_t* targets = record + kSendTargetsOffset;
  if (GetText(targets + SendTargets::kTag, SendTargets::kTagWidth) != kSendTargetsTag) return "";
  int count = GetI16(targets + SendTargets::kCount);
  count = count < 0 ? 0 : count > kMaxDestinations ? kMaxDestinations : count;
  const uint16_t confirmed = GetU16(targets + SendTargets::kConfirmed);
  std::string due;
  for (int slot = 0; slot < count; ++slot)
    if (!(confirmed & (1u << slot))) due += " @" + std::to_string(GetI16(targets + SendTargets::kSystems + 2 * slot));
  return due;
}

// What the log says of a receipt that counted, and of the send it
// completed: which file, which transfer, how many destinations still due.
std::vector<std::string> CountedText(const Receipt& r, const uint8_t* record, bool last) {
  const std::string file = "File '" + TextAt(record, FileEntry::kFileName, FileEntry::kFileNameWidth) +
                           "' (transfer " + TransferKey(r.transferId, r.localSystem) + ")";
  if (last) {
    return {Described(r) + " For " + file + " Counted: none still due",
            file + " On " + TextAt(record, FileEntry::kSize + SendInfo::kNetworkName, SendInfo::kNetworkNameWidth) +
                " Confirmed By All Destinations"};
  }
  const int16_t left = GetI16(record + FileEntry::kConfirmsLeft);
  const std::string due = StillDue(record);
  return {Described(r) + " For " + file + " Counted: " + std::to_string(left) +
          (left == 1 ? " destination" : " destinations") + " still due" +
          (due.empty() ? "" : " (" + due.substr(1) + ")")};
}

// The receipts of each transferId in the order of the walk, with the first
// not yet applied. A receipt applies to the first record of its transferId
// that is still in the list when it comes and that has the receipt's
// sender as a destination (a transfer is known by its transferId and the
// system the receipt comes from), as if each were applied alone.
struct Waiting {
  std::vector<size_t> receipts;
  size_t next = 0;
};

// The changes to the send list: the new bytes of a record, or its removal.
struct Change {
  bool removed = false;
  std::vector<uint8_t> bytes;
};

// Reads the list record by record and works out what the receipts do.
// False when the list could not be read.
bool Apply(int16_t list, int32_t records, std::unordered_map<double, Waiting>& byId,
           std::unordered_map<int32_t, Change>& changes) {
  FSEEK(list, 0, 0);
  if (ErrorWord != 0) return false;
  uint8_t record[kSendRecordSize];
  for (int32_t i = 0; i < records; ++i) {
    if (!ReadExact(list, record, sizeof record)) return false;
    const auto found = byId.find(GetF64(record + FileEntry::kTransferId));
    if (found == byId.end()) continue;
    Waiting& w = found->second;
    bool changed = false;
    bool removed = false;
    for (size_t k = w.next; k < w.receipts.size() && !removed; ++k) {
      Receipt& r = kept[w.receipts[k]];
      if (r.met) continue;
      const ReceiptEffect effect = CountReceipt(record, r.remoteSystem, r.proves ? &r.proof : nullptr);
      if (effect == ReceiptEffect::kNotADestination) {
        // Left for a later record of the transferId that has it.
        if (r.notFor.empty()) r.notFor = TextAt(record, FileEntry::kFileName, FileEntry::kFileNameWidth);
        continue;
      }
      r.met = true;
      switch (effect) {
        case ReceiptEffect::kLast:
          removed = true;
          [[fallthrough]];
        case ReceiptEffect::kCounted:
          changed = true;
          r.notice = NoticeText(r, record);
          r.counted = CountedText(r, record, removed);
          break;
        case ReceiptEffect::kNotADestination:
          break;
        case ReceiptEffect::kDamaged:
          changed = true;
          r.notice = "File '" + TextAt(record, FileEntry::kFileName, FileEntry::kFileNameWidth) +
                     "' Delivered Damaged At @" + NumText(r.remoteSystem) + ": its hash is not the file's";
          LogLine(Described(r) + " For File '" + TextAt(record, FileEntry::kFileName, FileEntry::kFileNameWidth) +
                  "' Not Counted: the file was delivered damaged (its hash is not the file's)");
          break;
        case ReceiptEffect::kAlreadyConfirmed:
          LogLine(Described(r) + " For File '" + TextAt(record, FileEntry::kFileName, FileEntry::kFileNameWidth) +
                  "' Not Counted: the system has confirmed the send before");
          break;
      }
    }
    while (w.next < w.receipts.size() && kept[w.receipts[w.next]].met) ++w.next;
    if (changed) {
      Change& c = changes[i];
      c.removed = removed;
      if (!removed) c.bytes.assign(record, record + sizeof record);
    }
  }
  return true;
}

// Writes the new list into a sibling of the list (toolkit/fileio.h
// FSIBLING); 0 or the error number, with the sibling gone.
int16_t WriteSibling(int16_t list, int32_t length, const std::unordered_map<int32_t, Change>& changes,
                     int16_t& sibling) {
  sibling = FSIBLING(list);
  if (sibling == 0) return ErrorWord;
  // Records are gathered into writes of a few KiB.
  std::vector<uint8_t> out;
  out.reserve(64 * 1024);
  const auto flush = [&] {
    if (out.empty()) return true;
    FWRITE(sibling, out.data(), static_cast<uint16_t>(out.size()));
    out.clear();
    return ErrorWord == 0;
  };
  bool ok = (FSEEK(list, 0, 0), ErrorWord == 0);
  uint8_t record[kSendRecordSize];
  for (int32_t at = 0; ok && at < length; at += kRecord) {
    // A shorter rest at the end is kept as it is.
    const uint16_t n = static_cast<uint16_t>(length - at < kRecord ? length - at : kRecord);
    ok = ReadExact(list, record, n);
    if (!ok) break;
    const auto c = n == kRecord ? changes.find(at / kRecord) : changes.end();
    if (c == changes.end()) {
      out.insert(out.end(), record, record + n);
    } else if (!c->second.removed) {
      out.insert(out.end(), c->second.bytes.begin(), c->second.bytes.end());
    }
    if (out.size() + kSendRecordSize > 60000) ok = flush();
  }
  if (ok) ok = flush();
  if (ok) return 0;
  if (ErrorWord == -1) ErrorWord = kGeneralFailure;  // the list ended before its length
  const int16_t error = ErrorWord;
  FDISCARD(sibling);
  sibling = 0;
  return error;
}

// --- The notices a rewrite owes (formats/noticejournal.h).

struct OwedNotice {
  int16_t toSystem;
  int16_t fromSystem;
  std::string text;
};

bool InodeOf(const std::string& hostPath, uint64_t& inode) {
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) return false;
  inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

// Writes the journal of the notices and forces it to the disk; true when it
// is there whole.
bool WriteJournal(const std::string& journal, uint64_t listInode, const std::vector<OwedNotice>& notices) {
  std::vector<uint8_t> bytes(NoticeJournal::kHeaderSize);
  PutText(bytes.data() + NoticeJournal::kTag, NoticeJournal::kTagWidth, kNoticeJournalTag);
  PutU64(bytes.data() + NoticeJournal::kListInode, listInode);
  PutI32(bytes.data() + NoticeJournal::kPosted, 0);
  PutI32(bytes.data() + NoticeJournal::kCount, static_cast<int32_t>(notices.size()));
  for (const OwedNotice& n : notices) {
    const size_t at = bytes.size();
    bytes.resize(at + NoticeJournal::kText + n.text.size());
    PutI16(bytes.data() + at + NoticeJournal::kToSystem, n.toSystem);
    PutI16(bytes.data() + at + NoticeJournal::kFromSystem, n.fromSystem);
    PutI16(bytes.data() + at + NoticeJournal::kLength, static_cast<int16_t>(n.text.size()));
    std::copy(n.text.begin(), n.text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + NoticeJournal::kText));
  }
  DELFILE(journal);
  const int16_t h = FCREATEX(journal);
  if (h == 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < bytes.size(); at += 60000) {
    FWRITE(h, bytes.data() + at, static_cast<uint16_t>(std::min<size_t>(60000, bytes.size() - at)));
    ok = ErrorWord == 0;
  }
  ok = ok && FSYNC(h) == 0;
  FCLOSE(h);
  if (!ok) {
    const int16_t error = ErrorWord;
    DELFILE(journal);
    ErrorWord = error;
  }
  return ok;
}

// Posts the notices from the first one not yet posted, counting each in the
// journal; true when all of them went out (the journal is then removed).
bool PostOwed(ReceiverState& s, const std::string& journal, int16_t h, const std::vector<OwedNotice>& notices,
              int32_t posted) {
  for (size_t i = static_cast<size_t>(posted); i < notices.size(); ++i) {
    const OwedNotice& n = notices[i];
    PacketHeader header;
    if (!PostNotice(header, kMsgKindOneLineNotice, n.toSystem, n.fromSystem, n.text, s.packetDir)) {
      NoticeNotPosted(s, n.text);
      return false;
    }
    uint8_t count[4];
    PutI32(count, static_cast<int32_t>(i + 1));
    WriteAt(h, static_cast<int32_t>(NoticeJournal::kPosted), count, sizeof count);
  }
  FCLOSE(h);
  DELFILE(journal);
  return true;
}

// A journal left by a run that stopped after its rewrite: the notices it
// still owes go out now. One whose list was never put in place (the run
// stopped before) owes nothing. False when some could not be posted.
bool PostLeftNotices(ReceiverState& s, const std::string& listName, const std::string& journal) {
  const int16_t h = FOPENNL(journal, 2);
  if (h == 0) return ErrorWord == kFileNotFound || ErrorWord == kPathNotFound;
  const int32_t length = FLENGTH(h);
  std::vector<uint8_t> bytes(static_cast<size_t>(length > 0 ? length : 0));
  bool whole = ErrorWord == 0 && bytes.size() >= NoticeJournal::kHeaderSize;
  for (size_t at = 0; whole && at < bytes.size(); at += 60000) {
    whole = ReadAt(h, static_cast<int32_t>(at), bytes.data() + at,
                   static_cast<uint16_t>(std::min<size_t>(60000, bytes.size() - at)));
  }
  std::vector<OwedNotice> notices;
  uint64_t inode = 0;
  whole = whole && GetText(bytes.data(), NoticeJournal::kTagWidth) == kNoticeJournalTag &&
          InodeOf(HostPath(listName), inode) && inode == GetU64(bytes.data() + NoticeJournal::kListInode);
  const int32_t count = whole ? GetI32(bytes.data() + NoticeJournal::kCount) : 0;
  for (size_t at = NoticeJournal::kHeaderSize; whole && static_cast<int32_t>(notices.size()) < count;) {
    whole = at + NoticeJournal::kText <= bytes.size();
    const int16_t length = whole ? GetI16(bytes.data() + at + NoticeJournal::kLength) : 0;
    whole = whole && length >= 0 && at + NoticeJournal::kText + static_cast<size_t>(length) <= bytes.size();
    if (!whole) break;
    notices.push_back(OwedNotice{GetI16(bytes.data() + at + NoticeJournal::kToSystem),
                                 GetI16(bytes.data() + at + NoticeJournal::kFromSystem),
                                 std::string(reinterpret_cast<const char*>(bytes.data() + at + NoticeJournal::kText),
                                             static_cast<size_t>(length))});
    at += NoticeJournal::kText + static_cast<size_t>(length);
  }
  if (!whole) {
    FCLOSE(h);
    DELFILE(journal);
    return true;
  }
  const int32_t posted = GetI32(bytes.data() + NoticeJournal::kPosted);
  return PostOwed(s, journal, h, notices, posted < 0 ? 0 : posted);
}

}  // namespace

ReceiptEffect CountReceipt(uint8_t* sendRecord, int16_t fromSystem, const uint64_t* proof) {
  uint8_t* targets = sendRecord + kSendTargetsOffset;
  const bool hashed = GetText(sendRecord + FileEntry::kFileHashTag, FileEntry::kFileHashTagWidth) == kFileHashTag;
  const bool proofKept = GetText(targets + SendTargets::kProofTag, SendTargets::kTagWidth) == kSendProofTag;
  const bool damaged = hashed && proof != nullptr && *proof != GetU64(sendRecord + FileEntry::kFileHash);
  if (GetText(targets + SendTargets::kTag, SendTargets::kTagWidth) == kSendTargetsTag) {
    int count = GetI16(targets + SendTargets::kCount);
    if (count < 0) count = 0;
    if (count > kMaxDestinations) count = kMaxDestinations;
    int slot = 0;
    while (slot < count && GetI16(targets + SendTargets::kSystems + 2 * slot) != fromSystem) ++slot;
    if (slot == count) return ReceiptEffect::kNotADestination;
    const uint16_t confirmed = GetU16(targets + SendTargets::kConfirmed);
    const uint16_t bit = static_cast<uint16_t>(1u << slot);
    if (confirmed & bit) return ReceiptEffect::kAlreadyConfirmed;
    if (damaged) {
      if (proofKept) PutU16(targets + SendTargets::kDamaged, static_cast<uint16_t>(GetU16(targets + SendTargets::kDamaged) | bit));
      return ReceiptEffect::kDamaged;
    }
    PutU16(targets + SendTargets::kConfirmed, static_cast<uint16_t>(confirmed | bit));
    if (proofKept && hashed && proof != nullptr)
      PutU16(targets + SendTargets::kProved, static_cast<uint16_t>(GetU16(targets + SendTargets::kProved) | bit));
  } else if (damaged) {
    return ReceiptEffect::kDamaged;
  }
  const int16_t confirmsLeft = GetI16(sendRecord + FileEntry::kConfirmsLeft);
  if (confirmsLeft > 1) {
    PutI16(sendRecord + FileEntry::kConfirmsLeft, static_cast<int16_t>(confirmsLeft - 1));
    return ReceiptEffect::kCounted;
  }
  return ReceiptEffect::kLast;
}

void HandleReceipt(const IncomingMessage& m) {
  Receipt r{m.net.F64(NetFileHeader::kTransferId), m.net.F64(NetFileHeader::kMadeAt), m.systems.local,
            m.systems.remote, false, ""};
  r.proves = m.net.Text(NetFileHeader::kReceiptHashTag, FileEntry::kFileHashTagWidth) == kFileHashTag;
  r.proof = GetU64(m.net.data() + NetFileHeader::kReceiptHash);
  kept.push_back(r);
}

void FinishReceipts(ReceiverState& s) {
  const std::string name = s.packetDir + kSendListName;
  const std::string journal = name + kNoticeJournalSuffix;
  if (kept.empty() && !NameExists(journal)) return;
  std::unordered_map<double, Waiting> byId;
  for (size_t i = 0; i < kept.size(); ++i) {
    const double id = kept[i].transferId;
    if (id == id) byId[id].receipts.push_back(i);  // NaN equals no transferId
  }
  int16_t error = 0;
  {
    FileLock lock(name);  // the sender appends to it
    // A send stopped half-way while the walk ran is undone before any record
    // goes: its undo cuts the list back to the length it had before the send.
    if (!RecoverUnfinishedSendListLocked(s.packetDir)) {
      error = ErrorWord > 0 ? ErrorWord : static_cast<int16_t>(kGeneralFailure);
      LogLine("Could Not Undo The Unfinished Send In " + s.packetDir + kSendJournalName + ": " + ErrorInWords(error));
    } else if (!PostLeftNotices(s, name, journal)) {
      // They are posted first, by a later run; this run's receipts wait.
      error = ErrorWord == 0 ? static_cast<int16_t>(kGeneralFailure) : ErrorWord;
      LogLine("Could Not Post The Receipt Notices Left In " + journal + ": " + ErrorInWords(error));
    }
    int32_t length = 0;
    const int16_t list = error != 0 || kept.empty() ? 0 : OpenReadWrite(name, length);
    std::unordered_map<int32_t, Change> changes;
    if (error != 0 || kept.empty()) {
      // nothing to apply
    } else if (list == 0 || !Apply(list, length / kRecord, byId, changes)) {
      error = ErrorWord == 0 || ErrorWord == -1 ? static_cast<int16_t>(kGeneralFailure) : ErrorWord;
    } else if (!changes.empty()) {
      std::vector<OwedNotice> notices;
      for (const Receipt& r : kept) {
        if (!r.notice.empty()) notices.push_back(OwedNotice{r.localSystem, r.remoteSystem, r.notice});
      }
      int16_t sibling = 0;
      uint64_t inode = 0;
      error = WriteSibling(list, length, changes, sibling);
      if (error == 0 && !(InodeOf(HostPath(name) + "$", inode) && WriteJournal(journal, inode, notices))) {
        error = ErrorWord == 0 ? static_cast<int16_t>(kGeneralFailure) : ErrorWord;
        FDISCARD(sibling);
      }
      if (error == 0) error = FREPLACE(list, sibling);
      if (error != 0) {
        DELFILE(journal);
      } else {
        // Counted: from here on the journal owes the notices. The list stays
        // open meanwhile: its handle holds the lock on the new list.
        const int16_t h = FOPENNL(journal, 2);
        if (h == 0 || !PostOwed(s, journal, h, notices, 0)) {
          FCLOSE(h);
          NoteOutcome(kExitRetry);  // the next run posts the rest
        }
      }
    }
    FCLOSE(list);
  }
  if (error != 0) {
    // Nothing was counted: a run of the packet again counts them all.
    NoteOutcome(kExitRetry);
    if (kept.empty()) return;
    const Systems last{kept.back().localSystem, kept.back().remoteSystem};
    Report(s, Fault::kRefused, last,
           "Could Not Count" + NumText(static_cast<int32_t>(kept.size())) + " Receipt(s) In " + kSendListName,
           ErrorInWords(error) + ", nothing was counted");
    kept.clear();
    return;
  }
  for (const Receipt& r : kept) {
    if (!r.met && !r.notFor.empty()) {
      LogLine(Described(r) + " For File '" + r.notFor + "' Not Counted: the system is not a destination of the send");
    } else if (!r.met) {
      LogLine(Described(r) + " Matches No Send In " + kSendListName);
    }
    // Counted: the list with the counts is in place.
    for (const std::string& line : r.counted) LogLine(line);
  }
  kept.clear();
}

}  // namespace melka
