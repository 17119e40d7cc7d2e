// The notice journal's record: its header and each notice's fields at their
// offsets, little-endian, and read back as written.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "formats/noticejournal.h"

namespace melka {
namespace {

TEST(NoticeJournalTest, HeaderAtItsOffsets) {
  // The 0xAA filling makes any byte that the encoder leaves unwritten show up in the comparison.
  std::vector<uint8_t> head(NoticeJournal::kHeaderSize, 0xAA);
  EncodeNoticeJournalHead(head.data(), 0x0102030405060708ull);
  std::vector<uint8_t> expected = {'N', 'O', 'T', 'I', 'C', 'E', 'S', '2',  // tag
                                   8,   7,   6,   5,   4,   3,   2,   1,    // listInode
                                   0,   0,   0,   0,                        // posted
                                   0,   0,   0,   0,                        // count
                                   0xFF, 0xFF, 0xFF, 0xFF};                 // postingAt: none
  // The 28 bytes spelled out above are followed by zeros up to the header size.
  expected.resize(NoticeJournal::kHeaderSize, 0);  // the packet's identity, the checksum
  EXPECT_EQ(head, expected);
  head[NoticeJournal::kPosted] = 3;
  head[NoticeJournal::kCount + 1] = 1;  // 256
  // All four bytes are set because the field held -1: changing the lowest alone would leave
  // 0xFFFFFF40, which reads as -192.
  head[NoticeJournal::kPostingAt] = 0x40;
  head[NoticeJournal::kPostingAt + 1] = 0;
  head[NoticeJournal::kPostingAt + 2] = 0;
  head[NoticeJournal::kPostingAt + 3] = 0;
  head[NoticeJournal::kPacketInode] = 9;
  // The last of eight little-endian bytes is the highest, so the checksum reads with only its top
  // bit set.
  head[NoticeJournal::kChecksum + 7] = 0x80;
  NoticeJournalHead read = DecodeNoticeJournalHead(head.data());
  EXPECT_TRUE(read.tagged);
  EXPECT_FALSE(read.older);
  EXPECT_EQ(read.Size(), 64u);
  EXPECT_EQ(read.listInode, 0x0102030405060708ull);
  EXPECT_EQ(read.posted, 3);
  EXPECT_EQ(read.count, 256);
  EXPECT_EQ(read.postingAt, 64);
  EXPECT_EQ(read.packetInode, 9u);
  EXPECT_EQ(read.checksum, 0x8000000000000000ull);
  // The older layout: 24 bytes of header, read as before.
  head[7] = '1';
  read = DecodeNoticeJournalHead(head.data());
  EXPECT_TRUE(read.tagged);
  EXPECT_TRUE(read.older);
  EXPECT_EQ(read.Size(), 24u);
  EXPECT_EQ(read.posted, 3);
  EXPECT_EQ(read.count, 256);
  // The bytes at kPostingAt still hold 64 here, so the -1 comes from the decoder's handling of the
  // older tag and not from the data.
  EXPECT_EQ(read.postingAt, -1) << "no posting fields";
  head[0] = 'X';
  EXPECT_FALSE(DecodeNoticeJournalHead(head.data()).tagged) << "not a journal of notices";
}

TEST(NoticeJournalTest, NoticeFieldsAtTheirOffsets) {
  // The array ends where a notice's text begins; the comparison below also fails if that is not
  // after exactly 6 bytes.
  uint8_t head[NoticeJournal::kText];
  EncodeOwedNoticeHead(head, {12, -2, 300});
  // The fields are signed 16-bit numbers, low byte first: -2 is FE FF, and 300 is 0x012C, stored
  // as 2C 01.
  const uint8_t expected[] = {12, 0, 0xFE, 0xFF, 0x2C, 0x01};
  EXPECT_EQ(std::vector<uint8_t>(head, head + sizeof head), std::vector<uint8_t>(expected, expected + sizeof expected));
  const OwedNoticeHead read = DecodeOwedNoticeHead(head);
  EXPECT_EQ(read.toSystem, 12);
  EXPECT_EQ(read.fromSystem, -2);
  EXPECT_EQ(read.length, 300);
}

}  // namespace
}  // namespace melka
