// Taking a dropped send's blocks back from a packet file: the block
// messages of the one transfer, and nothing else, get msgKind 65535 where
// they stand; messages with destination lists (of one entry or more), other
// transfers, receipts, notices and already deleted messages are stepped over
// by their lengths;
// the walk stops at a message that runs past the end and writes nothing
// beyond; a failing write is reported.
#include "store/dropsend.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "formats/netformat.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"
#include "tools/testsupport/wholefile.h"
#include "tools/testsupport/waiting.h"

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
      {"one-entry lists, framed as the receiver frames them",
       {{BlockOf(kOther, 1, {2}), false}, {BlockOf(kDropped, 2, {2}), true}, {BlockOf(kDropped, 3), true}},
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
    EXPECT_EQ(WaitingFileBytes(pdir), expected);
    // Run again it marks nothing more.
    ASSERT_TRUE(MarkBlocksDeleted(pdir, kDropped, blocks));
    EXPECT_EQ(blocks.marked, 0);
    EXPECT_EQ(WaitingFileBytes(pdir), expected);
    EXPECT_EQ(OpenHandleCount(), 0);
  }
}

// Every file that waits for the host is walked, the new ones and an old
// P398.NET; other files are left alone.
TEST(MarkBlocksDeletedTest, MarksInEveryFileThatWaitsForTheHost) {
  TempDir dir("melka-dropsend");
  const std::string pdir = dir.path() + "/";
  ASSERT_TRUE(WriteFile(pdir + "P398-000001.NET", BlockOf(kDropped, 1)));
  ASSERT_TRUE(WriteFile(pdir + "p398-000002.net", BlockOf(kDropped, 2)));
  ASSERT_TRUE(WriteFile(pdir + kPacketFileName, BlockOf(kDropped, 3)));
  ASSERT_TRUE(WriteFile(pdir + "OTHER.NET", BlockOf(kDropped, 3)));
  BlocksMarked blocks;
  ASSERT_TRUE(MarkBlocksDeleted(pdir, kDropped, blocks));
  EXPECT_EQ(blocks.marked, 3);
  EXPECT_EQ(ReadFileBytes(pdir + "P398-000001.NET"), Deleted(BlockOf(kDropped, 1)));
  EXPECT_EQ(ReadFileBytes(pdir + "p398-000002.net"), Deleted(BlockOf(kDropped, 2)));
  EXPECT_EQ(ReadFileBytes(pdir + kPacketFileName), Deleted(BlockOf(kDropped, 3)));
  EXPECT_EQ(ReadFileBytes(pdir + "OTHER.NET"), BlockOf(kDropped, 3));
}

// The drop waits for the lock the host holds while it reads a file; the
// host removes the file after its read, and what it read counts as gone.
TEST(MarkBlocksDeletedTest, AFileTheHostHoldsIsWaitedForAndOnceReadIsGone) {
  TempDir dir("melka-dropsend");
  const std::string pdir = dir.path() + "/";
  const std::string taken = pdir + "P398-000001.NET";
  ASSERT_TRUE(WriteFile(taken, BlockOf(kDropped, 1)));
  ASSERT_TRUE(WriteFile(pdir + "P398-000002.NET", BlockOf(kDropped, 2)));
  const int host = ::open(taken.c_str(), O_RDONLY);
  ASSERT_GE(host, 0);
  ASSERT_EQ(::flock(host, LOCK_EX), 0);
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(host);  // the lock stays with the parent's open file
    char go;
    if (::write(fromChild[1], "r", 1) != 1 || ::read(toChild[0], &go, 1) != 1) ::_exit(90);
    BlocksMarked blocks;
    const bool ok = MarkBlocksDeleted(pdir, kDropped, blocks).ok();
    ::_exit(ok ? blocks.marked : 99);
  }
  char ready;
  ASSERT_EQ(::read(fromChild[0], &ready, 1), 1);
  ASSERT_EQ(::write(toChild[1], "g", 1), 1);
  // While the host holds the file, the drop has not changed it.
  EXPECT_EQ(ReadFileBytes(taken), BlockOf(kDropped, 1));
  // The host has read it to its end: it removes the file and lets go.
  ASSERT_EQ(::unlink(taken.c_str()), 0);
  ::close(host);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "only the block of the file still waiting";
  EXPECT_EQ(ReadFileBytes(pdir + "P398-000002.NET"), Deleted(BlockOf(kDropped, 2)));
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
  EXPECT_EQ(WaitingFileBytes(pdir), expected);
}

}  // namespace
}  // namespace melka
