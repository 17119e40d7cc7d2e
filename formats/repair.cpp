#include "formats/repair.h"

#include <algorithm>

#include "formats/outbox.h"
#include "formats/recordfile.h"
#include "toolkit/checkedio.h"
#include "toolkit/filelock.h"
#include "toolkit/filemaint.h"
#include "toolkit/fileio.h"

namespace melka {

std::vector<BlockRange> MissingRanges(const Arrivals& a) {
  std::vector<BlockRange> ranges;
  for (int b = 1; b <= a.blockCount; ++b) {
    if (a.Has(b)) continue;
    if (!ranges.empty() && ranges.back().second == b - 1) {
      ranges.back().second = static_cast<int16_t>(b);
    } else {
      ranges.emplace_back(static_cast<int16_t>(b), static_cast<int16_t>(b));
    }
  }
  return ranges;
}

int32_t BlocksIn(const std::vector<BlockRange>& ranges) {
  int32_t n = 0;
  for (const BlockRange& r : ranges) n += r.second - r.first + 1;
  return n;
}

std::string MissingBlocksMessages(int16_t fromSystem, int16_t toSystem, double transferId, int16_t blockCount,
                                  const std::vector<BlockRange>& ranges, double moment) {
  std::string out;
  for (size_t at = 0; at < ranges.size(); at += kMostRangesPerMessage) {
    const size_t count = std::min<size_t>(kMostRangesPerMessage, ranges.size() - at);
    const int16_t length = static_cast<int16_t>(4 * count);
    PacketHeader h;
    NetFileHeader n;
    MakePacketHeader(h, kMsgKindNetFile, kAppNumber, toSystem, 0, fromSystem, 0,
                     static_cast<int16_t>(NetFileHeader::kSize + length));
    MakeNetFileHeaderAt(n, kNetType, kCaseMissingBlocks, toSystem, fromSystem, 0, length, blockCount, 0, transferId, 0,
                        0, moment);
    out += NetMessageBytes(h, n);
    for (size_t i = at; i < at + count; ++i) {
      uint8_t pair[4];
      PutI16(pair, ranges[i].first);
      PutI16(pair + 2, ranges[i].second);
      out.append(reinterpret_cast<const char*>(pair), sizeof pair);
    }
  }
  return out;
}

bool ParseRanges(const uint8_t* body, int32_t length, std::vector<BlockRange>& ranges) {
  ranges.clear();
  if (length <= 0 || length % 4 != 0 || length > 4 * kMostRangesPerMessage) return false;
  for (int32_t at = 0; at < length; at += 4) ranges.emplace_back(GetI16(body + at), GetI16(body + at + 2));
  return true;
}

namespace {

// The position of the record whose int16 at 0 and double at 8 match; -1
// when there is none.
int32_t FindKeyed(const std::vector<uint8_t>& bytes, size_t size, int16_t system, double transferId) {
  for (size_t at = 0; at + size <= bytes.size(); at += size) {
    if (GetI16(bytes.data() + at) == system && GetF64(bytes.data() + at + 8) == transferId)
      return static_cast<int32_t>(at);
  }
  return -1;
}

}  // namespace

bool LastAsk(const std::string& packetDir, int16_t toSystem, double transferId, double& askedAt, int16_t& blocks) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeRecords(packetDir + kAskListName, AskRecord::kSize, bytes)) return false;
  const int32_t at = FindKeyed(bytes, AskRecord::kSize, toSystem, transferId);
  if (at < 0) return false;
  askedAt = GetF64(bytes.data() + at + AskRecord::kAskedAt);
  blocks = GetI16(bytes.data() + at + AskRecord::kBlocks);
  return true;
}

bool NoteAsk(const std::string& packetDir, int16_t toSystem, double transferId, double askedAt, int32_t blocks) {
  const std::string name = packetDir + kAskListName;
  const FileLock lock(name);  // the command line asks too
  std::vector<uint8_t> bytes;
  if (!ReadWholeRecords(name, AskRecord::kSize, bytes)) return false;
  AskRecord r;
  r.SetI16(AskRecord::kToSystem, toSystem);
  r.SetI16(AskRecord::kBlocks, static_cast<int16_t>(blocks > 32767 ? 32767 : blocks));
  r.SetF64(AskRecord::kTransferId, transferId);
  r.SetF64(AskRecord::kAskedAt, askedAt);
  int32_t length = 0;
  const int16_t h = OpenReadWrite(name, length);
  if (h == 0) return false;
  const int32_t found = FindKeyed(bytes, AskRecord::kSize, toSystem, transferId);
  // A partial record left by a failed write is written over.
  const int32_t at = found >= 0 ? found : static_cast<int32_t>(bytes.size());
  const bool ok = WriteAt(h, at, r.data(), AskRecord::kSize);
  if (!ok && found < 0) SETFILEN(h, at);
  FCLOSE(h);
  return ok;
}

AskOutcome AskForBlocks(const std::string& packetDir, const std::string& holdDir, int16_t ownSystem, double transferId,
                        int16_t keySystem, double now, int16_t& toSystem, int32_t& blocks) {
  Arrivals a;
  switch (LoadArrivals(holdDir, transferId, keySystem, a)) {
    case ArrivalsLoad::kLoaded:
      break;
    case ArrivalsLoad::kFailed:
      return AskOutcome::kFailed;
    default:
      return AskOutcome::kUnknown;
  }
  if (a.fromSystem == 0) return AskOutcome::kUnknown;
  const std::vector<BlockRange> ranges = MissingRanges(a);
  if (ranges.empty()) return AskOutcome::kNothingMissing;
  toSystem = a.fromSystem;
  blocks = BlocksIn(ranges);
  {
    Outbox outbox(packetDir);
    if (!outbox.Append(MissingBlocksMessages(ownSystem, a.fromSystem, transferId, a.blockCount, ranges, now)))
      return AskOutcome::kFailed;
  }
  // The ask is out; a record that fails only lets the next check ask again.
  NoteAsk(packetDir, a.fromSystem, transferId, now, blocks);
  return AskOutcome::kAsked;
}

bool FindSource(const std::string& packetDir, double transferId, SourceRecord& record, bool& readable) {
  std::vector<uint8_t> bytes;
  readable = ReadWholeRecords(packetDir + kSourceListName, SourceRecord::kSize, bytes);
  if (!readable) return false;
  bool found = false;
  for (size_t at = 0; at + SourceRecord::kSize <= bytes.size(); at += SourceRecord::kSize) {
    const uint8_t* p = bytes.data() + at;
    if (GetText(p + SourceRecord::kTag, SourceRecord::kTagWidth) != kSourceTag ||
        GetF64(p + SourceRecord::kTransferId) != transferId)
      continue;
    std::copy(p, p + SourceRecord::kSize, record.bytes.begin());
    found = true;  // the newest counts
  }
  const int16_t length = found ? record.I16(SourceRecord::kPathLength) : 0;
  return found && length >= 1 && length <= static_cast<int16_t>(SourceRecord::kPathWidth);
}

bool MakeSource(SourceRecord& r, double transferId, const std::string& path, int32_t size, uint64_t hash,
                int16_t scrambled) {
  if (path.empty() || path.size() > SourceRecord::kPathWidth) return false;
  r.Clear();
  r.SetText(SourceRecord::kTag, SourceRecord::kTagWidth, kSourceTag);
  r.SetI16(SourceRecord::kScrambled, scrambled);
  r.SetI16(SourceRecord::kPathLength, static_cast<int16_t>(path.size()));
  r.SetF64(SourceRecord::kTransferId, transferId);
  r.SetI32(SourceRecord::kFileSize, size);
  PutU64(r.data() + SourceRecord::kFileHash, hash);
  r.SetText(SourceRecord::kPath, SourceRecord::kPathWidth, path);
  return true;
}

std::string SourcePath(const SourceRecord& r) {
  const int16_t length = r.I16(SourceRecord::kPathLength);
  return std::string(reinterpret_cast<const char*>(r.data() + SourceRecord::kPath), static_cast<size_t>(length));
}

bool NoteDropped(const std::string& packetDir, int16_t fromSystem, double transferId, double droppedAt) {
  const std::string name = packetDir + kDroppedListName;
  const FileLock lock(name);
  DroppedRecord r;
  r.SetI16(DroppedRecord::kFromSystem, fromSystem);
  r.SetF64(DroppedRecord::kTransferId, transferId);
  r.SetF64(DroppedRecord::kDroppedAt, droppedAt);
  int32_t length = 0;
  const int16_t h = OpenReadWrite(name, length);
  if (h == 0) return false;
  const int32_t at = length - length % static_cast<int32_t>(DroppedRecord::kSize);  // a rest cut short is written over
  const bool ok = WriteAt(h, at, r.data(), DroppedRecord::kSize);
  if (!ok) SETFILEN(h, at);
  FCLOSE(h);
  return ok;
}

bool WasDropped(const std::string& packetDir, int16_t fromSystem, double transferId) {
  std::vector<uint8_t> bytes;
  return ReadWholeRecords(packetDir + kDroppedListName, DroppedRecord::kSize, bytes) &&
         FindKeyed(bytes, DroppedRecord::kSize, fromSystem, transferId) >= 0;
}

bool ReadAnswers(const std::string& packetDir, std::vector<AnswerRecord>& answers) {
  std::vector<uint8_t> bytes;
  answers.clear();
  if (!ReadWholeRecords(packetDir + kAnswerListName, AnswerRecord::kSize, bytes)) return false;
  for (size_t at = 0; at + AnswerRecord::kSize <= bytes.size(); at += AnswerRecord::kSize) {
    AnswerRecord a;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + AnswerRecord::kSize), a.bytes.begin());
    answers.push_back(a);
  }
  return true;
}

void FillAnswer(AnswerRecord& a, int16_t fromSystem, double transferId, int16_t outcome, int32_t blocks,
                double answeredAt) {
  a.Clear();
  a.SetI16(AnswerRecord::kFromSystem, fromSystem);
  a.SetI16(AnswerRecord::kOutcome, outcome);
  a.SetI32(AnswerRecord::kBlocks, blocks);
  a.SetF64(AnswerRecord::kTransferId, transferId);
  a.SetF64(AnswerRecord::kAnsweredAt, answeredAt);
}

}  // namespace melka
