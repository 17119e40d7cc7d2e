// A send stopped or failing at any system call of the sending step: the
// built send driver (bench_send, the sending step without a person) runs
// under strace's fault injection, killed, given an error or sent a hangup or
// terminate signal at the N-th call of each kind. Afterwards, once the
// recovery that every program runs at its start has run, what waits for the
// host and "MELKATMP.SND" are byte for byte as they were or hold the whole send; a
// send reported done is whole without any recovery; a hangup or terminate
// signal lets the send finish or undo itself before the program ends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

#include "formats/filehash.h"
#include "send/send.h"
#include "store/sendjournal.h"
#include "store/transferid.h"
#include "tools/testsupport/hostfilewriters.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/packetreader.h"
#include "toolkit/bytes.h"
#include "tools/testsupport/waiting.h"

namespace melka {
namespace {

const std::string kDriver = std::string(MELKA_BIN_DIR) + "/../bench/bench_send";

class SendCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    ASSERT_TRUE(std::filesystem::exists(kDriver)) << kDriver;
    char pattern[] = "/tmp/melka-send-crash-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/PKT");
    std::filesystem::create_directories(dir_ + "/DOCS");
    WriteFile(dir_ + "/DOCS/A.BIN", content_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void Prepare() {
    TakeWaiting(dir_ + "/PKT");
    WriteFile(Pkt("P398.NET"), earlier_);  // an earlier version's, never written to
    WriteFile(Pkt("MELKATMP.SND"), listed_);
    std::filesystem::remove(Pkt(kSendJournalName));
    std::filesystem::remove(Pkt(kLastTransferIdName));  // every run makes the same calls
  }
  std::string Pkt(const std::string& name) const { return dir_ + "/PKT/" + name; }

  // Runs the driver under strace with the given -e option; its exit status
  // (1000 + signal when a signal ended it).
  int Run(const std::string& strace) {
    return WaitFor(StartProgram(
        "/usr/bin/strace", {"-f", "-qq", "-o", "/dev/null", "-e", strace, kDriver, "PKT/", "DOCS/A.BIN"}, dir_,
        dir_ + "/OUT"));
  }

  // How many calls of each kind a clean run makes.
  std::map<std::string, int> Calls() {
    Prepare();
    const std::string trace = dir_ + "/TRACE";
    EXPECT_EQ(WaitFor(StartProgram("/usr/bin/strace",
                                                   {"-f", "-qq", "-o", trace, "-e", "trace=" + Kinds(), kDriver,
                                                    "PKT/", "DOCS/A.BIN"},
                                                   dir_, dir_ + "/OUT")),
              0);
    std::map<std::string, int> calls;
    std::ifstream in(trace);
    const std::regex call(R"(^(?:\d+\s+)?(\w+)\()");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
      if (std::regex_search(line, m, call)) ++calls[m[1]];
    }
    return calls;
  }
  static std::string Kinds() {
    return "openat,read,write,writev,lseek,ftruncate,fsync,fdatasync,unlink,close,newfstatat,flock,rename,renameat2";
  }

  bool Before() const {
    return ReadFile(Pkt("P398.NET")) == earlier_ && NewWaitingBytes(Pkt("")).empty() &&
           ReadFile(Pkt("MELKATMP.SND")) == listed_;
  }

  // The send is whole: the earlier file as it was, the send's 101 blocks in
  // order with the file's data and hash in what it handed to the host, and
  // one new send list record of its transferId after the one listed before.
  ::testing::AssertionResult Whole() const {
    const std::string p = NewWaitingBytes(Pkt(""));
    const std::string s = ReadFile(Pkt("MELKATMP.SND"));
    if (ReadFile(Pkt("P398.NET")) != earlier_) return ::testing::AssertionFailure() << "earlier file changed";
    const testpkt::Walked w = testpkt::WalkPacket(p);
    if (!w.problem.empty()) return ::testing::AssertionFailure() << "packet not whole: " << w.problem;
    if (w.messages.size() != 101) return ::testing::AssertionFailure() << w.messages.size() << " messages";
    std::string data;
    for (size_t b = 0; b < w.messages.size(); ++b) {
      const testpkt::WalkedMessage& m = w.messages[b];
      if (m.blockNumber != static_cast<int>(b + 1) || m.transferId != w.messages[0].transferId) {
        return ::testing::AssertionFailure() << "block " << b + 1 << " out of place";
      }
      data += m.afterHeader.substr(b == 0 ? 128 : 0);
    }
    if (data != content_) return ::testing::AssertionFailure() << "data differ";
    FileHasher hash;
    hash.Add(content_.data(), content_.size());
    const auto* entry = reinterpret_cast<const uint8_t*>(w.messages[0].afterHeader.data());
    if (GetU64(entry + 40) != hash.Digest()) return ::testing::AssertionFailure() << "block 1 without the hash";
    if (s.size() != listed_.size() + 256 || s.compare(0, listed_.size(), listed_) != 0) {
      return ::testing::AssertionFailure() << "send list of " << s.size() << " bytes";
    }
    if (s.substr(listed_.size(), 64) != w.messages[0].afterHeader.substr(0, 64)) {
      return ::testing::AssertionFailure() << "send list record differs from block 1's entry";
    }
    return ::testing::AssertionSuccess();
  }

  bool JournalLeft() const { return std::filesystem::exists(Pkt(kSendJournalName)); }

  // 101 blocks: more than one gathered write, so block 1's entry is written
  // again once the hash is known.
  const std::string content_ = Pattern(100 * 32000 + 17);
  const std::string earlier_ = test::EarlierReceipt();
  const std::string listed_ = std::string(256, 'r');
  std::string dir_;
};

TEST_F(SendCrash, KilledAtAnyCallTheNextStartLeavesTheFilesAsBeforeOrTheSendWhole) {
  int tried = 0, undone = 0, whole = 0;
  for (const auto& [kind, count] : Calls()) {
    for (int n = 1; n <= count; ++n) {
      SCOPED_TRACE(kind + " " + std::to_string(n));
      Prepare();
      const int status = Run("inject=" + kind + ":signal=KILL:when=" + std::to_string(n));
      ASSERT_TRUE(RecoverUnfinishedSend(dir_ + "/PKT/"));
      EXPECT_FALSE(JournalLeft());
      if (status == 0) {
        EXPECT_TRUE(Whole());
      }
      if (Before()) {
        ++undone;
      } else {
        EXPECT_TRUE(Whole());
        ++whole;
      }
      ++tried;
    }
  }
  EXPECT_GT(tried, 30);
  EXPECT_GT(undone, 10);  // the kills inside the send are undone
  EXPECT_GT(whole, 0);    // and the ones after its commit keep it
}

TEST_F(SendCrash, AFailingCallLeavesTheFilesAsBeforeOrTheSendWhole) {
  const std::map<std::string, std::string> errors = {
      {"write", "ENOSPC"}, {"writev", "ENOSPC"}, {"read", "EIO"},  {"lseek", "EIO"},  {"ftruncate", "EIO"},
      {"fsync", "EIO"},    {"openat", "EIO"},    {"unlink", "EIO"}, {"close", "EIO"},
      {"fdatasync", "EIO"}, {"renameat2", "EIO"}, {"rename", "EIO"},
  };
  const auto calls = Calls();
  int failed = 0;
  for (const auto& [kind, error] : errors) {
    const auto c = calls.find(kind);
    const int count = c == calls.end() ? 0 : c->second;
    for (int n = 1; n <= count; ++n) {
      for (const std::string& when : {std::to_string(n), std::to_string(n) + "+"}) {
        SCOPED_TRACE(kind + " " + error + " at " + when);
        Prepare();
        const int status = Run("inject=" + kind + ":error=" + error + ":when=" + when);
        if (status == 0) {
          // Reported done: whole as it stands.
          EXPECT_TRUE(Whole());
          EXPECT_FALSE(JournalLeft());
          continue;
        }
        ++failed;
        // Committed, its batch not yet handed over: the next start hands
        // it over whole.
        const bool leftToFinish =
            ReadFile(dir_ + "/OUT").find("(" + std::to_string(static_cast<int>(SendOutcome::kLeftToFinish)) + ")") !=
            std::string::npos;
        // Reported failed: nothing of it stays once the next start has run
        // (a send that could not cut itself back left its journal for it).
        ASSERT_TRUE(RecoverUnfinishedSend(dir_ + "/PKT/"));
        EXPECT_FALSE(JournalLeft());
        if (leftToFinish) EXPECT_TRUE(Whole());
        else EXPECT_TRUE(Before());
      }
    }
  }
  EXPECT_GT(failed, 20);
}

TEST_F(SendCrash, HangupOrTerminateDuringTheWritingEndsTheProgramAfterTheSendIsWhole) {
  const auto calls = Calls();
  for (const std::string signal : {"HUP", "TERM"}) {
    for (const std::string kind : {"write", "writev", "lseek"}) {
      const auto c = calls.find(kind);
      for (int n = 1; c != calls.end() && n <= c->second; ++n) {
        SCOPED_TRACE(signal + " at " + kind + " " + std::to_string(n));
        Prepare();
        const int status = Run("inject=" + kind + ":signal=" + signal + ":when=" + std::to_string(n));
        // The program ends of the signal, with no recovery needed: the send
        // finished first (or the signal came before the send began).
        EXPECT_GE(status, 1000);
        EXPECT_FALSE(JournalLeft());
        EXPECT_TRUE(Before() || Whole());
      }
    }
  }
}

}  // namespace
}  // namespace melka
