/*
 * Works both sides of a transfer that has blocks missing. HandleMissingBlocks only reads an ask
 * from the packet and merges it into the state's list; AnswerAsks later passes each entry through
 * Answer, which ends in a resend, a refusal notice or just a report. In the other direction,
 * AskForStaleTransfers lets StaleTransfers pick the waiting transfers, asks for each one, and
 * hands the moments it settled to KeepAsksDue. The due moment kept there lets a later run skip
 * reading the lists.
 */
#include "receiver/repairs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/configrecord.h"
#include "store/asksdue.h"
#include "store/netlist.h"
#include "store/outbox.h"
#include "store/pending.h"
#include "store/recordfile.h"
#include "store/repairlists.h"
#include "store/transferid.h"
#include "send/send.h"
#include "receiver/melka.h"
#include "receiver/report.h"
#include "toolkit/bytes.h"
#include "toolkit/clock.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

// Names the ask by its transfer key, for use until the send record has given a file name; FileTag
// takes over from there.
std::string AskTag(const KeptAsk& a) {
  return "Ask For Blocks Of Transfer " + TransferKey(a.transferId) + " From System @" + NumText(a.asker);
}

std::string FileTag(const std::string& name, const KeptAsk& a) {
  return "Ask For Blocks Of File '" + name + "' From System @" + NumText(a.asker);
}

// The send list record of the transfer; false when there is none.
bool FindSend(const std::string& packetDir, double transferId, std::array<uint8_t, kSendRecordSize>& record,
              FileStatus& read) {
  // False has two meanings, so the caller must test read first: the list could not be read, or it
  // was read and has no such transfer. A tail shorter than one record is not looked at.
  std::vector<uint8_t> bytes;
  read = ReadWholeRecords(packetDir + kSendListName, kSendRecordSize, bytes);
  for (size_t at = 0; read.ok() && at + kSendRecordSize <= bytes.size(); at += kSendRecordSize) {
    if (GetF64(bytes.data() + at + FileEntry::kTransferId) != transferId) continue;
    std::memcpy(record.data(), bytes.data() + at, kSendRecordSize);
    return true;
  }
  return false;
}

// Whether the transfer and system had an answer less than a day ago.
bool AnsweredToday(const std::string& packetDir, const KeptAsk& a, double now, FileStatus& read) {
  // The outcome in the record is not looked at, so a refusal holds off a repeated ask just as a
  // resend does. An answer at 100.25 still counts at 101.0 (0.75 of a day) but no longer at
  // 101.25; one stamped later than now counts too, its difference being negative.
  std::vector<AnswerRecord> answers;
  read = ReadAnswers(packetDir, answers);
  for (const AnswerRecord& r : answers) {
    if (r.I16(AnswerRecord::kFromSystem) == a.asker && r.F64(AnswerRecord::kTransferId) == a.transferId &&
        now - r.F64(AnswerRecord::kAnsweredAt) < 1.0)
      return true;
  }
  return false;
}

// Sends nothing but a notice to the asking system that says why.
void Refuse(ReceiverState& s, const KeptAsk& a, const std::string& what, const std::string& why, double now) {
  std::string text = what + " Refused By @" + NumText(a.local) + ": " + why;
  // Only the notice is cut to 79 bytes; the log line below keeps the whole reason.
  if (text.size() > 79) text.resize(79);
  AnswerRecord record;
  FillAnswer(record, a.asker, a.transferId, AnswerRecord::kRefused, 0, now);
  PacketHeader h;
  const std::string notice = NoticeBytes(h, kMsgKindOneLineNotice, a.asker, a.local, text);
  // When this fails the ask is reported as not saved rather than refused, so that it is met again
  // when the packet is run again.
  if (const FileStatus posted = PostAnswer(s.packetDir, record, notice); !posted.ok()) {
    Report(Fault::kNotSaved, AskTag(a) + " Not Answered Now: " + posted.Words());
    return;
  }
  LogLine(AskTag(a) + " Refused: " + why + " (notice sent)");
}

void Answer(ReceiverState& s, const KeptAsk& a) {
  const double now = NowDateTime();
  // Such an ask gets a log line only: no notice goes out and no answer is recorded for it.
  if (a.damaged || a.ranges.empty()) {
    LogLine(AskTag(a) + " Refused: blocks outside the transfer's " + NumText(a.blockCount) +
            " blocks, nothing sent");
    return;
  }
  FileStatus read;
  if (AnsweredToday(s.packetDir, a, now, read)) {
    LogLine(AskTag(a) + " Passed Over: answered less than a day ago");
    return;
  }
  std::array<uint8_t, kSendRecordSize> record{};
  // FindSend overwrites read, so it runs only when the answers were read well. The one test below
  // then covers both lists.
  const bool found = read.ok() && FindSend(s.packetDir, a.transferId, record, read);
  if (!read.ok()) {
    Report(Fault::kNotSaved, AskTag(a) + " Not Answered Now: " + read.Words());
    return;
  }
  const std::string transfer = "Repair Of " + TransferKey(a.transferId, a.local);
  if (!found) {
    Refuse(s, a, transfer, "no such send", now);
    return;
  }
  const std::string name = GetText(record.data() + FileEntry::kFileName, FileEntry::kFileNameWidth);
  const std::string what = "Repair Of '" + name + "'";
  const uint8_t* t = record.data() + kSendTargetsOffset;
  int16_t destTotal = GetI16(record.data() + FileEntry::kConfirmsLeft);
  // Only a record with this tag holds a destination list; without it the count, systems and
  // confirmed bits read below would mean nothing.
  if (GetText(t + SendTargets::kTag, SendTargets::kTagWidth) != kSendTargetsTag) {
    Refuse(s, a, what, "the send does not name its destinations", now);
    return;
  }
  // Keeps the slot search and the shift below within kMaxDestinations whatever count the record
  // holds; a stored 0 is taken as 1.
  destTotal = std::clamp<int16_t>(GetI16(t + SendTargets::kCount), 1, kMaxDestinations);
  int slot = 0;
  while (slot < destTotal && GetI16(t + SendTargets::kSystems + 2 * slot) != a.asker) ++slot;
  if (slot == destTotal) {
    Refuse(s, a, what, "not a destination of the send", now);
    return;
  }
  // Bit n belongs to the system in slot n: a word of 5 (binary 101) means slots 0 and 2 have
  // confirmed and slot 1 has not.
  if ((GetU16(t + SendTargets::kConfirmed) >> slot) & 1) {
    Refuse(s, a, what, "the file was confirmed", now);
    return;
  }
  Resend r;
  // As with FindSend, false with a good status means the source is not there, which is final and
  // refused; a failed read is left for the next run.
  if (!FindSource(s.packetDir, a.transferId, r.source, read)) {
    if (!read.ok()) {
      Report(Fault::kNotSaved, FileTag(name, a) + " Not Answered Now: " + read.Words());
      return;
    }
    Refuse(s, a, what, "the file is gone", now);
    return;
  }
  const int32_t size = r.source.I32(SourceRecord::kFileSize);
  // There is one block more than the full ones, so a size of exactly 2 * kBlockData gives 3 blocks
  // and an empty file gives 1.
  const int16_t blockCount = static_cast<int16_t>(size / kBlockData + 1);
  // The ranges were checked against the ask's own count, so this match is also what keeps the
  // indexing of wanted below in bounds.
  if (blockCount != a.blockCount) {
    LogLine(FileTag(name, a) + " Refused: it names" + NumText(a.blockCount) + " blocks, the file has" +
            NumText(blockCount) + ", nothing sent");
    return;
  }
  // Block numbers start at 1, so element 0 stays false and the extra element makes room for the
  // last block.
  r.wanted.assign(static_cast<size_t>(blockCount) + 1, false);
  int32_t blocks = 0;
  for (const BlockRange& range : a.ranges) {
    for (int b = range.first; b <= range.second; ++b) {
      // A block named by two ranges is counted once: 2 to 4 and 4 to 6 make 5 blocks, not 6.
      if (!r.wanted[static_cast<size_t>(b)]) ++blocks;
      r.wanted[static_cast<size_t>(b)] = true;
    }
  }
  Network network;
  network.packetDir = s.packetDir;
  network.ownSystem = a.local;
  r.network = network;
  r.toSystem = a.asker;
  r.destTotal = destTotal;
  r.sendRecord = record;
  FillAnswer(r.answer, a.asker, a.transferId, AnswerRecord::kSent, blocks, now);
  FileStatus why;
  switch (ResendBlocks(r, why)) {
    case ResendOutcome::kSent:
      LogLine("Sent" + NumText(blocks) + " Block(s) Of File '" + name + "' Again To System @" + NumText(a.asker));
      return;
    case ResendOutcome::kGone:
      Refuse(s, a, what, "the file is gone", now);
      return;
    case ResendOutcome::kChanged:
      Refuse(s, a, what, "the file has changed since the send", now);
      return;
    // No notice here: a refusal would be recorded as the answer and hold off the retry for a day.
    case ResendOutcome::kFailed:
      Report(Fault::kNotSaved, FileTag(name, a) + " Not Answered Now: " + why.Words() + ", nothing sent");
      return;
  }
}

}  // namespace

void HandleMissingBlocks(ReceiverState& s, const IncomingMessage& m) {
  const NetFileHeader& n = m.net;
  const int32_t length = n.I32(NetFileHeader::kBlockLength);
  // The length comes from the message, so it is checked before it sizes the buffer. With a wrong
  // one the start of the next message cannot be found, hence the end of the walk.
  if (length < 0 || length > s.packet.Left()) {
    s.stopWalk = true;
    Report(s, Fault::kRefused, m.systems, "Refused Message",
           "missing-blocks length" + NumText(length) + ", walk stopped");
    return;
  }
  std::vector<uint8_t> body(static_cast<size_t>(length));
  if (!s.packet.Read(body.data(), length)) {
    PacketNotRead(s);
    return;
  }
  KeptAsk a;
  a.asker = m.systems.remote;
  a.local = m.systems.local;
  a.transferId = n.F64(NetFileHeader::kTransferId);
  a.blockCount = n.I16(NetFileHeader::kBlockCount);
  std::vector<BlockRange> ranges;
  // A damaged ask is still kept, so that its damage also spoils the other parts of the same ask
  // when they are merged.
  a.damaged = !ParseRanges(body.data(), length, ranges) || a.blockCount < 1;
  for (const BlockRange& r : ranges) {
    // With a block count of 10, the range 3 to 7 passes, while 0 to 2, 7 to 3 and 9 to 11 each
    // damage the ask.
    if (r.first < 1 || r.second < r.first || r.second > a.blockCount) a.damaged = true;
  }
  LogLine(AskTag(a) + ":" + NumText(static_cast<int32_t>(ranges.size())) + " range(s) of" + NumText(a.blockCount) +
          " blocks");
  // Parts of one ask must be joined before answering: answered singly, the later ones would be
  // passed over as answered less than a day ago. Parts that disagree on the block count damage the
  // whole.
  for (KeptAsk& kept : s.asks) {
    if (kept.asker == a.asker && kept.local == a.local && kept.transferId == a.transferId) {
      kept.damaged = kept.damaged || a.damaged || kept.blockCount != a.blockCount;
      kept.ranges.insert(kept.ranges.end(), ranges.begin(), ranges.end());
      return;
    }
  }
  a.ranges = ranges;
  s.asks.push_back(std::move(a));
}

void AnswerAsks(ReceiverState& s) {
  std::vector<KeptAsk> taken;
  // Empties the state's list first, so a second call does not answer the same asks again.
  taken.swap(s.asks);
  for (const KeptAsk& a : taken) Answer(s, a);
}

namespace {

// The moment from which a transfer's next ask is counted, and whether it is
// one that is ever asked for.
bool AskableFrom(const IncomingTransfer& t, const AskTimes& asks, double& from) {
  const double last = t.lastBlockAt != 0 ? t.lastBlockAt : t.firstBlockAt;
  // One of a damaged id, kept by an older run, is the sysop's to drop: its
  // sender would refuse the ask.
  if (last == 0 || t.fromSystem == 0 || !SoundTransferId(t.transferId)) return false;
  double askedAt = 0;
  int16_t before = 0;
  // The later of the two moments counts: a last block at 100 and an ask at 103 give 103, while an
  // ask at 98 gives 100.
  from = asks.Find(t.fromSystem, t.transferId, askedAt, before) ? std::max(last, askedAt) : last;
  return true;
}

}  // namespace

bool StaleTransfers(const std::string& packetDir, const std::string& holdDir, int askAfterDays, double now,
                    StaleLook& look, std::string& error) {
  look = StaleLook{};
  if (askAfterDays <= 0) return true;
  AsksDue due;
  // The kept moment is believed only if it was made from enough entries and does not lie in the
  // future. With a period of 3 days and a moment of 100, a run at 102.5 reads no lists and one at
  // 103 looks again.
  if (ReadAsksDue(packetDir, holdDir, due) && due.entries >= kDueKeptFrom && now >= due.from &&
      now - due.from < askAfterDays)
    return true;
  look.made = true;
  look.startedAt = now;
  std::vector<IncomingTransfer> incoming;
  size_t names = 0;
  if (!ReadIncoming(packetDir, holdDir, incoming, error, &names)) return false;
  AskTimes asks;
  asks.Load(packetDir);
  look.entries = static_cast<int32_t>(std::min<size_t>(incoming.size() + names, INT32_MAX));
  for (const IncomingTransfer& t : incoming) {
    double from = 0;
    if (!AskableFrom(t, asks, from)) continue;
    if (now - from < askAfterDays) {
      // Zero stands for none yet, so it must not win the comparison as the smallest moment.
      if (look.earliest == 0 || from < look.earliest) look.earliest = from;
      continue;
    }
    look.stale.push_back(t);
  }
  return true;
}

void KeepAsksDue(const std::string& packetDir, const std::string& holdDir, const StaleLook& look,
                 const std::vector<double>& settledAt) {
  // StaleTransfers ignores a record of fewer entries than this, so writing one would be of no use.
  if (!look.made || look.entries < kDueKeptFrom) return;
  AsksDue due;
  due.entries = look.entries;
  // The start of the look is the latest moment kept: with nothing waiting, the next look comes a
  // full period after this one.
  due.from = look.startedAt;
  if (look.earliest != 0) due.from = std::min(due.from, look.earliest);
  for (size_t i = 0; i < look.stale.size(); ++i) {
    const IncomingTransfer& t = look.stale[i];
    const double last = t.lastBlockAt != 0 ? t.lastBlockAt : t.firstBlockAt;
    // A transfer not settled counts from its last block, which is already overdue, so the next run
    // looks again. A settledAt shorter than the stale list leaves the rest unsettled.
    due.from = std::min(due.from, i < settledAt.size() && settledAt[i] != 0 ? settledAt[i] : last);
  }
  // A record that cannot be written leaves the old one, which still holds.
  WriteAsksDue(packetDir, holdDir, due);
}

void AskForStaleTransfers(ReceiverState& s, int askAfterDays) {
  if (askAfterDays <= 0) return;
  const double now = NowDateTime();
  StaleLook look;
  std::string error;
  if (!StaleTransfers(s.packetDir, s.holdDir, askAfterDays, now, look, error)) {
    LogLine("Could Not Look For Transfers To Ask For: " + error);
    return;
  }
  std::vector<double> settledAt(look.stale.size(), 0);
  Network network;
  bool known = false;
  for (size_t i = 0; i < look.stale.size(); ++i) {
    const IncomingTransfer& t = look.stale[i];
    const double last = t.lastBlockAt != 0 ? t.lastBlockAt : t.firstBlockAt;
    // Looked up once, and only if something is stale. It can fail only before the first ask, so
    // returning without KeepAsksDue loses no settled moment.
    if (!known && !NetworkOfPacketDir(Trimmed(Config.NetDataDir()), s.packetDir, network)) {
      LogLine("Could Not Ask For Missing Blocks: no network of the host's network list has the packet directory " +
              s.packetDir);
      return;
    }
    known = true;
    int16_t to = 0;
    int32_t blocks = 0;
    const std::string what =
        t.fileName.empty() ? "Transfer " + TransferKey(t.transferId, t.keySystem) : "File '" + t.fileName + "'";
    FileStatus why;
    switch (
        AskForBlocks(s.packetDir, s.holdDir, network.ownSystem, t.transferId, t.keySystem, now, to, blocks, &why)) {
      case AskOutcome::kAsked:
        LogLine("Asked System @" + NumText(to) + " For" + NumText(blocks) + " Missing Block(s) Of " + what +
                ", No Block For" + NumText(static_cast<int32_t>(now - last)) + " Days");
        settledAt[i] = now;
        break;
      // settledAt stays 0 here, which keeps the transfer overdue for the next run.
      case AskOutcome::kFailed:
        Report(Fault::kNotSaved, "Could Not Ask For The Missing Blocks Of " + what + ": " + why.Words());
        break;
      default:
        // Nothing to ask for now: a later block or arrivals record is
        // written later, and moves the transfer's moment on.
        settledAt[i] = now;
        break;
    }
  }
  KeepAsksDue(s.packetDir, s.holdDir, look, settledAt);
}

}  // namespace melka
