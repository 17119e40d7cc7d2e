// Sizes at the edge, on the built programs: the largest file that can be
// numbered in blocks (32767 blocks) sends and arrives whole, in one file
// for the host; an earlier version's P398.NET at the limit stops nothing.
// The files are sparse, so that the test stays quick.
#include <fcntl.h>
#include <unistd.h>

#include "send/send.h"
#include "tools/testsupport/packetreader.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/tests/commandsupport.h"
#include "tools/testsupport/waiting.h"

namespace melka::tools::test {
namespace {

// A sparse file of `size` bytes with a few marked places.
void MakeSparse(const std::string& path, int64_t size, const std::vector<std::pair<int64_t, std::string>>& marks) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  for (const auto& [at, text] : marks) ASSERT_EQ(::pwrite(fd, text.data(), text.size(), at), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

std::string ReadAt(const std::string& path, int64_t at, size_t n) {
  std::string out(n, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return "";
  const ssize_t got = ::pread(fd, out.data(), n, at);
  ::close(fd);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

class SizeLimitsTest : public CommandFixture {};

TEST_F(SizeLimitsTest, TheLargestFileSendsAndArrives) {
  const int64_t size = kMaxSendSize;  // 32767 blocks, the last of 31999 bytes
  const std::vector<std::pair<int64_t, std::string>> marks = {
      {0, "the start"}, {32736LL * 32000 - 4, "across block 32737"}, {size - 8, "the end!"}};
  MakeSparse(Sys(1, "BIG.BIN"), size, marks);
  TakeWaiting(Sys(1, "NET"));
  const RunResult sent = Command(1, {"send", "a", "BIG.BIN", "2"});
  ASSERT_EQ(sent.status, 0) << sent.out;
  const std::vector<std::string> waiting = WaitingPaths(Sys(1, "NET"));
  ASSERT_EQ(waiting.size(), 1u) << "one file for the host";
  const std::string packet = waiting[0];
  ASSERT_EQ(static_cast<int64_t>(FileSize(packet)), SendLength(size, 1)) << "32767 blocks, not one more";
  // The last block's header: number and count 32767, at its offset, the rest of the file.
  const int64_t lastAt = SendLength(size, 1) - (24 + 64 + 31999);
  const std::string head = ReadAt(packet, lastAt, 88);
  ASSERT_EQ(head.size(), 88u);
  EXPECT_EQ(testpkt::Get32(head, 18), 64 + 31999);
  EXPECT_EQ(testpkt::Get16(head, 24 + 26), 32767);
  EXPECT_EQ(testpkt::Get16(head, 24 + 28), 32767);
  EXPECT_EQ(testpkt::Get32(head, 24 + 40), 32766 * 32000);
  EXPECT_EQ(testpkt::Get32(head, 24 + 22), 31999);

  // System 2 receives it (its receipt checks the file's hash first).
  fs::rename(packet, Sys(2, "NET/IN.PKT"));
  const RunResult received = RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(2), 600);
  ASSERT_EQ(received.status, 0) << received.out.substr(0, 2000);
  const std::string arrived = Sys(2, "DLOADS/SYSOP/BIG.BIN");
  ASSERT_EQ(static_cast<int64_t>(FileSize(arrived)), size);
  for (const auto& [at, text] : marks) EXPECT_EQ(ReadAt(arrived, at, text.size()), text) << at;
  EXPECT_NE(ReadFile(Sys(2, "NET/MELKA.LOG")).find("Received File 'BIG.BIN' From System @ 1"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(Sys(2, "MELKHOLD")));
}

// Every batch for the host is a file of its own: an earlier version's
// P398.NET at or past what a receiver can walk stops neither a send nor a
// receipt, and is never written to.
TEST_F(SizeLimitsTest, AnEarlierPacketFileAtTheLimitStopsNoSendAndNoReceipt) {
  WriteFile(Sys(1, "F.BIN"), PatternBytes(5000));
  std::vector<testpkt::Block> blocks = testpkt::FileBlocks("SMALL.TXT", "a small file", 46000.5);
  blocks[0].from = 2;
  blocks[0].to = 1;
  const std::string packet = Sys(1, "NET/P398.NET");
  for (const int64_t size : {kMaxPacketLength, int64_t{4} << 30}) {
    SCOPED_TRACE(size);
    fs::remove(Sys(1, "NET/MELKATMP.SND"));
    fs::remove(Sys(1, "NET/MELKATMP.DON"));
    fs::remove(Sys(1, "DLOADS/SYSOP/SMALL.TXT"));
    TakeWaiting(Sys(1, "NET"));
    MakeSparse(packet, size, {{0, "an earlier message"}});
    const RunResult r = Command(1, {"send", "a", "F.BIN", "2"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 256u);
    WriteFile(Sys(1, "NET/IN.PKT"), testpkt::Message(blocks[0]));
    const RunResult received = RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(1));
    EXPECT_EQ(received.status, 0) << received.out;
    EXPECT_EQ(ReadFile(Sys(1, "DLOADS/SYSOP/SMALL.TXT")), "a small file");
    EXPECT_EQ(static_cast<int64_t>(FileSize(packet)), size) << "not a byte written to it";
    EXPECT_EQ(ReadAt(packet, 0, 18), "an earlier message");
    const testpkt::Walked w = testpkt::WalkPacket(NewWaitingBytes(Sys(1, "NET")));
    EXPECT_EQ(w.problem, "");
    int blocksOut = 0, receipts = 0;
    for (const testpkt::WalkedMessage& m : w.messages) {
      blocksOut += m.netCase == 1;
      receipts += m.netCase == 4;
    }
    EXPECT_EQ(blocksOut, 1) << "the send, in a file of its own";
    EXPECT_EQ(receipts, 1) << "the receipt, in a file of its own";
  }
  fs::remove(packet);
}

}  // namespace
}  // namespace melka::tools::test
