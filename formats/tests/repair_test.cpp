// The ranges of a missing-blocks message: a body of whole 4-byte ranges, at
// least one and at most 64 of them; any other length is no ask. And the
// messages that ask for many ranges, split at 64 a message, read back as
// the ranges they were made of.
#include "formats/repair.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/netformat.h"
#include "toolkit/bytes.h"

namespace melka {
namespace {

TEST(RepairRanges, OnlyABodyOfOneTo64WholeRangesIsRead) {
  std::vector<uint8_t> body(4 * (kMostRangesPerMessage + 2));
  for (size_t at = 0; at + 4 <= body.size(); at += 4) {
    PutI16(body.data() + at, static_cast<int16_t>(at / 4 + 1));
    PutI16(body.data() + at + 2, static_cast<int16_t>(at / 4 + 1));
  }
  struct Case {
    int32_t length;
    bool read;
  } cases[] = {
      {0, false}, {-4, false}, {4, true}, {8, true}, {1, false}, {5, false}, {6, false}, {7, false},
      {4 * kMostRangesPerMessage, true}, {4 * kMostRangesPerMessage - 1, false},
      {4 * kMostRangesPerMessage + 4, false}, {4 * kMostRangesPerMessage + 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<BlockRange> ranges{{9, 9}};
    EXPECT_EQ(ParseRanges(body.data(), c.length, ranges), c.read);
    if (c.read) {
      ASSERT_EQ(ranges.size(), static_cast<size_t>(c.length / 4));
      EXPECT_EQ(ranges.back(), BlockRange(static_cast<int16_t>(c.length / 4), static_cast<int16_t>(c.length / 4)));
    }
  }
}

TEST(RepairRanges, ManyRangesGoInMessagesOf64ThatReadBackAsThem) {
  std::vector<BlockRange> ranges;
  for (int16_t b = 1; b <= 2 * kMostRangesPerMessage + 1; ++b) ranges.emplace_back(static_cast<int16_t>(2 * b),
                                                                                    static_cast<int16_t>(2 * b));
  const std::string bytes = MissingBlocksMessages(3, 12, 34337.25, 400, ranges, 34337.5);
  std::vector<BlockRange> back;
  size_t messages = 0;
  for (size_t at = 0; at + PacketHeader::kSize + NetFileHeader::kSize <= bytes.size(); ++messages) {
    const auto* m = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    const int32_t body = GetI32(m + PacketHeader::kBodyLength);
    const int32_t length = GetI32(m + PacketHeader::kSize + NetFileHeader::kBlockLength);
    ASSERT_EQ(body, static_cast<int32_t>(NetFileHeader::kSize) + length);
    std::vector<BlockRange> part;
    ASSERT_TRUE(ParseRanges(m + PacketHeader::kSize + NetFileHeader::kSize, length, part));
    back.insert(back.end(), part.begin(), part.end());
    at += PacketHeader::kSize + static_cast<size_t>(body);
  }
  EXPECT_EQ(messages, 3u);
  EXPECT_EQ(back, ranges);
}

}  // namespace
}  // namespace melka
