#include "receiver/receipts.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/arrivals.h"
#include "formats/filehash.h"
#include "formats/noticejournal.h"
#include "store/handover.h"
#include "store/outbox.h"
#include "formats/receiptspill.h"
#include "send/send.h"
#include "store/sendjournal.h"
#include "receiver/filenames.h"
#include "receiver/report.h"
#include "toolkit/written.h"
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

// Receipts are applied to the list in chunks of this many, in the order of
// the walk, one pass over the list each: what a run holds in memory stays
// the same however many receipts its packet carries.
constexpr size_t kChunk = 4096;

std::string TextAt(const uint8_t* record, size_t offset, size_t width) { return GetText(record + offset, width); }

std::string NoticeText(const KeptReceipt& r, const uint8_t* record) {
  // The other system's clock: a value that is no date of years 100 to 9999
  // is written as day 0.
  double madeAt = r.madeAt;
  if (!(madeAt >= -657434.0 && madeAt < 2958466.0)) madeAt = 0;
  return "File '" + TextAt(record, FileEntry::kFileName, FileEntry::kFileNameWidth) + "' Received OK At " +
         TextAt(record, FileEntry::kSize + SendInfo::kNetworkName, SendInfo::kNetworkNameWidth) + " System: @" +
         NumText(r.remoteSystem) + " On " + DateText(madeAt);
}

std::string Described(const KeptReceipt& r) { return "Receipt From System @" + NumText(r.remoteSystem); }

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
std::vector<std::string> CountedText(const KeptReceipt& r, const uint8_t* record, bool last) {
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

// The number a failed step is logged with: the layer's, or the general
// failure when it left none (or only an end of file).
int16_t FailureNumber(const FileStatus& failed) {
  return failed.ok() || failed.atEnd() ? static_cast<int16_t>(kGeneralFailure) : failed.error();
}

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
      const uint16_t n = static_cast<uint16_t>(std::min<size_t>(60000, out_.size() - at));
      failure_ = WriteHere(handle_, "", out_.data() + at, n);
      if (!failure_.ok()) return false;
    }
    out_.clear();
    return true;
  }
  size_t Held() const { return out_.size(); }
  // What the write that failed came to.
  const FileStatus& Failure() const { return failure_; }

 private:
  int16_t handle_;
  std::vector<uint8_t> out_;
  FileStatus failure_;
};

void PutReceipt(uint8_t* at, const KeptReceipt& r) {
  PutF64(at + ReceiptSpill::kTransferId, r.transferId);
  PutF64(at + ReceiptSpill::kMadeAt, r.madeAt);
  PutU64(at + ReceiptSpill::kProof, r.proof);
  PutI16(at + ReceiptSpill::kLocalSystem, r.localSystem);
  PutI16(at + ReceiptSpill::kRemoteSystem, r.remoteSystem);
  at[ReceiptSpill::kProves] = r.proves ? 1 : 0;
  at[ReceiptSpill::kProves + 1] = 0;
}

KeptReceipt GetReceipt(const uint8_t* at) {
  return KeptReceipt{GetF64(at + ReceiptSpill::kTransferId), GetF64(at + ReceiptSpill::kMadeAt),
                 GetU64(at + ReceiptSpill::kProof),      GetI16(at + ReceiptSpill::kLocalSystem),
                 GetI16(at + ReceiptSpill::kRemoteSystem), at[ReceiptSpill::kProves] != 0};
}

// The full chunk in memory goes to the working file.
void SpillChunk(KeptReceipts& kept, const std::string& dir) {
  if (kept.spillError == 0 && kept.spill == 0) {
    kept.spill = FSCRATCH(dir);
    if (kept.spill == 0) kept.spillError = FileStatus::Failed(FileStep::kCreate, dir).error();
  }
  if (kept.spillError == 0) {
    Gathered out(kept.spill);
    uint8_t bytes[ReceiptSpill::kSize];
    const FileStatus sought = SeekIn(kept.spill, dir, kept.spilled * static_cast<int32_t>(ReceiptSpill::kSize), 0);
    bool ok = sought.ok();
    for (size_t i = 0; ok && i < kept.chunk.size(); ++i) {
      PutReceipt(bytes, kept.chunk[i]);
      ok = out.Add(bytes, sizeof bytes);
    }
    if (ok) ok = out.Flush();
    if (!ok) kept.spillError = FailureNumber(sought.ok() ? out.Failure() : sought);
  }
  kept.spilled += static_cast<int32_t>(kept.chunk.size());
  kept.chunk.clear();
}

// The receipts of chunk `number` (of kChunk each, in the order of the walk):
// those in memory, or those read from the working file into `into`.
const std::vector<KeptReceipt>* LoadChunk(const KeptReceipts& kept, size_t number, std::vector<KeptReceipt>& into) {
  if (kept.spill == 0) return &kept.chunk;
  into.clear();
  const size_t count = std::min(kChunk, static_cast<size_t>(kept.spilled) - number * kChunk);
  if (!SeekIn(kept.spill, "", static_cast<int32_t>(number * kChunk * ReceiptSpill::kSize), 0).ok()) return nullptr;
  uint8_t bytes[ReceiptSpill::kSize * 256];
  for (size_t done = 0; done < count; done += 256) {
    const size_t n = std::min<size_t>(256, count - done);
    if (!ReadExact(kept.spill, bytes, static_cast<uint16_t>(n * ReceiptSpill::kSize))) return nullptr;
    for (size_t i = 0; i < n; ++i) into.push_back(GetReceipt(bytes + i * ReceiptSpill::kSize));
  }
  return &into;
}

// The log's lines held until the new list is in place: in memory, and in an
// unnamed working file once they are many (formats/receiptspill.h).
class HeldLines {
 public:
  explicit HeldLines(const std::string& dir) : dir_(dir) { bytes_.reserve(64 * 1024); }
  ~HeldLines() {
    if (file_ != 0) FCLOSE(file_);
  }
  bool Add(const std::string& line) {
    uint8_t head[HeldLine::kText];
    PutI16(head + HeldLine::kLength, static_cast<int16_t>(std::min<size_t>(line.size(), 32767)));
    bytes_.insert(bytes_.end(), head, head + sizeof head);
    bytes_.insert(bytes_.end(), line.begin(), line.begin() + static_cast<std::ptrdiff_t>(GetI16(head)));
    if (bytes_.size() < 60000) return true;
    if (file_ == 0 && (file_ = FSCRATCH(dir_)) == 0) return false;
    const FileStatus wrote = WriteHere(file_, dir_, bytes_.data(), static_cast<uint16_t>(bytes_.size()));
    written_ += static_cast<int32_t>(bytes_.size());
    bytes_.clear();
    return wrote.ok();
  }
  // Logs the lines in the order they came.
  void Log() {
    if (file_ != 0) {
      const bool sought = SeekIn(file_, dir_, 0, 0).ok();
      uint8_t head[HeldLine::kText];
      std::string text;
      for (int32_t at = 0; sought && at < written_;) {
        if (!ReadExact(file_, head, sizeof head)) break;
        text.resize(static_cast<size_t>(std::max<int16_t>(0, GetI16(head + HeldLine::kLength))));
        if (!text.empty() && !ReadExact(file_, text.data(), static_cast<uint16_t>(text.size()))) break;
        LogLine(text);
        at += static_cast<int32_t>(sizeof head + text.size());
      }
    }
    for (size_t at = 0; at + HeldLine::kText <= bytes_.size();) {
      const size_t n = static_cast<size_t>(GetI16(bytes_.data() + at + HeldLine::kLength));
      LogLine(std::string(reinterpret_cast<const char*>(bytes_.data() + at + HeldLine::kText), n));
      at += HeldLine::kText + n;
    }
  }

 private:
  std::string dir_;
  int16_t file_ = 0;
  int32_t written_ = 0;
  std::vector<uint8_t> bytes_;
};

// --- The notices a rewrite owes (formats/noticejournal.h).

// The journal of the notices a rewrite owes, written as the rewrite goes:
// created with a count of 0, each notice appended; Finish forces the
// notices to the disk, then puts the count and checksum in and forces them
// with the journal's name: the count never stands for notices that are not
// there.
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
    EncodeNoticeJournalHead(head_, listInode);
    hasher_.Reset();
    return out_->Add(head_, sizeof head_);
  }
  bool Add(int16_t toSystem, int16_t fromSystem, const std::string& text) {
    uint8_t head[NoticeJournal::kText];
    EncodeOwedNoticeHead(head, {toSystem, fromSystem, static_cast<int16_t>(text.size())});
    ++count_;
    hasher_.Add(head, sizeof head);
    hasher_.Add(text.data(), text.size());
    return out_->Add(head, sizeof head) && out_->Add(text.data(), text.size());
  }
  // Success when the journal is on the disk whole; else it is gone.
  FileStatus Finish() {
    PutI32(head_ + NoticeJournal::kCount, count_);
    AddHeadToChecksum(hasher_, head_);
    PutU64(head_ + NoticeJournal::kChecksum, hasher_.Digest());
    // The count and the checksum in one write, from count to checksum.
    constexpr size_t kFrom = NoticeJournal::kCount, kTo = NoticeJournal::kChecksum + 8;
    FileStatus status = out_->Flush() ? ForceFile(h_, name_) : out_->Failure();
    if (status.ok() && !WriteAt(h_, static_cast<int32_t>(kFrom), head_ + kFrom, kTo - kFrom))
      status = FileStatus::Failed(FileStep::kWrite, name_);
    FCLOSE(h_);
    h_ = 0;
    // The count and the journal's name on the disk.
    if (status.ok() && !ForceWritten()) status = FileStatus::FromErrno(FileStep::kSync, name_, errno);
    if (!status.ok()) DELFILE(name_);
    return status;
  }
  void Discard() {
    if (h_ != 0) FCLOSE(h_);
    h_ = 0;
    DELFILE(name_);
  }
  NoticeJournalHead Head() const { return DecodeNoticeJournalHead(head_); }

 private:
  std::string name_;
  int16_t h_ = 0;
  int32_t count_ = 0;
  uint8_t head_[NoticeJournal::kHeaderSize] = {};
  FileHasher hasher_;
  std::unique_ptr<Gathered> out_;
};

// Reads the next notice of a journal; false when it is cut short.
bool NextNotice(int16_t h, int32_t& at, int32_t length, int16_t& toSystem, int16_t& fromSystem, std::string& text) {
  uint8_t head[NoticeJournal::kText];
  if (at + static_cast<int32_t>(sizeof head) > length || !ReadExact(h, head, sizeof head)) return false;
  const OwedNoticeHead notice = DecodeOwedNoticeHead(head);
  const int16_t n = notice.length;
  if (n < 0 || at + static_cast<int32_t>(sizeof head) + n > length) return false;
  text.resize(static_cast<size_t>(n));
  if (n > 0 && !ReadExact(h, text.data(), static_cast<uint16_t>(n))) return false;
  toSystem = notice.toSystem;
  fromSystem = notice.fromSystem;
  at += static_cast<int32_t>(sizeof head) + n;
  return true;
}

// The owed notices go to the host in batches of about this many bytes.
constexpr size_t kNoticeBatchBytes = 256 * 1024;

// Writes the posting fields of a journal of this layout: the notices from
// posted up to upTo are in the batch of that identity and size, forced
// before the batch is sealed.
bool NotePosting(int16_t counter, int32_t upTo, const FileId& id, int64_t size) {
  uint8_t posting[NoticeJournal::kChecksum - NoticeJournal::kPostingAt] = {};
  PutI32(posting, upTo);
  PutI32(posting + 4, static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)));
  PutU64(posting + NoticeJournal::kPacketDevice - NoticeJournal::kPostingAt, id.device);
  PutU64(posting + NoticeJournal::kPacketInode - NoticeJournal::kPostingAt, id.inode);
  return WriteAt(counter, static_cast<int32_t>(NoticeJournal::kPostingAt), posting, sizeof posting) &&
         FSYNC(counter) == 0;
}

// Counts the notices up to upTo posted, forced.
bool NotePosted(int16_t counter, int32_t upTo) {
  uint8_t done[4];
  PutI32(done, upTo);
  return WriteAt(counter, static_cast<int32_t>(NoticeJournal::kPosted), done, sizeof done) && FSYNC(counter) == 0;
}

// Posts the notices of the journal from the first one not yet posted, a
// batch at a time: each batch's notices and its file are noted in the
// journal (forced) before the batch is sealed, and counted posted after.
// A run stopped in between finds the noted batch sealed and waiting, and
// counts its notices posted; one stopped before the seal finds none and
// posts them again. True when all of them went out (the journal is then
// removed). resumed: it was left by a run before.
bool PostOwed(ReceiverState& s, const std::string& journal, const NoticeJournalHead& head, bool resumed) {
  const int16_t counter = FOPENNL(journal, 2);
  const int16_t in = counter == 0 ? 0 : FOPENNL(journal, 0);
  const int32_t length = in == 0 ? 0 : FLENGTH(in);
  uint8_t skipped[NoticeJournal::kHeaderSize];
  bool ok = in != 0 && ReadAt(in, 0, skipped, static_cast<uint16_t>(head.Size()));
  const int32_t count = ok ? head.count : 0;
  int32_t posted = head.posted < 0 ? 0 : head.posted;
  if (ok && resumed && !head.older && head.postingAt > posted && head.postingAt <= count &&
      SealedBatchWaits(s.packetDir, {head.packetDevice, head.packetInode}, GetI32(skipped + NoticeJournal::kPostingAt + 4))) {
    posted = head.postingAt;
    ok = NotePosted(counter, posted);
  }
  int32_t at = static_cast<int32_t>(head.Size());
  int16_t to = 0, from = 0;
  std::string text, bytes;
  std::vector<std::string> texts;
  for (int32_t i = 0; ok && i < count; ++i) {
    ok = NextNotice(in, at, length, to, from, text);
    if (!ok || i < posted) continue;
    PacketHeader header;
    bytes += NoticeBytes(header, kMsgKindOneLineNotice, to, from, text);
    texts.push_back(text);
    if (bytes.size() < kNoticeBatchBytes && i + 1 < count) continue;
    const int32_t upTo = i + 1;
    const int64_t size = static_cast<int64_t>(bytes.size());
    const FileStatus sent = PostMessages(s.packetDir, bytes, nullptr, [&](const FileId& id) {
      return head.older || NotePosting(counter, upTo, id, size);
    });
    if (!sent.ok()) {
      for (const std::string& t : texts) NoticeNotPosted(s, t, sent);
      ok = false;
      break;
    }
    // The batch is sealed: its notices are posted.
    NotePosted(counter, upTo);
    posted = upTo;
    bytes.clear();
    texts.clear();
  }
  if (in != 0) FCLOSE(in);
  if (counter != 0) FCLOSE(counter);
  if (ok) DELFILE(journal);
  return ok;
}

// A journal left by a run that stopped after its rewrite: the notices it
// still owes go out now. One whose list was never put in place (the run
// stopped before) owes nothing; one whose checksum does not hold is never
// trusted (formats/noticejournal.h). A failure when some could not be
// posted.
FileStatus PostLeftNotices(ReceiverState& s, const std::string& listName, const std::string& journal) {
  int16_t h;
  if (const FileStatus opened = OpenExistingNoLink(journal, 0, h); !opened.ok())
    return opened.missing() ? FileStatus() : opened;
  int32_t length = 0;
  const FileStatus looked = LengthOf(h, journal, length);
  uint8_t head[NoticeJournal::kHeaderSize] = {};
  FileId list;
  const int32_t first = std::min(length, static_cast<int32_t>(NoticeJournal::kHeaderSize));
  bool whole = looked.ok() && length >= static_cast<int32_t>(NoticeJournal::kOlderHeaderSize) &&
               ReadAt(h, 0, head, static_cast<uint16_t>(first));
  const NoticeJournalHead journalHead = DecodeNoticeJournalHead(head);
  whole = whole && journalHead.tagged && length >= static_cast<int32_t>(journalHead.Size()) &&
          NamedFileId(listName, list) && list.inode == journalHead.listInode;
  // From the first notice on; every notice it counts must be there whole
  // before any is posted.
  whole = whole && ReadAt(h, 0, head, static_cast<uint16_t>(journalHead.Size()));
  const int32_t count = whole ? journalHead.count : 0;
  int32_t at = static_cast<int32_t>(journalHead.Size());
  int16_t to = 0, from = 0;
  std::string text;
  FileHasher hasher;
  for (int32_t i = 0; whole && i < count; ++i) {
    whole = NextNotice(h, at, length, to, from, text);
    uint8_t noticeHead[NoticeJournal::kText];
    EncodeOwedNoticeHead(noticeHead, {to, from, static_cast<int16_t>(text.size())});
    hasher.Add(noticeHead, sizeof noticeHead);
    hasher.Add(text.data(), text.size());
  }
  FCLOSE(h);
  if (!whole) {
    DELFILE(journal);
    return FileStatus();
  }
  if (!journalHead.older) {
    AddHeadToChecksum(hasher, head);
    if (hasher.Digest() != journalHead.checksum) {
      LogLine("Removed The Damaged Journal " + journal +
              ": its checksum does not hold; the receipt notices it owed are not posted");
      DELFILE(journal);
      return FileStatus();
    }
  }
  if (PostOwed(s, journal, journalHead, true)) return FileStatus();
  return FileStatus::Failed(FileStep::kWrite, journal);  // as the step that failed left it
}

// --- One pass over the list.

// Where a pass writes: the records of the list as they stand after it.
struct PassOutput {
  int16_t handle;
  int32_t length = 0;  // bytes written
};

// Reads `length` bytes of records from `in`, applies the chunk's receipts
// to them and writes each record as it then is (none for one that goes) to
// `out`; each notice of a receipt that counted goes to the journal and the
// log's lines of what counted to `held`. A receipt applies to the first
// record of its transferId still in the list when it comes that has the
// receipt's sender as a destination, as if each were applied alone (a chunk
// is applied to what the chunks before it left). changed tells whether any
// record changed; false when a read or write failed.
bool Pass(int16_t in, int32_t length, const std::vector<KeptReceipt>& receipts, PassOutput& out, JournalWriter& journal,
          HeldLines& held, bool& changed) {
  // The receipts by transferId, equal ones in the order of the walk; NaN
  // equals no transferId.
  std::vector<uint32_t> order;
  order.reserve(receipts.size());
  for (size_t i = 0; i < receipts.size(); ++i) {
    if (receipts[i].transferId == receipts[i].transferId) order.push_back(static_cast<uint32_t>(i));
  }
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return receipts[a].transferId < receipts[b].transferId || (receipts[a].transferId == receipts[b].transferId && a < b);
  });
  std::vector<bool> met(receipts.size(), false);
  std::unordered_map<uint32_t, std::string> notFor;  // a record of its transferId that lacks its sender
  Gathered written(out.handle);
  out.length = 0;
  if (!SeekIn(out.handle, "", 0, 0).ok()) return false;
  if (!WriteHere(out.handle, "", nullptr, 0).ok()) return false;  // a working file used before is emptied
  if (!SeekIn(in, "", 0, 0).ok()) return false;
  uint8_t record[kSendRecordSize];
  for (int32_t at = 0; at < length; at += kRecord) {
    // A shorter rest at the end is kept as it is.
    const uint16_t n = static_cast<uint16_t>(length - at < kRecord ? length - at : kRecord);
    if (!ReadExact(in, record, n)) return false;
    bool removed = false;
    if (n == kRecord) {
      const double id = GetF64(record + FileEntry::kTransferId);
      auto it = std::lower_bound(order.begin(), order.end(), id,
                                 [&](uint32_t i, double v) { return receipts[i].transferId < v; });
      for (; it != order.end() && receipts[*it].transferId == id && !removed; ++it) {
        if (met[*it]) continue;
        const KeptReceipt& r = receipts[*it];
        const uint64_t proof = r.proof;
        const ReceiptEffect effect = CountReceipt(record, r.remoteSystem, r.proves ? &proof : nullptr);
        const std::string file = TextAt(record, FileEntry::kFileName, FileEntry::kFileNameWidth);
        if (effect == ReceiptEffect::kNotADestination) {
          // Left for a later record of the transferId that has it.
          notFor.try_emplace(*it, file);
          continue;
        }
        met[*it] = true;
        notFor.erase(*it);
        switch (effect) {
          case ReceiptEffect::kLast:
            removed = true;
            [[fallthrough]];
          case ReceiptEffect::kCounted: {
            changed = true;
            if (!journal.Add(r.localSystem, r.remoteSystem, NoticeText(r, record))) return false;
            for (const std::string& line : CountedText(r, record, removed))
              if (!held.Add(line)) return false;
            break;
          }
          case ReceiptEffect::kNotADestination:
            break;
          case ReceiptEffect::kDamaged:
            changed = true;
            if (!journal.Add(r.localSystem, r.remoteSystem,
                             "File '" + file + "' Delivered Damaged At @" + NumText(r.remoteSystem) +
                                 ": its hash is not the file's")) {
              return false;
            }
            LogLine(Described(r) + " For File '" + file +
                    "' Not Counted: the file was delivered damaged (its hash is not the file's)");
            break;
          case ReceiptEffect::kAlreadyConfirmed:
            LogLine(Described(r) + " For File '" + file +
                    "' Not Counted: the system has confirmed the send before");
            break;
        }
      }
    }
    if (!removed) {
      if (!written.Add(record, n)) return false;
      out.length += n;
    }
  }
  if (!written.Flush()) return false;
  for (uint32_t i = 0; i < receipts.size(); ++i) {
    if (met[i]) continue;
    const auto file = notFor.find(i);
    const std::string line =
        file != notFor.end()
            ? Described(receipts[i]) + " For File '" + file->second +
                  "' Not Counted: the system is not a destination of the send"
            : Described(receipts[i]) + " Matches No Send In " + kSendListName;
    if (!held.Add(line)) return false;
  }
  return true;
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
  } else {
    // A record of an older sender names no destinations: the systems whose
    // receipts counted are kept in its last 64 bytes, so that each counts once.
    const bool seenKept = GetText(targets + SendCounted::kTag, SendCounted::kTagWidth) == kSendCountedTag;
    int count = seenKept ? GetI16(targets + SendCounted::kCount) : 0;
    if (count < 0) count = 0;
    if (count > kMaxDestinations) count = kMaxDestinations;
    for (int slot = 0; slot < count; ++slot)
      if (GetI16(targets + SendCounted::kSystems + 2 * slot) == fromSystem) return ReceiptEffect::kAlreadyConfirmed;
    if (!seenKept) {
      PutText(targets + SendCounted::kTag, SendCounted::kTagWidth, kSendCountedTag);
      std::memset(targets + SendCounted::kSystems, 0, 2 * kMaxDestinations);
    }
    if (count < kMaxDestinations) {
      PutI16(targets + SendCounted::kSystems + 2 * count, fromSystem);
      PutI16(targets + SendCounted::kCount, static_cast<int16_t>(count + 1));
    }
  }
  const int16_t confirmsLeft = GetI16(sendRecord + FileEntry::kConfirmsLeft);
  if (confirmsLeft > 1) {
    PutI16(sendRecord + FileEntry::kConfirmsLeft, static_cast<int16_t>(confirmsLeft - 1));
    return ReceiptEffect::kCounted;
  }
  return ReceiptEffect::kLast;
}

void HandleReceipt(ReceiverState& s, const IncomingMessage& m) {
  KeptReceipts& kept = s.receipts;
  kept.chunk.push_back(KeptReceipt{m.net.F64(NetFileHeader::kTransferId), m.net.F64(NetFileHeader::kMadeAt),
                               GetU64(m.net.data() + NetFileHeader::kReceiptHash), m.systems.local, m.systems.remote,
                               m.net.Text(NetFileHeader::kReceiptHashTag, FileEntry::kFileHashTagWidth) == kFileHashTag});
  kept.last = m.systems;
  if (kept.chunk.size() == kChunk) SpillChunk(kept, s.packetDir);
}

void FinishReceipts(ReceiverState& s) {
  KeptReceipts& kept = s.receipts;
  const std::string name = s.packetDir + kSendListName;
  const std::string journal = name + kNoticeJournalSuffix;
  const int32_t total = kept.Total();
  if (total == 0 && !NameExists(journal)) return;
  HeldLines held(s.packetDir);
  int16_t error = 0;
  {
    FileLock lock(name);  // the sender appends to it
    // A send stopped half-way while the walk ran is undone before any record
    // goes: its undo cuts the list back to the length it had before the send.
    const FileStatus recovered = RecoverUnfinishedSendListLocked(s.packetDir);
    for (const StoppedSendNote& note : TakeStoppedSendNotes()) LogLine(note.text);
    if (!recovered.ok()) {
      error = recovered.error() > 0 ? recovered.error() : static_cast<int16_t>(kGeneralFailure);
      LogLine("Could Not Undo The Unfinished Send In " + s.packetDir + kSendJournalName + ": " + recovered.Words());
    } else if (const FileStatus left = PostLeftNotices(s, name, journal); !left.ok()) {
      // They are posted first, by a later run; this run's receipts wait.
      error = left.error();
      LogLine("Could Not Post The Receipt Notices Left In " + journal + ": " + left.Words());
    }
    if (kept.spill != 0 && !kept.chunk.empty()) {
    // The last chunk joins the others in the working file, so that the
    // passes read every chunk into one buffer.
    SpillChunk(kept, s.packetDir);
    std::vector<KeptReceipt>().swap(kept.chunk);
  }
  if (error == 0 && total > 0) error = kept.spillError;
    int32_t length = 0;
    const int16_t list = error != 0 || total == 0 ? 0 : OpenReadWrite(name, length);
    if (error != 0 || total == 0) {
      // nothing to apply
    } else if (list == 0) {
      error = FailureNumber(FileStatus::Failed(FileStep::kOpen, name));
    } else {
      // The new list goes into a sibling of the list (toolkit/fileio.h
      // FSIBLING) and the notices it owes into the journal, forced to the
      // disk before the sibling takes the list's place. The chunks before
      // the last are applied through two unnamed working files in turn.
      JournalWriter owed(journal);
      const size_t chunks = (static_cast<size_t>(total) + kChunk - 1) / kChunk;
      FileId sibId;
      const int16_t sibling = FSIBLING(list);
      int16_t work[2] = {0, 0};
      bool ok = sibling != 0 && FFILEID(sibling, sibId) && owed.Open(sibId.inode);
      for (int w = 0; ok && w < 2 && static_cast<size_t>(w) + 1 < chunks; ++w) ok = (work[w] = FSCRATCH(s.packetDir)) != 0;
      bool changed = false;
      int16_t in = list;
      int32_t inLength = length;
      std::vector<KeptReceipt> receipts;
      for (size_t c = 0; ok && c < chunks; ++c) {
        PassOutput out{c + 1 == chunks ? sibling : work[c % 2]};
        const std::vector<KeptReceipt>* chunk = LoadChunk(kept, c, receipts);
        ok = chunk != nullptr && Pass(in, inLength, *chunk, out, owed, held, changed);
        in = out.handle;
        inLength = out.length;
      }
      // What stopped the rewrite, as the step that failed left it.
      FileStatus failed = ok ? FileStatus() : FileStatus::Failed(FileStep::kWrite, name);
      receipts = std::vector<KeptReceipt>();
      for (int16_t w : work)
        if (w != 0) FCLOSE(w);
      if (ok && !changed) {
        owed.Discard();
        FDISCARD(sibling);
      } else {
        if (failed.ok()) failed = owed.Finish();
        if (failed.ok()) {
          error = FREPLACE(list, sibling);
        } else {
          error = FailureNumber(failed);
          if (sibling != 0) FDISCARD(sibling);
        }
        if (error != 0) {
          owed.Discard();
          DELFILE(journal);
        } else if (!PostOwed(s, journal, owed.Head(), false)) {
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
    if (total == 0) return;
    const Systems last = kept.last;
    kept.Clear();
    Report(s, Fault::kFailed, last, "Could Not Count" + NumText(total) + " Receipt(s) In " + kSendListName,
           ErrorInWords(error) + ", nothing was counted");
    return;
  }
  kept.Clear();
  // Counted: the list with the counts is in place.
  held.Log();
}

}  // namespace melka
