// The notice journal's record: its header and each notice's fields at their
// offsets, little-endian, and read back as written.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "formats/noticejournal.h"

namespace melka {
namespace {

TEST(NoticeJournalTest, HeaderAtItsOffsets) {
  // The 0xAA fill exposes any byte the encoder skips: posted and count must be written as zeros,
  // not left alone.
  std::vector<uint8_t> head(NoticeJournal::kHeaderSize, 0xAA);
  EncodeNoticeJournalHead(head.data(), 0x0102030405060708ull);
  const std::vector<uint8_t> expected = {'N', 'O', 'T', 'I', 'C', 'E', 'S', '1',  // tag
                                         8,   7,   6,   5,   4,   3,   2,   1,    // listInode
                                         0,   0,   0,   0,                        // posted
                                         0,   0,   0,   0};                       // count
  EXPECT_EQ(head, expected);
  head[NoticeJournal::kPosted] = 3;
  // The second byte of a little-endian number counts 256s, so a decoder with the order reversed
  // would not give 256.
  head[NoticeJournal::kCount + 1] = 1;  // 256
  const NoticeJournalHead read = DecodeNoticeJournalHead(head.data());
  EXPECT_TRUE(read.tagged);
  EXPECT_EQ(read.listInode, 0x0102030405060708ull);
  EXPECT_EQ(read.posted, 3);
  EXPECT_EQ(read.count, 256);
  head[0] = 'X';
  EXPECT_FALSE(DecodeNoticeJournalHead(head.data()).tagged) << "not a journal of notices";
}

TEST(NoticeJournalTest, NoticeFieldsAtTheirOffsets) {
  // The array is kText bytes long, so comparing it with the six expected bytes also proves that
  // the text starts right after the three 16-bit fields.
  uint8_t head[NoticeJournal::kText];
  // -2 is stored as FE FF and 300, which is 0x012C, as 2C 01. The negative number checks that the
  // sign survives decoding.
  EncodeOwedNoticeHead(head, {12, -2, 300});
  const uint8_t expected[] = {12, 0, 0xFE, 0xFF, 0x2C, 0x01};
  EXPECT_EQ(std::vector<uint8_t>(head, head + sizeof head), std::vector<uint8_t>(expected, expected + sizeof expected));
  const OwedNoticeHead read = DecodeOwedNoticeHead(head);
  EXPECT_EQ(read.toSystem, 12);
  EXPECT_EQ(read.fromSystem, -2);
  EXPECT_EQ(read.length, 300);
}

}  // namespace
}  // namespace melka
