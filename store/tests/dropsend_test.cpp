// Taking a dropped send's blocks back from a packet file: the block
// messages of the one transfer, and nothing else, get msgKind 65535 where
// they stand; messages with destination lists, other transfers, receipts,
// notices and already deleted messages are stepped over by their lengths;
// the walk stops at a message that runs past the end and writes nothing
// beyond; a failing write is reported.
#include "store/dropsend.h"

#include <gtest/gtest.h>

#include "formats/netformat.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"
#include "tools/testsupport/wholefile.h"

namespace melka {
namespace {

using namespace testpkt;

constexpr double kDropped = 45000.25, kOther = 45000.5;

// A block message of a transfer, with or without a destination list.
std::vector<uint8_t> BlockOf(double id, int16_t number, std::vector<int16_t> list = {}) {
  NetSpec n;
  n.netCase = number == 1 ? 1 : 2;
  n.transferId = id;
  n.blockCount = 3;
  n.blockNumber = number;
  n.toSystem = list.empty() ? 2 : 0;
  n.fromSystem = 1;
  if (number == 1) n.after = BuildEntryAndNote("F.BIN", 70000, id, 3, 1);
  n.after.resize(n.after.size() + 100, 7);
  return BuildMessage(NetMessage(list.empty() ? 2 : 0, 1, BuildNetBody(n), std::move(list)));
}

std::vector<uint8_t> Deleted(std::vector<uint8_t> m) {
  PutI16(m.data() + PacketHeader::kMsgKind, kMsgKindDeleted);
  return m;
}

struct Part {
  std::vector<uint8_t> bytes;
  bool marked;  // the drop marks it
};

struct Case {
  const char* name;
  std::vector<Part> parts;
  int32_t marked, standing;
};

TEST(MarkBlocksDeletedTest, MarksTheTransfersBlocksAndNothingElse) {
  const std::vector<uint8_t> receipt = Bytes(Receipt(1, 2, kDropped, 45001.0));
  const std::vector<uint8_t> notice = BuildMessage(Notice(15, 1, 2, "Hello"));
  std::vector<uint8_t> runsPast = BlockOf(kDropped, 3);
  PutI32(runsPast.data() + PacketHeader::kBodyLength, 1 << 20);
  const std::vector<Case> cases = {
      {"one system", {{BlockOf(kDropped, 1), true}, {BlockOf(kDropped, 2), true}, {BlockOf(kDropped, 3), true}}, 3, 3},
      {"lists, between others",
       {{BlockOf(kOther, 1), false},
        {BlockOf(kDropped, 1, {2, 3}), true},
        {notice, false},
        {BlockOf(kOther, 2, {2, 3, 4}), false},
        {BlockOf(kDropped, 2, {2, 3}), true},
        {receipt, false}},
       2, 2},
      {"marked before", {{Deleted(BlockOf(kDropped, 1)), false}, {BlockOf(kDropped, 2), true}}, 1, 2},
      {"none of it", {{BlockOf(kOther, 1), false}, {receipt, false}}, 0, 0},
      {"stops at damage", {{BlockOf(kDropped, 1), true}, {runsPast, false}, {BlockOf(kDropped, 2), false}}, 1, 1},
      {"empty", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("melka-dropsend");
    const std::string pdir = dir.path() + "/";
    std::vector<uint8_t> packet, expected;
    for (const Part& p : c.parts) {
      Append(packet, p.bytes);
      Append(expected, p.marked ? Deleted(p.bytes) : p.bytes);
    }
    ASSERT_TRUE(WriteFile(pdir + kPacketFileName, packet));
    BlocksMarked blocks;
    ASSERT_TRUE(MarkBlocksDeleted(pdir, kDropped, blocks));
    EXPECT_EQ(blocks.marked, c.marked);
    EXPECT_EQ(blocks.standing, c.standing);
    EXPECT_EQ(blocks.blockCount, c.standing > 0 ? 3 : 0);
    EXPECT_EQ(ReadFileBytes(pdir + kPacketFileName), expected);
    // Run again it marks nothing more.
    ASSERT_TRUE(MarkBlocksDeleted(pdir, kDropped, blocks));
    EXPECT_EQ(blocks.marked, 0);
    EXPECT_EQ(ReadFileBytes(pdir + kPacketFileName), expected);
    EXPECT_EQ(OpenHandleCount(), 0);
  }
}

TEST(MarkBlocksDeletedTest, NoPacketFileIsNothingWaiting) {
  TempDir dir("melka-dropsend");
  BlocksMarked blocks;
  EXPECT_TRUE(MarkBlocksDeleted(dir.path() + "/", kDropped, blocks));
  EXPECT_EQ(blocks.standing, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + kPacketFileName));
}

TEST(MarkBlocksDeletedTest, AFailingWriteIsReported) {
  TempDir dir("melka-dropsend");
  const std::string pdir = dir.path() + "/";
  std::vector<uint8_t> packet = BlockOf(kDropped, 1);
  Append(packet, BlockOf(kDropped, 2));
  ASSERT_TRUE(WriteFile(pdir + kPacketFileName, packet));
  TestFileSys fs;
  fs.failCall = TestFileSys::kWriteCall;
  fs.failAt = 2;
  fs.failErrno = EIO;
  BlocksMarked blocks;
  {
    ScopedFileSys installed(&fs);
    EXPECT_FALSE(MarkBlocksDeleted(pdir, kDropped, blocks));
  }
  EXPECT_TRUE(fs.failed);
  EXPECT_EQ(OpenHandleCount(), 0);
  // Whole messages, the first marked at most; run again, both are.
  ASSERT_TRUE(MarkBlocksDeleted(pdir, kDropped, blocks));
  std::vector<uint8_t> expected = Deleted(BlockOf(kDropped, 1));
  Append(expected, Deleted(BlockOf(kDropped, 2)));
  EXPECT_EQ(ReadFileBytes(pdir + kPacketFileName), expected);
}

}  // namespace
}  // namespace melka
