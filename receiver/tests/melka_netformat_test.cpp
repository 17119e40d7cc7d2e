// The four message operations, byte for byte.
#include <gtest/gtest.h>

#include "formats/netformat.h"
#include "store/outbox.h"
#include "receiver/tests/receiver_fixture.h"
#include "tools/testsupport/testfs.h"
#include "tools/testsupport/waiting.h"

namespace melka {
namespace {

using namespace testpkt;

class NetFormatTest : public ReceiverTest {};

// The explicit length keeps the zero bytes, so whole headers compare byte for byte.
std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

TEST_F(NetFormatTest, MakePacketHeaderFillsEveryField) {
  PacketHeader h;
  h.bytes.fill(0xEE);  // every byte is written
  MakePacketHeader(h, 27, 398, 12, 0, 3, 0, 64);
  EXPECT_EQ(Bytes(h.data(), 24), Header(12, 0, 3, 27, 398, 0, kWritten, 64));
  MakePacketHeader(h, 2, 0, 3, 1, 12, 4, -1);  // bodyLength widened with its sign
  std::string expected = Header(3, 1, 12, 2, 0, 4, kWritten, 0);
  // Bytes 18 to 21 hold bodyLength; -1 as a 32-bit value is four FF bytes, patched over the 0
  // given to Header.
  expected.replace(18, 4, "\xFF\xFF\xFF\xFF");
  EXPECT_EQ(Bytes(h.data(), 24), expected);
}

TEST_F(NetFormatTest, MakeNetFileHeaderFillsEveryField) {
  NetFileHeader n;
  n.bytes.fill(0xEE);
  MakeNetFileHeader(n, 12, 2, 7, 9, -1, -2, 5, 4, 34330.5, 3, 96000);
  // Starting from zeros also checks the gaps no Put fills: bytes 6-7, 10-11 and 44-63 must come
  // out as 0, not 0xEE.
  std::string e(64, '\0');
  Put16(e, 0, 12);
  Put16(e, 2, 2);
  Put16(e, 4, 7);
  Put16(e, 8, 9);
  // No argument carries this time; MakeNetFileHeader supplies it itself.
  PutDouble(e, 12, kNow);
  Put16(e, 20, -1);
  Put32(e, 22, -2);
  Put16(e, 26, 5);
  Put16(e, 28, 4);
  PutDouble(e, 30, 34330.5);
  Put16(e, 38, 3);
  Put32(e, 40, 96000);
  EXPECT_EQ(Bytes(n.data(), 64), e);
}

TEST_F(NetFormatTest, PostNetMessageAppendsBothHeaders) {
  PacketHeader h;
  NetFileHeader n;
  MakePacketHeader(h, 27, 398, 12, 0, 3, 0, 64);
  MakeNetFileHeader(n, 12, 11, 0, 0, 0, 0, 0, 0, 6, 0, 0);
  const std::string one = Bytes(h.data(), 24) + Bytes(n.data(), 64);
  EXPECT_TRUE(PostNetMessage(h, n, "NET\\"));
  EXPECT_TRUE(PostNetMessage(h, n, "NET\\"));
  EXPECT_EQ(WaitingBytes("NET"), one + one);
  // 6.0 as a little-endian double, at offset 30 behind the 24-byte packet header. The length 8 is
  // needed because the literal starts with zero bytes.
  EXPECT_EQ(one.substr(24 + 30, 8), std::string("\0\0\0\0\0\0\x18\x40", 8));
  EXPECT_FALSE(PostNetMessage(h, n, "NOSUCH\\"));
}

TEST_F(NetFormatTest, PostNoticeWritesTheTextWithoutTrailingBlanks) {
  PacketHeader h;
  EXPECT_TRUE(PostNotice(h, 15, 3, 12, "abc   ", ""));
  // The length field counts the trimmed text, 3 and not 6.
  EXPECT_EQ(WaitingBytes("."), Header(3, 1, 12, 15, 0, 0, kWritten, 3) + "abc");
  EXPECT_EQ(WaitingBytes(".").size(), 27u);
}

TEST_F(NetFormatTest, FailedAppendLeavesNoPartOfTheMessage) {
  WriteFile("P398.NET", "12345");
  PacketHeader h;
  {
    TestFileSys fs;
    // The message takes 24 + 13 = 37 bytes, so 10 run out inside its header.
    fs.writeBudget = 10;  // the disk fills within the message
    ScopedFileSys scoped(&fs);
    EXPECT_FALSE(PostNotice(h, 15, 3, 12, "a notice text", ""));
  }
  // Earlier bytes must survive: the failed append is taken back to the old end, not the whole file
  // dropped.
  EXPECT_EQ(WaitingBytes("."), "12345");
}

}  // namespace
}  // namespace melka
