// Dropping and purging incoming transfers under faults, on the built
// programs: every failure ends with 75 and leaves a state that the next drop,
// purge or receiver run finishes; no hold or arrivals file is ever left
// behind without its hold record.
#include "store/dropincoming.h"
#include "store/journalfile.h"
#include "tools/tests/commandsupport.h"

#include <sstream>

namespace melka::tools::test {
namespace {

class DropPurgeTest : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    FirstBlockArrives();
    std::istringstream line(Command(1, {"list", "a"}).out);
    std::string kind;
    line >> kind >> key_;
    ASSERT_EQ(kind, "incoming");
    for (const auto& e : fs::directory_iterator(Sys(1, "MELKHOLD")))
      if (e.path().extension() == ".ARV") arrivals_ = "MELKHOLD/" + e.path().filename().string();
    ASSERT_FALSE(arrivals_.empty());
    ASSERT_TRUE(fs::exists(Sys(1, kHold)));
  }
  // strace in front of a program, its fault on the calls on one file only.
  std::vector<std::string> OnFile(const std::string& file, const std::string& inject) {
    return {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", Sys(1, file), "-P", file, "-e", "inject=" + inject};
  }
  RunResult Faulted(const std::vector<std::string>& strace, const std::vector<std::string>& args) {
    std::vector<std::string> argv = strace;
    argv.push_back(Bin("MELKACMD"));
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, Sys(1));
  }
  size_t HoldFiles() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(Sys(1, "MELKHOLD"))) n += e.is_regular_file();
    return n;
  }
  // Either the transfer is still whole (record, hold file, arrivals) or
  // nothing of it is left; no drop journal outlives a finished drop.
  void WholeOrGone(bool& gone) {
    const uintmax_t record = FileSize(Sys(1, "NET/MELKATMP.REC"));
    gone = record == 0 || ReadFile(Sys(1, "NET/MELKATMP.REC")).find("BIG.BIN") == std::string::npos;
    if (gone) {
      EXPECT_EQ(HoldFiles(), 0u) << "a stray file in the hold directory";
    } else {
      EXPECT_TRUE(fs::exists(Sys(1, kHold)));
      EXPECT_TRUE(fs::exists(Sys(1, arrivals_)));
    }
  }
  static constexpr const char* kHold = "MELKHOLD/BIG.BIN";
  std::string key_, arrivals_;
};

// The removal of the hold file, or of the arrivals file, fails: 75; the drop
// run again finishes it and says so; the hold directory is empty.
TEST_F(DropPurgeTest, ADropWhoseRemovalFailedIsFinishedWhenRunAgain) {
  const std::string saved = tmp_ / "saved";
  fs::copy(Sys(1), saved, fs::copy_options::recursive);
  for (const std::string file : {std::string(kHold), arrivals_}) {
    SCOPED_TRACE(file);
    fs::remove_all(Sys(1));
    fs::copy(saved, Sys(1), fs::copy_options::recursive);
    const RunResult failed = Faulted(OnFile(file, "unlink,unlinkat:error=EIO"), {"drop", "a", "incoming", key_});
    EXPECT_EQ(failed.status, 75) << failed.out;
    EXPECT_TRUE(fs::exists(Sys(1, file)));
    EXPECT_TRUE(fs::exists(Sys(1, std::string("NET/") + kIncomingDropName)));
    const RunResult again = Command(1, {"drop", "a", "incoming", key_});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(again.out, "Dropped incoming transfer " + key_ + "\n");
    EXPECT_EQ(HoldFiles(), 0u);
    EXPECT_FALSE(fs::exists(Sys(1, std::string("NET/") + kIncomingDropName)));
    EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.REC")), 0u);
  }
}

// After a drop whose removal failed, the next receiver run finishes it.
TEST_F(DropPurgeTest, TheNextReceiverRunFinishesADropThatFailed) {
  ASSERT_EQ(Faulted(OnFile(kHold, "unlink,unlinkat:error=EIO"), {"drop", "a", "incoming", key_}).status, 75);
  WriteFile(Sys(1, "NET/EMPTY.PKT"), std::string());
  const RunResult r = RunProgram({Bin("MELKA"), "NET\\EMPTY.PKT"}, Sys(1));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(HoldFiles(), 0u);
  EXPECT_FALSE(fs::exists(Sys(1, std::string("NET/") + kIncomingDropName)));
}

// The journal of a drop stopped after the hold record went: sealed as a
// drop writes it now, or of the older layout without the seal, the next
// run finishes it; one whose checksum does not hold is never trusted: it
// is removed with a log line and its names remove nothing.
TEST_F(DropPurgeTest, ADropJournalIsFinishedWhenSoundAndNeverTrustedWhenDamaged) {
  if (::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  ASSERT_EQ(Faulted(OnFile(kHold, "unlink,unlinkat:error=EIO"), {"drop", "a", "incoming", key_}).status, 75);
  const std::string journal = Sys(1, std::string("NET/") + kIncomingDropName);
  const std::string sealed = ReadFile(journal);
  ASSERT_EQ(sealed.substr(sealed.size() - kSealSize, 4), kSealMark);
  std::string damaged = sealed;
  damaged[IncomingDropHead::kSize] ^= 1;  // a letter of the hold file's name
  const std::string saved = tmp_ / "saved";
  fs::copy(Sys(1), saved, fs::copy_options::recursive);
  struct Case {
    const char* what;
    std::string bytes;
    bool finished;
  } cases[] = {{"sealed", sealed, true},
               {"older layout", sealed.substr(0, sealed.size() - kSealSize), true},
               {"checksum fails", damaged, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Sys(1));
    fs::copy(saved, Sys(1), fs::copy_options::recursive);
    WriteFile(journal, c.bytes);
    WriteFile(Sys(1, "NET/EMPTY.PKT"), std::string());
    const RunResult r = RunProgram({Bin("MELKA"), "NET\\EMPTY.PKT"}, Sys(1));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(HoldFiles(), c.finished ? 0u : 2u);
    EXPECT_EQ(ReadFile(Sys(1, "NET/MELKA.LOG")).find("Removed The Damaged Journal") != std::string::npos, !c.finished);
  }
}

// A damaged drop journal is told by the run that finds it: MELKACMD on
// standard error and in its log, the receiver in its log, each before its
// run's end line.
TEST_F(DropPurgeTest, ADamagedDropJournalIsToldByTheRunThatFindsIt) {
  if (::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  ASSERT_EQ(Faulted(OnFile(kHold, "unlink,unlinkat:error=EIO"), {"drop", "a", "incoming", key_}).status, 75);
  const std::string journal = Sys(1, std::string("NET/") + kIncomingDropName);
  std::string damaged = ReadFile(journal);
  damaged[IncomingDropHead::kSize] ^= 1;
  // Each program names the journal by the packet directory as it knows it.
  const std::string note = std::string(kIncomingDropName) +
                           ": its checksum does not hold; a drop of an incoming transfer it guarded is not finished";
  struct Case {
    std::vector<std::string> argv;
    const char* end;   // the run's end line in the log
    bool onErr;        // told on standard error too
  } cases[] = {
      {{Bin("MELKACMD"), "purge", "a", "--older-than", "100"}, "MELKACMD purge ended with status 0", true},
      {{Bin("MELKA"), "NET\\EMPTY.PKT"}, "exit status 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    fs::remove(Sys(1, "NET/MELKA.LOG"));
    WriteFile(journal, damaged);
    WriteFile(Sys(1, "NET/EMPTY.PKT"), std::string());
    const RunResult r = RunProgram(c.argv, Sys(1));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(journal));
    if (c.onErr) EXPECT_NE(r.out.find("MELKACMD: Removed The Damaged Journal "), std::string::npos) << r.out;
    if (c.onErr) EXPECT_NE(r.out.find(note), std::string::npos) << r.out;
    const std::string log = ReadFile(Sys(1, "NET/MELKA.LOG"));
    const size_t noted = log.find(note);
    EXPECT_NE(noted, std::string::npos) << log;
    EXPECT_LT(noted, log.find(c.end)) << log;
  }
}

// A drop killed at each of its calls in turn: the transfer is whole or
// gone, never half; a drop or a receiver run afterwards leaves nothing.
TEST_F(DropPurgeTest, ADropKilledAnywhereLeavesTheTransferWholeOrGone) {
  const std::string saved = tmp_ / "saved";
  fs::copy(Sys(1), saved, fs::copy_options::recursive);
  int killed = 0;
  for (const char* call : {"openat", "write", "fsync", "ftruncate", "unlink", "unlinkat", "close", "read"}) {
    for (int when = 1; when <= 8; ++when) {
      for (bool receiverAfter : {false, true}) {
        SCOPED_TRACE(std::string(call) + " " + std::to_string(when) + (receiverAfter ? " then MELKA" : " then drop"));
        fs::remove_all(Sys(1));
        fs::copy(saved, Sys(1), fs::copy_options::recursive);
        const RunResult first = Faulted({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                         "inject=" + std::string(call) + ":signal=KILL:when=" + std::to_string(when)},
                                        {"drop", "a", "incoming", key_});
        if (first.status != 0) ++killed;
        bool gone = false;
        if (receiverAfter) {
          WriteFile(Sys(1, "NET/EMPTY.PKT"), std::string());
          const RunResult r = RunProgram({Bin("MELKA"), "NET\\EMPTY.PKT"}, Sys(1));
          EXPECT_EQ(r.status, 0) << r.out;
          WholeOrGone(gone);
        } else {
          const RunResult again = Command(1, {"drop", "a", "incoming", key_});
          // 65: the first drop had finished before its kill.
          EXPECT_TRUE(again.status == 0 || again.status == 65) << again.out;
          WholeOrGone(gone);
          EXPECT_TRUE(gone);
        }
        EXPECT_FALSE(fs::exists(Sys(1, std::string("NET/") + kIncomingDropName)));
      }
    }
  }
  EXPECT_GE(killed, 20) << "the kills reached the drop";
}

// Purge meets an arrivals record it cannot read: 75 and nothing dropped
// (today's fault: passed over with 0); run again, it drops the transfer.
TEST_F(DropPurgeTest, APurgeThatCannotReadAnArrivalsRecordFails) {
  for (const char* inject : {"read:error=EIO", "openat:error=EIO"}) {
    SCOPED_TRACE(inject);
    const RunResult failed = Faulted(OnFile(arrivals_, inject), {"purge", "a", "--older-than", "0"});
    EXPECT_EQ(failed.status, 75) << failed.out;
    EXPECT_NE(failed.out.find("not purged"), std::string::npos) << failed.out;
    EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.REC")), 128u);
    EXPECT_EQ(HoldFiles(), 2u);
  }
  const RunResult purged = Command(1, {"purge", "a", "--older-than", "0"});
  EXPECT_EQ(purged.status, 0) << purged.out;
  EXPECT_EQ(HoldFiles(), 0u);
}

// A purge whose drop fails ends with 75; run again it finishes.
TEST_F(DropPurgeTest, APurgeWhoseDropFailedEndsWith75AndFinishesWhenRunAgain) {
  const RunResult failed = Faulted(OnFile(kHold, "unlink,unlinkat:error=EIO"), {"purge", "a", "--older-than", "0"});
  EXPECT_EQ(failed.status, 75) << failed.out;
  const RunResult again = Command(1, {"purge", "a", "--older-than", "0"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(HoldFiles(), 0u);
  EXPECT_FALSE(fs::exists(Sys(1, std::string("NET/") + kIncomingDropName)));
}

}  // namespace
}  // namespace melka::tools::test
