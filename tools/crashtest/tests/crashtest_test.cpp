// The crash test's own tests: the invariants catch each kind of damage,
// planted in the directory a clean receive or send leaves; points and the
// list of known unclean points are read as written; and the sample sweep
// over the built receiver and sending step, whose unclean points must all be
// on tools/crashtest/known_unclean.txt.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "store/completed.h"
#include "formats/netformat.h"
#include "store/handover.h"
#include "tools/crashtest/checks.h"
#include "tools/crashtest/runner.h"
#include "tools/crashtest/scenario.h"
#include "tools/crashtest/steps.h"
#include "tools/crashtest/sweep.h"
#include "tools/crashtest/tests/sample.h"
#include "tools/packet/packet.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/wholefile.h"
#include "tools/testsupport/waiting.h"

namespace melka::crashtest {
namespace {

namespace fs = std::filesystem;
// MELKA_BIN_DIR has to be a string literal defined by the build. Nothing here checks that the
// program exists.
std::string Bin(const std::string& name) { return std::string(MELKA_BIN_DIR) + "/" + name; }

Programs Built() {
  Programs p;
  p.melka = Bin("MELKA");
  p.crashsend = Bin("crashsend");
  p.melkacmd = Bin("MELKACMD");
  return p;
}

// A directory of the test's own under /tmp, removed at the end.
class TempDir {
 public:
  // mkdtemp fills in the X's in place, so the pattern is a writable array and not a pointer to a
  // literal. Its result points into that array, which is why the path is copied into path_ before
  // the constructor returns.
  TempDir() {
    char pattern[] = "/tmp/melka-crashtest-XXXXXX";
    const char* p = mkdtemp(pattern);
    // After a failed mkdtemp the path is empty, and operator/ then gives names directly under the
    // root directory.
    path_ = p ? p : "";
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the test program.
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rest) const { return path_ + "/" + rest; }

 private:
  std::string path_;
};

// Building the scenario is done once for the suite and shared through statics, since gtest makes a
// new fixture object for each test. Tests that damage or run something therefore work on a Copy; a
// change to the scenario itself would show in the tests after it.
class CrashChecks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new TempDir;
    std::string error;
    // The result is kept in built_ because the assertion below leaves only this function; SetUp
    // asks for it again before each test.
    built_ = BuildScenario(tmp_->path() + "/scenario", Built(), scenario_, error);
    ASSERT_TRUE(built_) << error;
  }
  static void TearDownTestSuite() {
    // The scenario and the copies lie under this one directory, so its destructor removes them
    // together.
    delete tmp_;
    tmp_ = nullptr;
  }
  // A fatal failure in SetUp keeps gtest from running the test's body, so no test reads a scenario
  // that was only half built.
  void SetUp() override { ASSERT_TRUE(built_); }
  // A copy of a state to damage.
  std::string Copy(const std::string& state, const std::string& name) {
    // The copies of the whole suite lie side by side here, so each needs a name of its own: step0,
    // recv0, again, send-cut.
    const std::string to = tmp_->path() + "/copies/" + name;
    std::string error;
    // ASSERT_TRUE cannot stand in a function that returns a value, so after a failed copy the test
    // is marked failed but goes on with the path.
    EXPECT_TRUE(CopyTree(state, to, error)) << error;
    return to;
  }
  // What waits for the host in packetDir made again as one batch, with the
  // first "Received OK" letter dropped (copies 0) or doubled (copies 2).
  static void RewriteLetters(const std::string& packetDir, int copies) {
    // The new batch is gathered in memory first, because TakeWaiting below empties the directory
    // it is read from. packetDir must end in "/", as the file name is joined to it directly.
    std::vector<uint8_t> out;
    bool first = true;
    for (const tools::Message& m : tools::ScanPacket(WaitingFileBytes(packetDir)).messages) {
      // Only the first letter gets the count asked for. From receipt, letter A, letter B, copies 0
      // leaves receipt, B, and copies 2 gives receipt, A, A, B. The flag is cleared after n is
      // worked out; the other way round, A would count as a later letter.
      const int n = first && m.msgKind() == kMsgKindLetterNotice ? copies : 1;
      if (m.msgKind() == kMsgKindLetterNotice) first = false;
      for (int i = 0; i < n; ++i) testpkt::Append(out, m.Bytes());
    }
    TakeWaiting(packetDir);
    WriteFile(packetDir + HandOverName(1), out);
  }
  // Keeps the order in which the breaks were found, so a comparison with a list of several keys
  // depends on that order too.
  static std::vector<std::string> Keys(const std::vector<Broken>& broken) {
    std::vector<std::string> keys;
    for (const Broken& b : broken) keys.push_back(b.key);
    return keys;
  }

  static TempDir* tmp_;
  static Scenario scenario_;
  static bool built_;
};
TempDir* CrashChecks::tmp_ = nullptr;
Scenario CrashChecks::scenario_;
bool CrashChecks::built_ = false;

TEST_F(CrashChecks, ACleanReceiveBreaksNothing) {
  ReceiveFindings f;
  // The empty argument allows no transfer a second receipt;
  // AReceiptAgainIsAllowedWhereARunSawTheTransferAgain passes an id and a count there.
  CheckReceive(scenario_, scenario_.ReceiveState(kPackets), {}, f);
  EXPECT_EQ(Keys(f.broken), std::vector<std::string>{});
  // The counts guard the result above: a scenario with fewer files or packets would give the
  // checks less to find broken.
  EXPECT_EQ(scenario_.files.size(), 5u);
  EXPECT_EQ(scenario_.packetBlocks.size(), static_cast<size_t>(kPackets));
}

// The further steps' invariants catch what a faulted step could leave: a
// request answered twice, a stray file of a dropped transfer, a completed
// record lost in the rewrite.
TEST_F(CrashChecks, EachDamageOfAFurtherStepIsFound) {
  struct Case {
    Step step;
    const char* key;
    std::function<void(const std::string&)> damage;
  };
  const Case cases[] = {
      {Step::kRequest, "answer-twice",
       [](const std::string& sys) {
         const std::string list = sys + "/NET/" + kSendListName;
         std::vector<uint8_t> bytes = ReadFileBytes(list);
         bytes.insert(bytes.end(), bytes.end() - kSendRecordSize, bytes.end());
         WriteFile(list, bytes);
       }},
      {Step::kDrop, "hold-stray", [](const std::string& sys) { WriteFile(sys + "/MELKHOLD/STRAY.ARV", "x"); }},
      {Step::kPurge, "journal-left", [](const std::string& sys) { WriteFile(sys + "/NET/MELKATMP.DRI", "DRIN"); }},
      {Step::kRewrite, "done-lost",
       [](const std::string& sys) {
         const std::string list = sys + "/NET/" + kCompletedListName;
         std::vector<uint8_t> bytes = ReadFileBytes(list);
         // The list must hold at least 128 bytes at this point, since the subtraction is unsigned
         // and would wrap to a huge size.
         bytes.resize(bytes.size() - 128);
         WriteFile(list, bytes);
       }},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string sys = Copy(StepState(scenario_, c.step), "step" + std::to_string(i++));
    // The step really runs on the copy, and the damage is done to what it leaves. Its output goes
    // beside the copy, not into it, so that it is no part of the tree being checked.
    ASSERT_EQ(RunIn(StepCommand(Built(), scenario_, c.step, sys), sys, sys + "/../step.out"), 0);
    std::vector<Broken> clean;
    CheckStep(scenario_, c.step, sys, clean);
    // The undamaged result must pass first; otherwise a key found afterwards would not prove that
    // the damage caused it.
    EXPECT_EQ(Keys(clean), std::vector<std::string>{});
    c.damage(sys);
    std::vector<Broken> broken;
    CheckStep(scenario_, c.step, sys, broken);
    const std::vector<std::string> keys = Keys(broken);
    // The key need only be among those found, because one damage may break several invariants.
    EXPECT_NE(std::find(keys.begin(), keys.end(), c.key), keys.end());
  }
}

TEST_F(CrashChecks, EachDamageOfAReceiveIsFound) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> damage;
    std::string key;
  };
  // The cases' lambdas hold these two strings by reference, so they must live as long as the cases
  // do. The slashes at both ends let a directory and a file name be joined to them as they stand.
  const std::string net = std::string("/") + kPacketDir + "/";
  const std::string up = std::string("/") + kUploadDir + "/";
  // Sizes choose the key for the hold list: 100 zero bytes must be reported as a damaged list, 128
  // as a transfer left stranded.
  const std::vector<Case> cases = {
      {"a file missing", [&](const std::string& d) { fs::remove(d + up + "BIG.BIN"); }, "missing"},
      {"a byte changed",
       [&](const std::string& d) {
         std::vector<uint8_t> b = ReadFileBytes(d + up + "EXACT.DAT");
         // Flipping one bit is sure to change the byte and keeps the file's length, so only a
         // comparison of contents can notice. EXACT.DAT must be longer than 40000 bytes.
         b[40000] ^= 1;
         WriteFile(d + up + "EXACT.DAT", b);
       },
       "damaged"},
      {"a second copy", [&](const std::string& d) { fs::copy_file(d + up + "ONE.TXT", d + up + "ONE-1.TXT"); },
       "duplicate"},
      {"another file", [&](const std::string& d) { WriteFile(d + up + "OTHER.BIN", std::vector<uint8_t>{1}); }, "upload-stray"},
      {"a file for the host cut",
       [&](const std::string& d) {
         const std::string last = WaitingPaths(d + net).back();
         fs::resize_file(last, fs::file_size(last) - 1);
       },
       "packet"},
      {"a receipt gone",
       [&](const std::string& d) {
         // The receipts stand first in the order the files completed; drop them all.
         TakeWaiting(d + net);
       },
       "receipt-missing"},
      {"a receipt twice",
       [&](const std::string& d) {
         std::vector<uint8_t> p = WaitingFileBytes(d + net);
         // Scanned before anything is appended, so the loop does not meet the copy it adds; the
         // break leaves just one receipt doubled.
         const tools::Scan scan = tools::ScanPacket(p);
         for (const tools::Message& m : scan.messages)
           if (m.HasNetHeader() && m.NetI16(NetFileHeader::kNetCase) == kCaseReceipt) {
             testpkt::Append(p, m.Bytes());
             break;
           }
         TakeWaiting(d + net);
         WriteFile(d + net + HandOverName(1), p);
       },
       "receipt-twice"},
      {"a letter gone", [&](const std::string& d) { RewriteLetters(d + net, 0); }, "letter-missing"},
      {"a letter twice", [&](const std::string& d) { RewriteLetters(d + net, 2); }, "letter-twice"},
      {"hold list cut", [&](const std::string& d) { WriteFile(d + net + kHoldListName, std::vector<uint8_t>(100)); },
       "hold-list-damaged"},
      {"a transfer left", [&](const std::string& d) { WriteFile(d + net + kHoldListName, std::vector<uint8_t>(128)); },
       "stranded"},
      {"a hold file left", [&](const std::string& d) { WriteFile(d + "/" + kHoldDir + "/BIG.BIN", std::vector<uint8_t>{1}); }, "hold-stray"},
      {"send list cut",
       [&](const std::string& d) { WriteFile(d + net + kSendListName, std::vector<uint8_t>(300)); },
       "send-list-damaged"},
      {"send list other",
       [&](const std::string& d) { WriteFile(d + net + kSendListName, std::string_view{}); },
       "send-list-wrong"},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string dir = Copy(scenario_.ReceiveState(kPackets), "recv" + std::to_string(i++));
    c.damage(dir);
    ReceiveFindings f;
    CheckReceive(scenario_, dir, {}, f);
    const std::vector<std::string> keys = Keys(f.broken);
    EXPECT_NE(std::find(keys.begin(), keys.end(), c.key), keys.end()) << c.name << ": wanted " << c.key;
  }
}

TEST_F(CrashChecks, AReceiptAgainIsAllowedWhereARunSawTheTransferAgain) {
  const std::string dir = Copy(scenario_.ReceiveState(kPackets), "again");
  const std::string packetDir = dir + "/" + kPacketDir + "/";
  std::vector<uint8_t> p = WaitingFileBytes(packetDir);
  double id = 0;
  for (const tools::Message& m : tools::ScanPacket(p).messages)
    if (m.HasNetHeader() && m.NetI16(NetFileHeader::kNetCase) == kCaseReceipt) {
      testpkt::Append(p, m.Bytes());
      // The id comes from the very receipt that was doubled, so the allowance of 2 below applies
      // to that transfer alone. The same doubling without an allowance is the "receipt-twice" case
      // above.
      id = m.NetF64(NetFileHeader::kTransferId);
      break;
    }
  TakeWaiting(packetDir);
  WriteFile(packetDir + HandOverName(1), p);
  ReceiveFindings f;
  CheckReceive(scenario_, dir, {{id, 2}}, f);
  EXPECT_EQ(Keys(f.broken), std::vector<std::string>{});
}

TEST_F(CrashChecks, ASendIsWholeOrNotAtAll) {
  // Before and after a clean send: both pass; a send cut inside a message or
  // with its record alone does not.
  const std::string clean = Copy(scenario_.SendState(), "send-clean");
  // Read before the send runs, as the state later checks compare with. It also serves the
  // record-only copy, which starts from the same SendState.
  const SendBefore before = ReadSendFiles(clean);
  std::vector<Broken> broken;
  // The flag says whether the send reported success: false here, where none has run, and true once
  // the command has returned 0.
  CheckSend(scenario_, clean, before, false, broken);
  EXPECT_EQ(Keys(broken), std::vector<std::string>{});
  ASSERT_EQ(RunIn(SendCommand(Built(), scenario_), clean, clean + "/../send.out"), 0);
  CheckSend(scenario_, clean, before, true, broken);
  EXPECT_EQ(Keys(broken), std::vector<std::string>{});

  const std::string net = std::string("/") + kPacketDir + "/";
  const std::string cut = Copy(clean, "send-cut");
  const std::string last = WaitingPaths(cut + net).back();
  fs::resize_file(last, fs::file_size(last) - 10);
  CheckSend(scenario_, cut, before, true, broken);
  // With success reported, the cut send also breaks "send-reported"; the record-only one below,
  // checked with false, gives "send-half" alone. The extra parentheses keep the macro from
  // splitting its arguments at the commas in the braces.
  EXPECT_EQ(Keys(broken), (std::vector<std::string>{"send-cut", "send-half", "send-reported"}));

  // Drops the three keys of the cut send, so that the next comparison is about the record-only
  // copy.
  broken.clear();
  const std::string recordOnly = Copy(scenario_.SendState(), "send-record");
  // Puts the finished send's list into a directory from before the send: the record is there, but
  // its messages are not.
  WriteFile(recordOnly + net + kSendListName, ReadFileBytes(clean + net + kSendListName));
  CheckSend(scenario_, recordOnly, before, false, broken);
  EXPECT_EQ(Keys(broken), std::vector<std::string>{"send-half"});
}

TEST(CrashPoints, PointsReadAsWritten) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A point is kind:syscall:run:N. The run must suit the kind: recv-kill takes 2 but neither 0 nor
  // 4, while send-eio takes 0 and send-kill refuses 1. N counts from 1, and a syscall can be
  // refused for a kind, as close is for recv-eio.
  const Case cases[] = {{"recv-kill:write:2:37", true},  {"send-eio:fsync:0:1", true},
                        {"recv-kill:write:0:1", false},  {"send-kill:write:1:1", false},
                        {"recv-eio:close:1:1", false},   {"recv-kill:write:4:1", false},
                        {"recv-kill:write:1:0", false},  {"nothing:write:1:1", false},
                        {"recv-kill:write:1", false},    {"recv-kill:write:x:1", false},
                        {"drop-kill:write:0:3", true},   {"drop-eio:read:1:1", false}};
  for (const Case& c : cases) {
    Point p;
    EXPECT_EQ(ParsePoint(c.text, p), c.ok) << c.text;
    if (c.ok) {
      // The name must give back the same text, so that a point printed in a report can be passed
      // in again.
      EXPECT_EQ(p.Name(), c.text);
    }
  }
}

TEST(CrashPoints, TheKnownListNamesKindsOfPoints) {
  TempDir tmp;
  // The unnamed stream is closed at the end of this statement, so the text is on file before
  // LoadKnownList opens it.
  std::ofstream(tmp / "good.txt") << "# comment\n\nrecv-kill * duplicate\nsend-hup write send-half  # why\n";
  KnownList list;
  std::string error;
  ASSERT_TRUE(LoadKnownList(tmp / "good.txt", list, error)) << error;
  Point p;
  ASSERT_TRUE(ParsePoint("recv-kill:read:1:5", p));
  // The "*" covers any syscall, read included, but only for the key on its line. The send-hup line
  // names write, so the same kind at lseek is not covered.
  EXPECT_TRUE(list.Covers(p, "duplicate"));
  EXPECT_FALSE(list.Covers(p, "missing"));
  ASSERT_TRUE(ParsePoint("send-hup:lseek:0:5", p));
  EXPECT_FALSE(list.Covers(p, "send-half"));
  // In turn: no key, an unknown key, an unknown kind, and a word too many.
  for (const char* bad : {"recv-kill write\n", "recv-kill write nosuch\n", "nosuch write missing\n",
                          "recv-kill write missing extra\n"}) {
    std::ofstream(tmp / "bad.txt") << bad;
    KnownList l;
    EXPECT_FALSE(LoadKnownList(tmp / "bad.txt", l, error)) << bad;
  }
  // Loads the list the sweeps use, so a mistyped line in it fails here, quickly and with its
  // reason.
  KnownList shipped;
  EXPECT_TRUE(LoadKnownList(std::string(MELKA_SOURCE_DIR) + "/tools/crashtest/known_unclean.txt", shipped, error))
      << error;
}

TEST(CrashSweep, TheSampleHasNoUncleanPointBeyondTheKnownOnes) {
  TempDir tmp;
  std::string kinds;
  // Joins the names with commas, as in "recv-kill,send-kill". The kinds left out have sample tests
  // of their own, in furthercrash_test, hostcrash_test and takencrash_test.
  for (const FaultKind& k : FaultKinds())
    if (!k.Further() && !k.host && k.name != "recv-taken-kill") kinds += (kinds.empty() ? "" : ",") + k.name;
  // Sample itself fails the test when the sweep's exit status is not 0. The rows looked for
  // afterwards show that these kinds were really swept and not lost from the list.
  const std::string out = Sample(kinds, "5", tmp.path());
  EXPECT_NE(out.find("| recv-kill |"), std::string::npos) << out;
  EXPECT_NE(out.find("| drop-kill |"), std::string::npos) << out;
  EXPECT_NE(out.find("| send-kill |"), std::string::npos) << out;
}

}  // namespace
}  // namespace melka::crashtest
