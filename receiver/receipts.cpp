#include "receiver/receipts.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "formats/outbox.h"
#include "toolkit/bytes.h"
#include "toolkit/checkedio.h"
#include "toolkit/clock.h"
#include "toolkit/doserror.h"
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
  std::string notice;    // the one-line notice, once it has counted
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

// The receipts of each transferId in the order of the walk, with the first
// not yet applied. A receipt applies to the first record of its transferId
// that is still in the list when it comes, as if each were applied alone.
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
    while (w.next < w.receipts.size() && !removed) {
      Receipt& r = kept[w.receipts[w.next++]];
      r.met = true;
      switch (CountReceipt(record, r.remoteSystem)) {
        case ReceiptEffect::kLast:
          removed = true;
          [[fallthrough]];
        case ReceiptEffect::kCounted:
          changed = true;
          r.notice = NoticeText(r, record);
          break;
        case ReceiptEffect::kNotADestination:
          LogLine(Described(r) + " For File '" + TextAt(record, FileEntry::kFileName, FileEntry::kFileNameWidth) +
                  "' Not Counted: the system is not a destination of the send");
          break;
        case ReceiptEffect::kAlreadyConfirmed:
          LogLine(Described(r) + " For File '" + TextAt(record, FileEntry::kFileName, FileEntry::kFileNameWidth) +
                  "' Not Counted: the system has confirmed the send before");
          break;
      }
    }
    if (changed) {
      Change& c = changes[i];
      c.removed = removed;
      if (!removed) c.bytes.assign(record, record + sizeof record);
    }
  }
  return true;
}

// Writes the new list into a sibling of the list and puts it in the list's
// place; 0 or the error number.
int16_t Rewrite(int16_t list, int32_t length, const std::unordered_map<int32_t, Change>& changes) {
  const int16_t sibling = FSIBLING(list);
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
  if (!ok) {
    if (ErrorWord == -1) ErrorWord = kGeneralFailure;  // the list ended before its length
    const int16_t error = ErrorWord;
    FDISCARD(sibling);
    return error;
  }
  return FREPLACE(list, sibling);
}

}  // namespace

ReceiptEffect CountReceipt(uint8_t* sendRecord, int16_t fromSystem) {
  uint8_t* targets = sendRecord + kSendTargetsOffset;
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
    PutU16(targets + SendTargets::kConfirmed, static_cast<uint16_t>(confirmed | bit));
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
                         s.localSystem, s.remoteSystem, false, ""});
}

void FinishReceipts(ReceiverState& s) {
  if (kept.empty()) return;
  std::unordered_map<double, Waiting> byId;
  for (size_t i = 0; i < kept.size(); ++i) {
    const double id = kept[i].transferId;
    if (id == id) byId[id].receipts.push_back(i);  // NaN equals no transferId
  }
  int16_t error = 0;
  {
    const std::string name = s.packetDir + kSendListName;
    FileLock lock(name);  // the sender appends to it
    int32_t length = 0;
    const int16_t list = OpenReadWrite(name, length);
    std::unordered_map<int32_t, Change> changes;
    if (list == 0 || !Apply(list, length / kRecord, byId, changes)) {
      error = ErrorWord == 0 || ErrorWord == -1 ? static_cast<int16_t>(kGeneralFailure) : ErrorWord;
    } else if (!changes.empty()) {
      error = Rewrite(list, length, changes);
    }
    FCLOSE(list);
  }
  if (error != 0) {
    // Nothing was counted: a run of the packet again counts them all.
    NoteOutcome(kExitRetry);
    const int16_t remote = s.remoteSystem;
    s.remoteSystem = kept.back().remoteSystem;
    ReportDamage(s, "Could Not Count" + NumText(static_cast<int32_t>(kept.size())) + " Receipt(s) In " + kSendListName,
                 "error" + NumText(error) + ", nothing was counted");
    s.remoteSystem = remote;
    kept.clear();
    return;
  }
  for (const Receipt& r : kept) {
    if (!r.met) {
      LogLine(Described(r) + " Matches No Send In " + kSendListName);
    } else if (!r.notice.empty() &&
               !PostNotice(s.buf.header, kMsgKindOneLineNotice, r.localSystem, r.remoteSystem, r.notice, s.packetDir)) {
      NoteOutcome(kExitRetry);
      LogLine("Could Not Post The Notice: " + r.notice);
    }
  }
  kept.clear();
}

}  // namespace melka
