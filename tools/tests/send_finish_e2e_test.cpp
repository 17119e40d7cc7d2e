// A send killed half-way whose P398.NET the host takes before the next
// start: the host has its first blocks, so the send cannot be undone. The
// next start of a program finishes it, all its blocks again into a new
// P398.NET and then its record, once, and says so in the log and to the
// sysop; a fault at any system call of that finishing leaves what the next
// start completes. A file gone or changed since cannot be finished: the
// send is not listed, and the sysop is told to send it again.
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "formats/netformat.h"
#include "store/sendjournal.h"
#include "tools/testsupport/packetreader.h"
#include "tools/tests/commandsupport.h"

namespace melka::tools::test {
namespace {

constexpr int kBlocks = 60;  // two gathered runs of blocks, the second read after the first is written
const std::string kJournal = std::string("NET/") + kSendJournalName;

class SendFinishTest : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    content_ = PatternBytes(kBlocks * 32000 - 700, 7);
    WriteFile(Sys(1, "BIG.BIN"), content_);
  }
  std::vector<std::string> Injected(const std::string& call, const std::string& fault, int when) const {
    return {"/usr/bin/strace", "-f",     "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
            "inject=" + call + ":" + fault + ":when=" + std::to_string(when)};
  }
  // MELKACMD send of BIG.BIN to system 2, killed at its second writev (the
  // blocks going in), then the host takes P398.NET away.
  void KilledSendTaken() {
    std::vector<std::string> argv = Injected("writev", "signal=KILL", 2);
    argv.push_back(Bin("MELKACMD"));
    for (const char* a : {"send", "a", "BIG.BIN", "2"}) argv.push_back(a);
    const RunResult r = RunProgram(argv, Sys(1));
    ASSERT_NE(r.status, 0) << r.out;
    ASSERT_TRUE(fs::exists(Sys(1, kJournal)));
    fs::rename(Sys(1, "NET/P398.NET"), Sys(1, "NET/TAKEN.NET"));
    const std::multiset<int> taken = Blocks(ReadFile(Sys(1, "NET/TAKEN.NET")));
    ASSERT_GE(taken.size(), 1u);
    ASSERT_LT(taken.size(), static_cast<size_t>(kBlocks)) << "the host has the first blocks only";
  }
  static std::multiset<int> Blocks(const std::string& packet) {
    std::multiset<int> blocks;
    const testpkt::Walked w = testpkt::WalkPacket(packet);
    EXPECT_EQ(w.problem, "");
    for (const testpkt::WalkedMessage& m : w.messages)
      if (m.netCase == 1 || m.netCase == 2) blocks.insert(m.blockNumber);
    return blocks;
  }
  // The send finished: every block once in the new P398.NET, one record, no journal.
  void ExpectFinished() {
    const std::multiset<int> again = Blocks(fs::exists(Sys(1, "NET/P398.NET")) ? ReadFile(Sys(1, "NET/P398.NET")) : "");
    EXPECT_EQ(again.size(), static_cast<size_t>(kBlocks));
    for (int b = 1; b <= kBlocks; ++b) EXPECT_EQ(again.count(b), 1u) << "block " << b;
    EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), kSendRecordSize);
    EXPECT_FALSE(fs::exists(Sys(1, kJournal)));
  }

  std::vector<uint8_t> content_;
};

TEST_F(SendFinishTest, TheNextStartFinishesTheSendAndItArrivesOnce) {
  ASSERT_NO_FATAL_FAILURE(KilledSendTaken());
  // The host delivers what it took: system 2 holds part of the transfer.
  fs::rename(Sys(1, "NET/TAKEN.NET"), Sys(1, "NET/P398.NET"));
  ASSERT_EQ(CarryMail().status, 0);
  ASSERT_FALSE(fs::exists(Sys(2, "DLOADS/SYSOP/BIG.BIN")));

  const RunResult listed = Command(1, {"list", "a"});
  ASSERT_EQ(listed.status, 0) << listed.out;
  const std::string text =
      "Finished The Send Of 'BIG.BIN' Stopped Before, Whose First Blocks The Host Had Taken: Sent 'BIG.BIN', " +
      std::to_string(content_.size()) + " bytes in " + std::to_string(kBlocks) + " blocks, on TRAVONET to System(s) @2";
  EXPECT_NE(listed.out.find("MELKACMD: " + text), std::string::npos) << listed.out;
  EXPECT_NE(ReadFile(Sys(1, "NET/MELKA.LOG")).find(text), std::string::npos);
  EXPECT_NE(listed.out.find("BIG.BIN"), listed.out.find("MELKACMD: ")) << "and the send is listed";
  ExpectFinished();
  // A second start has nothing more to do.
  const std::string packet = ReadFile(Sys(1, "NET/P398.NET"));
  const RunResult again = Command(1, {"list", "a"});
  EXPECT_EQ(again.out.find("Finished"), std::string::npos) << again.out;
  EXPECT_EQ(ReadFile(Sys(1, "NET/P398.NET")), packet);

  // The rest arrives, the file is whole at system 2, once, and its receipt
  // ends the send at system 1.
  ASSERT_EQ(CarryMail().status, 0);
  EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/BIG.BIN")), content_);
  ASSERT_EQ(CarryMail().status, 0);
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u) << "the receipt came";
  EXPECT_EQ(ReadFile(Sys(1, "NET/MELKA.LOG")).find("Could Not"), std::string::npos);
}

TEST_F(SendFinishTest, EveryProgramFinishesItAtItsStartAndSaysSoOnItsScreen) {
  for (const char* program : {"MELKAM", "MELKACFG", "MELKA"}) {
    SCOPED_TRACE(program);
    for (const char* name : {"NET/P398.NET", "NET/TAKEN.NET", "NET/MELKATMP.SND", "NET/MELKATMP.SRC", "NET/MELKA.LOG"})
      fs::remove(Sys(1, name));
    ASSERT_NO_FATAL_FAILURE(KilledSendTaken());
    const std::string shown = "Finished The Send Of 'BIG.BIN' Stopped Before, Whose First Blocks";
    if (std::string(program) == "MELKA") {
      WriteFile(Sys(1, "NET/IN.PKT"), "");
      const RunResult r = RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(1));
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
    } else {
      auto pty = Start(program, Sys(1));
      ASSERT_TRUE(pty->WaitForText("Enter Choice:", kWait)) << pty->Screen();
      EXPECT_TRUE(pty->WaitForText(shown, kWait)) << pty->Screen();
      pty->Type("q");
      ASSERT_TRUE(pty->WaitExit(kWait)) << pty->Screen();
    }
    EXPECT_NE(ReadFile(Sys(1, "NET/MELKA.LOG")).find(shown), std::string::npos);
    ExpectFinished();
  }
}

TEST_F(SendFinishTest, ASendKilledAfterItsRecordOnlyLosesItsJournal) {
  // Killed at the removal of its journal: every block went into the file
  // that the host then took, and the record is in the list.
  std::vector<std::string> argv = Injected("unlink", "signal=KILL", 1);
  argv.push_back(Bin("MELKACMD"));
  for (const char* a : {"send", "a", "BIG.BIN", "2"}) argv.push_back(a);
  ASSERT_NE(RunProgram(argv, Sys(1)).status, 0);
  ASSERT_TRUE(fs::exists(Sys(1, kJournal)));
  fs::rename(Sys(1, "NET/P398.NET"), Sys(1, "NET/TAKEN.NET"));
  EXPECT_EQ(Blocks(ReadFile(Sys(1, "NET/TAKEN.NET"))).size(), static_cast<size_t>(kBlocks));
  ASSERT_EQ(Command(1, {"list", "a"}).status, 0);
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), kSendRecordSize);
  EXPECT_FALSE(fs::exists(Sys(1, kJournal)));
  EXPECT_TRUE(!fs::exists(Sys(1, "NET/P398.NET")) || Blocks(ReadFile(Sys(1, "NET/P398.NET"))).empty())
      << "nothing sent again";
}

TEST_F(SendFinishTest, AFileGoneOrChangedSinceIsNotFinishedAndTheSysopIsTold) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"gone", [](const std::string& f) { fs::remove(f); }, " is gone"},
      {"longer", [](const std::string& f) { WriteFile(f, ReadFile(f) + "more"); }, " has changed since"},
      {"same size and date, other bytes",
       [](const std::string& f) {
         const auto when = fs::last_write_time(f);
         std::string bytes = ReadFile(f);
         bytes[bytes.size() - 10] ^= 1;
         WriteFile(f, bytes);
         fs::last_write_time(f, when);
       },
       " has changed since"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"NET/P398.NET", "NET/TAKEN.NET", "NET/MELKATMP.SND", "NET/MELKATMP.SRC", "NET/MELKA.LOG"})
      fs::remove(Sys(1, name));
    WriteFile(Sys(1, "BIG.BIN"), content_);
    // Killed at the write of its source record (the journal, the last
    // transferId, block 1's hash, the hash into the journal go before): the
    // hash is known by then.
    std::vector<std::string> argv = Injected("write", "signal=KILL", 5);
    argv.push_back(Bin("MELKACMD"));
    for (const char* a : {"send", "a", "BIG.BIN", "2"}) argv.push_back(a);
    if (std::string(c.name).find("other bytes") == std::string::npos) {
      ASSERT_NO_FATAL_FAILURE(KilledSendTaken());
    } else {
      ASSERT_NE(RunProgram(argv, Sys(1)).status, 0);
      ASSERT_TRUE(fs::exists(Sys(1, kJournal)));
      fs::rename(Sys(1, "NET/P398.NET"), Sys(1, "NET/TAKEN.NET"));
    }
    c.change(Sys(1, "BIG.BIN"));
    const RunResult listed = Command(1, {"list", "a"});
    ASSERT_EQ(listed.status, 0) << listed.out;
    const std::string path = (fs::path(Sys(1)) / "BIG.BIN").lexically_normal().string();
    const std::string text = "Could Not Finish The Send Of 'BIG.BIN' Stopped Before, Whose First Blocks The Host "
                             "Had Taken: " + path + c.why +
                             "; it is not in the send list, and System(s) @2 may hold part of it: send it again";
    EXPECT_NE(listed.out.find("MELKACMD: " + text), std::string::npos) << listed.out;
    EXPECT_NE(ReadFile(Sys(1, "NET/MELKA.LOG")).find(text), std::string::npos);
    EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u) << "not claimed sent";
    EXPECT_FALSE(fs::exists(Sys(1, kJournal)));
    EXPECT_TRUE(!fs::exists(Sys(1, "NET/P398.NET")) || Blocks(ReadFile(Sys(1, "NET/P398.NET"))).empty());
  }
}

// Every system call of the finishing, killed or failing (an I/O error, a
// full disk): a clean start after it leaves the send finished, once.
TEST_F(SendFinishTest, AFaultAtAnyCallOfTheFinishingLeavesWhatTheNextStartCompletes) {
  ASSERT_NO_FATAL_FAILURE(KilledSendTaken());
  const std::string saved = tmp_ / "saved";
  ASSERT_TRUE(fs::exists(Sys(1, kJournal)));
  fs::copy(Sys(1), saved, fs::copy_options::recursive);
  const auto sentAt = fs::last_write_time(Sys(1, "BIG.BIN"));
  const auto restore = [&] {
    fs::remove_all(Sys(1));
    fs::copy(saved, Sys(1), fs::copy_options::recursive);
    fs::last_write_time(Sys(1, "BIG.BIN"), sentAt);  // a copy is a file changed since
  };
  // How often the finishing makes each call: strace -c over a clean run.
  std::map<std::string, int> calls;
  {
    RunResult r;
    calls = CallCounts(1, {"list", "a"}, r);
    ASSERT_EQ(r.status, 0) << r.out;
    ExpectFinished();
    ASSERT_GT(calls["writev"], 0);
  }
  int finishedAtOnce = 0, finishedLater = 0;
  for (const std::string fault : {"signal=KILL", "error=EIO", "error=ENOSPC"}) {
    for (const std::string call : {"write", "writev", "openat", "read", "lseek", "fsync", "fdatasync", "rename",
                                   "renameat2", "unlink", "unlinkat", "flock", "ftruncate", "fstat", "newfstatat", "statx"}) {
      for (int when = 1; when <= calls[call]; ++when) {
        const std::string point = fault + " at " + call + " " + std::to_string(when);
        SCOPED_TRACE(point);
        restore();
        std::vector<std::string> argv = Injected(call, fault, when);
        argv.push_back(Bin("MELKACMD"));
        argv.push_back("list");
        argv.push_back("a");
        const RunResult r = RunProgram(argv, Sys(1));
        const bool saidFinished = r.out.find("Finished The Send") != std::string::npos;
        const bool listed = FileSize(Sys(1, "NET/MELKATMP.SND")) == kSendRecordSize;
        EXPECT_FALSE(saidFinished && !listed) << "said finished, not listed: " << r.out;
        const RunResult next = Command(1, {"list", "a"});
        ASSERT_EQ(next.status, 0) << next.out;
        ExpectFinished();
        EXPECT_EQ(ReadFile(Sys(1, "NET/MELKA.LOG")).find("Could Not Finish"), std::string::npos) << r.out;
        (listed ? finishedAtOnce : finishedLater)++;
      }
    }
  }
  EXPECT_GT(finishedAtOnce, 0);
  EXPECT_GT(finishedLater, 0);
}

}  // namespace
}  // namespace melka::tools::test
