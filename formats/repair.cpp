/*
 * Turns ranges of lost blocks into messages that ask for them again, and fills the records kept
 * about sends and answers. MissingBlocksMessages packs the ranges and ParseRanges unpacks them
 * from the body of one message; MakeSource and SourcePath pair up the same way for a path. All of
 * it works in memory, so reading and writing files is left to the caller.
 */
#include "formats/repair.h"

#include <algorithm>

#include "formats/netformat.h"
#include "toolkit/bytes.h"

namespace melka {

int32_t BlocksIn(const std::vector<BlockRange>& ranges) {
  int32_t n = 0;
  // Both ends count, so 5 to 7 adds 3; a range must run from low to high or its term drops to zero
  // or below.
  for (const BlockRange& r : ranges) n += r.second - r.first + 1;
  return n;
}

std::string MissingBlocksMessages(int16_t fromSystem, int16_t toSystem, double transferId, int16_t blockCount,
                                  const std::vector<BlockRange>& ranges, double moment) {
  std::string out;
  // With 64 ranges to a message, 130 ranges become three messages with bodies of 256, 256 and 8
  // bytes; no ranges give an empty string.
  for (size_t at = 0; at < ranges.size(); at += kMostRangesPerMessage) {
    const size_t count = std::min<size_t>(kMostRangesPerMessage, ranges.size() - at);
    const int16_t length = static_cast<int16_t>(4 * count);
    PacketHeader h;
    NetFileHeader n;
    MakePacketHeader(h, NetFilePacket(toSystem, fromSystem, static_cast<int16_t>(NetFileHeader::kSize + length)));
    MakeNetFileHeaderAt(n,
                        {.netType = kNetType,
                         .netCase = kCaseMissingBlocks,
                         .toSystem = toSystem,
                         .fromSystem = fromSystem,
                         .blockLength = length,
                         .blockCount = blockCount,
                         .transferId = transferId},
                        /*madeAt=*/moment);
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
  // The list is already cleared, so a refused body leaves it empty, not with the ranges of an
  // earlier call.
  if (length <= 0 || length % 4 != 0 || length > 4 * kMostRangesPerMessage) return false;
  for (int32_t at = 0; at < length; at += 4) ranges.emplace_back(GetI16(body + at), GetI16(body + at + 2));
  return true;
}

bool MakeSource(SourceRecord& r, double transferId, const std::string& path, int32_t size, uint64_t hash,
                int16_t scrambled) {
  // Tested before the record is touched: on false it still holds its former contents.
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
  // The stored length ends the path, not its trailing blanks, so a path that itself ends in a
  // blank comes back whole. It must lie within the field, as MakeSource ensures.
  const int16_t length = r.I16(SourceRecord::kPathLength);
  return std::string(reinterpret_cast<const char*>(r.data() + SourceRecord::kPath), static_cast<size_t>(length));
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
