// A send stopped at any system call (killed, or the call failing), with the
// host taking what waits for it at once, as its pick-up may: the send is
// either whole for the host (every block exactly once in what it took and
// what waits after the next start) and listed, or not sent at all, nothing
// of it taken; one that said it was sent is. A send whose batch was sealed
// but not yet renamed into place is handed over by the next start of every
// program.
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "formats/netformat.h"
#include "store/handover.h"
#include "store/sendjournal.h"
#include "tools/testsupport/packetreader.h"
#include "tools/tests/commandsupport.h"
#include "tools/testsupport/waiting.h"

namespace melka::tools::test {
namespace {

constexpr int kBlocks = 60;  // two gathered runs of blocks, the second read after the first is written
const std::string kJournal = std::string("NET/") + kSendJournalName;

class SendHandOverTest : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    content_ = PatternBytes(kBlocks * 32000 - 700, 7);
    WriteFile(Sys(1, "BIG.BIN"), content_);
    TakeWaiting(Sys(1, "NET"));
  }
  std::vector<std::string> Injected(const std::string& call, const std::string& fault, int when) const {
    return {"/usr/bin/strace", "-f",     "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
            "inject=" + call + ":" + fault + ":when=" + std::to_string(when)};
  }
  static std::multiset<int> Blocks(const std::string& packet) {
    std::multiset<int> blocks;
    const testpkt::Walked w = testpkt::WalkPacket(packet);
    EXPECT_EQ(w.problem, "");
    for (const testpkt::WalkedMessage& m : w.messages)
      if (m.netCase == 1 || m.netCase == 2) blocks.insert(m.blockNumber);
    return blocks;
  }
  // No private batch and no journal left.
  void ExpectSettled() {
    EXPECT_FALSE(fs::exists(Sys(1, "NET/" + std::string(kHandOverWritingName))));
    EXPECT_FALSE(fs::exists(Sys(1, "NET/" + std::string(kHandOverReadyName))));
    EXPECT_FALSE(fs::exists(Sys(1, kJournal)));
  }

  std::vector<uint8_t> content_;
};

TEST_F(SendHandOverTest, ASendStoppedAnywhereIsWholeForTheHostOrNotSent) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  std::map<std::string, int> calls;
  {
    RunResult r;
    calls = CallCounts(1, {"send", "a", "BIG.BIN", "2"}, r);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(Blocks(WaitingBytes(Sys(1, "NET"))).size(), static_cast<size_t>(kBlocks));
    ASSERT_GT(calls["renameat2"], 0);
  }
  int sent = 0, notSent = 0;
  for (const std::string fault : {"signal=KILL", "error=EIO", "error=ENOSPC"}) {
    for (const std::string call : {"write", "writev", "openat", "fsync", "fdatasync", "rename", "renameat2", "unlink"}) {
      for (int when = 1; when <= calls[call]; ++when) {
        const std::string point = fault + " at " + call + " " + std::to_string(when);
        SCOPED_TRACE(point);
        TakeWaiting(Sys(1, "NET"));
        fs::remove(Sys(1, "NET/MELKATMP.SND"));
        fs::remove(Sys(1, "NET/MELKATMP.SRC"));
        std::vector<std::string> argv = Injected(call, fault, when);
        argv.push_back(Bin("MELKACMD"));
        for (const char* a : {"send", "a", "BIG.BIN", "2"}) argv.push_back(a);
        const RunResult r = RunProgram(argv, Sys(1));
        const bool reportedSent = r.status == 0;
        // The host takes what waits, then a program starts again.
        std::string taken = WaitingBytes(Sys(1, "NET"));
        TakeWaiting(Sys(1, "NET"));
        const RunResult next = Command(1, {"list", "a"});
        ASSERT_EQ(next.status, 0) << next.out;
        taken += WaitingBytes(Sys(1, "NET"));
        const std::multiset<int> blocks = Blocks(taken);
        const bool listed = FileSize(Sys(1, "NET/MELKATMP.SND")) == kSendRecordSize;
        if (listed) {
          ++sent;
          EXPECT_EQ(blocks.size(), static_cast<size_t>(kBlocks)) << r.out;
          for (int b = 1; b <= kBlocks; ++b) EXPECT_EQ(blocks.count(b), 1u) << "block " << b;
        } else {
          ++notSent;
          EXPECT_TRUE(blocks.empty()) << "blocks of a send that is not listed went to the host: " << r.out;
          EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u);
          EXPECT_FALSE(reportedSent) << "reported sent but not sent: " << r.out;
        }
        ExpectSettled();
      }
    }
  }
  EXPECT_GT(sent, 0);
  EXPECT_GT(notSent, 0);
  std::cout << "send stopped: " << sent << " times sent, " << notSent << " times not sent\n";
}

TEST_F(SendHandOverTest, EveryProgramHandsOverASealedSendAtItsStart) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  for (const char* program : {"MELKACMD", "MELKAM", "MELKACFG", "MELKA"}) {
    SCOPED_TRACE(program);
    TakeWaiting(Sys(1, "NET"));
    fs::remove(Sys(1, "NET/MELKATMP.SND"));
    // The batch sealed, its rename into place failing: committed, not yet
    // handed over.
    std::vector<std::string> argv = Injected("renameat2", "error=EIO", 2);
    argv.push_back(Bin("MELKACMD"));
    for (const char* a : {"send", "a", "BIG.BIN", "2"}) argv.push_back(a);
    const RunResult r = RunProgram(argv, Sys(1));
    EXPECT_EQ(r.status, 75) << r.out;
    EXPECT_NE(r.out.find("Send Finished At The Next Start!!!"), std::string::npos) << r.out;
    ASSERT_TRUE(fs::exists(Sys(1, "NET/" + std::string(kHandOverReadyName)))) << r.out;
    EXPECT_FALSE(AnyWaiting(Sys(1, "NET")));
    EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), kSendRecordSize);
    const std::string name(program);
    if (name == "MELKACMD") {
      ASSERT_EQ(Command(1, {"list", "a"}).status, 0);
    } else if (name == "MELKA") {
      WriteFile(Sys(1, "NET/IN.PKT"), "");
      const RunResult run = RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(1));
      EXPECT_EQ(run.status, 0) << run.out;
    } else {
      auto pty = Start(program, Sys(1));
      ASSERT_TRUE(pty->WaitForText("Enter Choice:", kWait)) << pty->Screen();
      pty->Type("q");
      ASSERT_TRUE(pty->WaitExit(kWait)) << pty->Screen();
    }
    const std::multiset<int> blocks = Blocks(WaitingBytes(Sys(1, "NET")));
    EXPECT_EQ(blocks.size(), static_cast<size_t>(kBlocks));
    EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), kSendRecordSize);
    ExpectSettled();
  }
  // Carried, it arrives whole once, and its receipt ends the send.
  ASSERT_EQ(CarryMail().status, 0);
  EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/BIG.BIN")), content_);
}

}  // namespace
}  // namespace melka::tools::test
