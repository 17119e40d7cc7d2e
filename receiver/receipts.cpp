#include "receiver/receipts.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "formats/noticejournal.h"
#include "formats/outbox.h"
#include "formats/sendjournal.h"
#include "receiver/filenames.h"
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

// One receipt of the packet, as the walk met it: 30 bytes, so that a packet
// of many receipts costs little memory.
#pragma pack(push, 2)
struct Receipt {
  double transferId;
  double madeAt;         // when the other system completed the file
  uint64_t proof;        // the hash of the file as delivered, when proves
  int16_t localSystem;   // toSystem of the receipt
  int16_t remoteSystem;  // fromSystem of the receipt
  bool proves;           // it carries the hash of the file as delivered
  bool met;              // applied to a record of the list
};
#pragma pack(pop)
static_assert(sizeof(Receipt) == 30);

// The receipts of the run, in the order of the walk (program-wide, as the
// walk's other state); in blocks, never copied whole as they grow.
std::deque<Receipt> kept;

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

// Writes gathered into writes of up to 60000 bytes, through FWRITE at the
// handle's position.
class Gathered {
 public:
  explicit Gathered(int16_t handle) : handle_(handle) { out_.reserve(64 * 1024); }
  bool Add(const void* bytes, size_t n) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    out_.insert(out_.end(), p, p + n);
    return out_.size() < 60000 || Flush();
  }
  bool Flush() {
    for (size_t at = 0; at < out_.size(); at += 60000) {
      FWRITE(handle_, out_.data() + at, static_cast<uint16_t>(std::min<size_t>(60000, out_.size() - at)));
      if (ErrorWord != 0) return false;
    }
    out_.clear();
    return true;
  }

 private:
  int16_t handle_;
  std::vector<uint8_t> out_;
};

// --- The notices a rewrite owes (formats/noticejournal.h).

// The journal of the notices a rewrite owes, written as the rewrite goes:
// created with a count of 0, each notice appended, the count put in and the
// file forced to the disk by Finish.
class JournalWriter {
 public:
  explicit JournalWriter(const std::string& name) : name_(name) {}
  ~JournalWriter() {
    if (h_ != 0) Discard();
  }
  bool Open(uint64_t listInode) {
    DELFILE(name_);
    h_ = FCREATEX(name_);
    if (h_ == 0) return false;
    out_ = std::make_unique<Gathered>(h_);
    uint8_t head[NoticeJournal::kHeaderSize] = {};
    PutText(head + NoticeJournal::kTag, NoticeJournal::kTagWidth, kNoticeJournalTag);
    PutU64(head + NoticeJournal::kListInode, listInode);
    return out_->Add(head, sizeof head);
  }
  bool Add(int16_t toSystem, int16_t fromSystem, const std::string& text) {
    uint8_t head[NoticeJournal::kText];
    PutI16(head + NoticeJournal::kToSystem, toSystem);
    PutI16(head + NoticeJournal::kFromSystem, fromSystem);
    PutI16(head + NoticeJournal::kLength, static_cast<int16_t>(text.size()));
    ++count_;
    return out_->Add(head, sizeof head) && out_->Add(text.data(), text.size());
  }
  // True when the journal is on the disk whole.
  bool Finish() {
    uint8_t count[4];
    PutI32(count, count_);
    const bool ok = out_->Flush() && WriteAt(h_, static_cast<int32_t>(NoticeJournal::kCount), count, sizeof count) &&
                    FSYNC(h_) == 0;
    FCLOSE(h_);
    h_ = 0;
    if (!ok) {
      const int16_t error = ErrorWord;
      DELFILE(name_);
      ErrorWord = error;
    }
    return ok;
  }
  void Discard() {
    const int16_t error = ErrorWord;
    if (h_ != 0) FCLOSE(h_);
    h_ = 0;
    DELFILE(name_);
    ErrorWord = error;
  }

 private:
  std::string name_;
  int16_t h_ = 0;
  int32_t count_ = 0;
  std::unique_ptr<Gathered> out_;
};

bool InodeOf(const std::string& hostPath, uint64_t& inode) {
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) return false;
  inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

// Reads the next notice of a journal; false when it is cut short.
bool NextNotice(int16_t h, int32_t& at, int32_t length, int16_t& toSystem, int16_t& fromSystem, std::string& text) {
  uint8_t head[NoticeJournal::kText];
  if (at + static_cast<int32_t>(sizeof head) > length || !ReadExact(h, head, sizeof head)) return false;
  const int16_t n = GetI16(head + NoticeJournal::kLength);
  if (n < 0 || at + static_cast<int32_t>(sizeof head) + n > length) return false;
  text.resize(static_cast<size_t>(n));
  if (n > 0 && !ReadExact(h, text.data(), static_cast<uint16_t>(n))) return false;
  toSystem = GetI16(head + NoticeJournal::kToSystem);
  fromSystem = GetI16(head + NoticeJournal::kFromSystem);
  at += static_cast<int32_t>(sizeof head) + n;
  return true;
}

// Posts the notices of the journal from the first one not yet posted,
// counting each in it; true when all of them went out (the journal is then
// removed). The journal is read one notice at a time.
bool PostOwed(ReceiverState& s, const std::string& journal, int32_t posted) {
  const int16_t counter = FOPENNL(journal, 2);
  const int16_t in = counter == 0 ? 0 : FOPENNL(journal, 0);
  const int32_t length = in == 0 ? 0 : FLENGTH(in);
  uint8_t head[NoticeJournal::kHeaderSize];
  bool ok = in != 0 && ReadAt(in, 0, head, sizeof head);
  const int32_t count = ok ? GetI32(head + NoticeJournal::kCount) : 0;
  int32_t at = static_cast<int32_t>(NoticeJournal::kHeaderSize);
  int16_t to = 0, from = 0;
  std::string text;
  for (int32_t i = 0; ok && i < count; ++i) {
    ok = NextNotice(in, at, length, to, from, text);
    if (!ok || i < posted) continue;
    if (!PostNotice(s.buf.header, kMsgKindOneLineNotice, to, from, text, s.packetDir)) {
      NoticeNotPosted(s, text);
      ok = false;
      break;
    }
    uint8_t done[4];
    PutI32(done, i + 1);
    WriteAt(counter, static_cast<int32_t>(NoticeJournal::kPosted), done, sizeof done);
  }
  if (in != 0) FCLOSE(in);
  if (counter != 0) FCLOSE(counter);
  if (ok) DELFILE(journal);
  return ok;
}

// A journal left by a run that stopped after its rewrite: the notices it
// still owes go out now. One whose list was never put in place (the run
// stopped before) owes nothing. False when some could not be posted.
bool PostLeftNotices(ReceiverState& s, const std::string& listName, const std::string& journal) {
  const int16_t h = FOPENNL(journal, 0);
  if (h == 0) return ErrorWord == kFileNotFound || ErrorWord == kPathNotFound;
  const int32_t length = FLENGTH(h);
  uint8_t head[NoticeJournal::kHeaderSize];
  uint64_t inode = 0;
  bool whole = ErrorWord == 0 && length >= static_cast<int32_t>(sizeof head) && ReadAt(h, 0, head, sizeof head) &&
               GetText(head, NoticeJournal::kTagWidth) == kNoticeJournalTag && InodeOf(HostPath(listName), inode) &&
               inode == GetU64(head + NoticeJournal::kListInode);
  // Every notice it counts must be there whole before any is posted.
  const int32_t count = whole ? GetI32(head + NoticeJournal::kCount) : 0;
  int32_t at = static_cast<int32_t>(NoticeJournal::kHeaderSize);
  int16_t to = 0, from = 0;
  std::string text;
  for (int32_t i = 0; whole && i < count; ++i) whole = NextNotice(h, at, length, to, from, text);
  FCLOSE(h);
  if (!whole) {
    DELFILE(journal);
    return true;
  }
  const int32_t posted = GetI32(head + NoticeJournal::kPosted);
  return PostOwed(s, journal, posted < 0 ? 0 : posted);
}

// Reads the list record by record, applies the receipts to it and writes
// each record as it then is (none for one that goes) to the sibling, and
// each notice of a receipt that counted to the journal. A receipt applies
// to the first record of its transferId that is still in the list when it
// comes, as if each were applied alone. order holds the receipts by
// transferId (in the order of the walk among equal ones). changed tells
// whether any record changed; false when a read or write failed.
bool Rewrite(int16_t list, int32_t length, const std::vector<uint32_t>& order, int16_t sibling,
             JournalWriter& journal, bool& changed) {
  changed = false;
  std::vector<bool> applied(order.size(), false);  // by place in order
  Gathered out(sibling);
  FSEEK(list, 0, 0);
  if (ErrorWord != 0) return false;
  uint8_t record[kSendRecordSize];
  const auto idOf = [](uint32_t i) { return kept[i].transferId; };
  for (int32_t at = 0; at < length; at += kRecord) {
    // A shorter rest at the end is kept as it is.
    const uint16_t n = static_cast<uint16_t>(length - at < kRecord ? length - at : kRecord);
    if (!ReadExact(list, record, n)) return false;
    bool removed = false;
    if (n == kRecord) {
      const double id = GetF64(record + FileEntry::kTransferId);
      auto it = std::lower_bound(order.begin(), order.end(), id, [&](uint32_t i, double v) { return idOf(i) < v; });
      for (; it != order.end() && idOf(*it) == id && !removed; ++it) {
        const size_t place = static_cast<size_t>(it - order.begin());
        if (applied[place]) continue;
        applied[place] = true;
        Receipt& r = kept[*it];
        r.met = true;
        const uint64_t proof = r.proof;  // out of the packed record
        switch (CountReceipt(record, r.remoteSystem, r.proves ? &proof : nullptr)) {
          case ReceiptEffect::kLast:
            removed = true;
            [[fallthrough]];
          case ReceiptEffect::kCounted:
            changed = true;
            if (!journal.Add(r.localSystem, r.remoteSystem, NoticeText(r, record))) return false;
            break;
          case ReceiptEffect::kNotADestination:
            LogLine(Described(r) + " For File '" + TextAt(record, FileEntry::kFileName, FileEntry::kFileNameWidth) +
                    "' Not Counted: the system is not a destination of the send");
            break;
          case ReceiptEffect::kDamaged:
            changed = true;
            if (!journal.Add(r.localSystem, r.remoteSystem,
                             "File '" + TextAt(record, FileEntry::kFileName, FileEntry::kFileNameWidth) +
                                 "' Delivered Damaged At @" + NumText(r.remoteSystem) +
                                 ": its hash is not the file's")) {
              return false;
            }
            LogLine(Described(r) + " For File '" + TextAt(record, FileEntry::kFileName, FileEntry::kFileNameWidth) +
                    "' Not Counted: the file was delivered damaged (its hash is not the file's)");
            break;
          case ReceiptEffect::kAlreadyConfirmed:
            LogLine(Described(r) + " For File '" + TextAt(record, FileEntry::kFileName, FileEntry::kFileNameWidth) +
                    "' Not Counted: the system has confirmed the send before");
            break;
        }
      }
    }
    if (!removed && !out.Add(record, n)) return false;
  }
  return out.Flush();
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

void HandleReceipt(ReceiverState& s) {
  kept.push_back(Receipt{s.buf.net.F64(NetFileHeader::kTransferId), s.buf.net.F64(NetFileHeader::kMadeAt),
                         GetU64(s.buf.net.data() + NetFileHeader::kReceiptHash), s.localSystem, s.remoteSystem,
                         s.buf.net.Text(NetFileHeader::kReceiptHashTag, FileEntry::kFileHashTagWidth) == kFileHashTag,
                         false});
}

void FinishReceipts(ReceiverState& s) {
  const std::string name = s.packetDir + kSendListName;
  const std::string journal = name + kNoticeJournalSuffix;
  if (kept.empty() && !NameExists(journal)) return;
  // The receipts by transferId; NaN equals no transferId.
  std::vector<uint32_t> order;
  order.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].transferId == kept[i].transferId) order.push_back(static_cast<uint32_t>(i));
  }
  // In place (no buffer of the size of the list): equal ids in the order of the walk.
  std::sort(order.begin(), order.end(), [](uint32_t a, uint32_t b) {
    return kept[a].transferId < kept[b].transferId || (kept[a].transferId == kept[b].transferId && a < b);
  });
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
    if (error != 0 || kept.empty()) {
      // nothing to apply
    } else if (list == 0) {
      error = ErrorWord == 0 || ErrorWord == -1 ? static_cast<int16_t>(kGeneralFailure) : ErrorWord;
    } else {
      // The new list goes into a sibling of the list (toolkit/fileio.h
      // FSIBLING) and the notices it owes into the journal, forced to the
      // disk before the sibling takes the list's place.
      JournalWriter owed(journal);
      uint64_t inode = 0;
      bool changed = false;
      const int16_t sibling = FSIBLING(list);
      bool ok = sibling != 0 && InodeOf(HostPath(name) + "$", inode) && owed.Open(inode) &&
                Rewrite(list, length, order, sibling, owed, changed);
      if (ok && !changed) {
        owed.Discard();
        FDISCARD(sibling);
      } else {
        ok = ok && owed.Finish();
        if (ok) error = FREPLACE(list, sibling);
        if (!ok) {
          error = ErrorWord == 0 || ErrorWord == -1 ? static_cast<int16_t>(kGeneralFailure) : ErrorWord;
          if (sibling != 0) FDISCARD(sibling);
        }
        if (error != 0) {
          owed.Discard();
          DELFILE(journal);
        } else if (!PostOwed(s, journal, 0)) {
          // Counted: from here on the journal owes the notices. The list
          // stays open meanwhile: its handle holds the lock on the new list.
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
    const int16_t remote = s.remoteSystem;
    s.remoteSystem = kept.back().remoteSystem;
    ReportDamage(s, "Could Not Count" + NumText(static_cast<int32_t>(kept.size())) + " Receipt(s) In " + kSendListName,
                 ErrorInWords(error) + ", nothing was counted");
    s.remoteSystem = remote;
    kept.clear();
    return;
  }
  for (const Receipt& r : kept) {
    if (!r.met) LogLine(Described(r) + " Matches No Send In " + kSendListName);
  }
  kept.clear();
}

}  // namespace melka
