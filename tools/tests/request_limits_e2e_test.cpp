// Requests under load and under faults, on the built receiver: only systems
// that BBSDATA.IND lists are answered; at most 10 requests of one system and
// 50 in all are answered per day, counted across runs (the host runs the
// receiver once per message); the rest are logged, recorded as passed over
// and never answered; a kill at any write never lets a request be answered
// twice or go uncounted; a look-up of the asked file that fails answers
// nothing and records nothing, and the next run answers it.
#include "formats/netformat.h"
#include "store/answeredrequests.h"
#include "store/transferid.h"
#include "toolkit/clock.h"
#include "tools/tests/commandsupport.h"
#include "tools/testsupport/waiting.h"

#include <sstream>

namespace melka::tools::test {
namespace {

using testpkt::Get16;
using testpkt::PutText;

class RequestLimitsTest : public CommandFixture {
 protected:
  // A request of `from` to system 1 for `name`, its identity `id`.
  static std::string Request(int from, const std::string& name, double id) {
    std::string m = testpkt::NetOnly(1, from, kCaseRequest, id, 0, id);
    PutText(m, 24 + NetFileHeader::kRequestName, NetFileHeader::kRequestNameWidth, name);
    return m;
  }
  // System 1 lists these systems as reachable.
  void ListSystems(const std::vector<int16_t>& systems) {
    std::string index(2 * systems.size(), '\0');
    for (size_t i = 0; i < systems.size(); ++i) testpkt::Put16(index, 2 * i, systems[i]);
    ASSERT_TRUE(WriteFile(Sys(1, "NET/BBSDATA.IND"), index));
  }
  // What system 1 has written for others: sends (by their first blocks)
  // and one-line notices to other systems, per addressed system.
  struct Answers {
    std::map<int, int> sends, notices;
    int Total() const {
      int n = 0;
      for (const auto& [s, k] : sends) n += k;
      for (const auto& [s, k] : notices) n += k;
      return n;
    }
  };
  Answers Written() {
    Answers a;
    const std::string out = WaitingBytes(Sys(1, "NET"));
    for (size_t at = 0; at + 24 <= out.size();) {
      const int to = Get16(out, at), kind = Get16(out, at + 8);
      const int32_t body = testpkt::Get32(out, at + 18);
      if (kind == kMsgKindNetFile && Get16(out, at + 24 + 2) == kCaseFirstBlock) ++a.sends[to];
      if (kind == kMsgKindOneLineNotice && to != 1) ++a.notices[to];
      at += 24 + static_cast<size_t>(body);
    }
    return a;
  }
  size_t LogCount(const std::string& text) {
    const std::string log = ReadFile(Sys(1, "NET/MELKA.LOG"));
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // The states of MELKAREQ.DAT's records.
  std::vector<int> States() {
    const std::string list = ReadFile(Sys(1, std::string("NET/") + kAnsweredListName));
    std::vector<int> states;
    for (size_t at = 0; at + kAnsweredRecordSize <= list.size(); at += kAnsweredRecordSize)
      states.push_back(Get16(list, at + 2));
    return states;
  }
  void SetUp() override {
    CommandFixture::SetUp();
    WriteFile(Sys(1, "DLOADS/TRAVO/A.TXT"), PatternBytes(100));
  }
  double id_ = 46000.5;
  double NextId() { return id_ += 1.0 / 86400; }
};

// 200 requests "from" systems 500-519, none of them listed, make no send
// and no notice; one "from" system 0 is refused as damaged and recorded
// nowhere; run again, still nothing.
TEST_F(RequestLimitsTest, SystemsTheNetworkDoesNotListAreNeverAnswered) {
  std::string packet;
  for (int i = 0; i < 200; ++i) packet += Request(500 + i % 20, "A.TXT", NextId());
  packet += Request(0, "A.TXT", NextId());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const RunResult r = Receive(packet);
    EXPECT_EQ(r.status, 65) << r.out;
    EXPECT_EQ(Written().Total(), 0);
    EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u);
  }
  EXPECT_EQ(LogCount("Passed Over: system @ 507 is not listed in BBSDATA.IND"), 10u);
  EXPECT_EQ(LogCount("From System @ 0: a system number below 1, which no system has"), 2u);
  EXPECT_EQ(LogCount("Passed Over Before: Not Answered"), 200u) << "the run again";
  EXPECT_EQ(States(), std::vector<int>(200, 3));
}

// One run per message, as the host runs the receiver: system 2's twelve
// requests (the first for a missing file, refused with a notice) get ten
// answers; systems 3 to 6 get ten each, which makes fifty in the day; the
// request of system 7 after them is passed over.
TEST_F(RequestLimitsTest, TenPerSystemAndFiftyInAllPerDayAcrossRuns) {
  ListSystems({1, 2, 3, 4, 5, 6, 7});
  ASSERT_EQ(Receive(Request(2, "NONE.TXT", NextId())).status, 0);
  for (int i = 0; i < 11; ++i) ASSERT_EQ(Receive(Request(2, "A.TXT", NextId())).status, 0);
  Answers a = Written();
  EXPECT_EQ(a.notices[2], 1);
  EXPECT_EQ(a.sends[2], 9) << "the refusal counted";
  EXPECT_EQ(LogCount("From System @ 2 Passed Over: 10 requests of system @ 2 were answered today"), 2u);
  for (int system = 3; system <= 6; ++system)
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Receive(Request(system, "A.TXT", NextId())).status, 0);
  const RunResult last = Receive(Request(7, "A.TXT", NextId()));
  EXPECT_EQ(last.status, 0) << last.out;
  a = Written();
  EXPECT_EQ(a.Total(), 50);
  EXPECT_EQ(a.sends.count(7), 0u);
  EXPECT_EQ(a.notices.count(7), 0u);
  EXPECT_EQ(LogCount("From System @ 7 Passed Over: 50 requests were answered today"), 1u);
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 49 * kSendRecordSize);
}

// The clock runs a day behind the last transferId this system used (it
// was set back): the moments of the requests follow the ids into the next
// day, but the limits count by the day of the clock. Thirty requests of one
// system in one run get ten answers.
TEST_F(RequestLimitsTest, TheDayOfTheClockCountsWhenTheIdsRunAhead) {
  ListSystems({1, 2});
  std::string tid(16, '\0');
  PutText(tid, 0, 4, kLastTransferIdTag);
  testpkt::PutDouble(tid, 4, NowDateTime() + 1.0);
  ASSERT_TRUE(WriteFile(Sys(1, std::string("NET/") + kLastTransferIdName), tid));
  std::string packet;
  for (int i = 0; i < 30; ++i) packet += Request(2, "A.TXT", NextId());
  const RunResult r = Receive(packet);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Written().sends[2], 10);
  EXPECT_EQ(LogCount("Passed Over: 10 requests of system @ 2 were answered today"), 20u);
}

// System 2 has had nine requests answered today; its tenth is served by a
// run killed at each of its writes in turn, and run again: it is answered
// once, and the eleventh is passed over. No kill lets it be answered twice
// or leaves it uncounted.
TEST_F(RequestLimitsTest, AKillNeverAnswersTwiceNorSkipsTheCount) {
  ListSystems({1, 2, 3});
  for (int i = 0; i < 9; ++i) ASSERT_EQ(Receive(Request(2, "A.TXT", NextId())).status, 0);
  const std::string saved = tmp_ / "saved";
  fs::copy(Sys(1), saved, fs::copy_options::recursive);
  const std::string tenth = Request(2, "A.TXT", NextId());
  const std::string eleventh = Request(2, "A.TXT", NextId());
  int killed = 0;
  for (const char* call : {"write", "writev", "fsync", "rename"}) {
    for (int when = 1; when <= 6; ++when) {
      SCOPED_TRACE(std::string(call) + " " + std::to_string(when));
      fs::remove_all(Sys(1));
      fs::copy(saved, Sys(1), fs::copy_options::recursive);
      const RunResult first = Receive(
          tenth, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                  "inject=" + std::string(call) + ":signal=KILL:when=" + std::to_string(when)});
      if (first.status != 0) ++killed;
      const RunResult again = Receive(tenth);
      ASSERT_EQ(again.status, 0) << again.out;
      ASSERT_EQ(Receive(eleventh).status, 0);
      const Answers a = Written();
      EXPECT_EQ(a.sends.at(2), 10);
      EXPECT_EQ(a.notices.count(2), 0u);
      EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 10 * kSendRecordSize);
      EXPECT_EQ(LogCount("Passed Over: 10 requests of system @ 2 were answered today"), 1u);
    }
  }
  EXPECT_GE(killed, 4) << "the kills reached the run";
}

// A refusal killed at each of its writes in turn, then run again: its
// notice goes out once.
TEST_F(RequestLimitsTest, ARefusalStoppedAnywhereIsPostedOnce) {
  const std::string saved = tmp_ / "saved";
  fs::copy(Sys(1), saved, fs::copy_options::recursive);
  const std::string request = Request(2, "NONE.TXT", NextId());
  int killed = 0;
  for (int when = 1; when <= 8; ++when) {
    SCOPED_TRACE(when);
    fs::remove_all(Sys(1));
    fs::copy(saved, Sys(1), fs::copy_options::recursive);
    const RunResult first = Receive(request, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                              "inject=write,writev:signal=KILL:when=" + std::to_string(when)});
    if (first.status != 0) ++killed;
    ASSERT_EQ(Receive(request).status, 0);
    EXPECT_EQ(Written().notices[2], 1);
    EXPECT_EQ(Written().Total(), 1);
  }
  EXPECT_GE(killed, 3);
}

// An I/O error on every look-up of the asked file: the run ends with 75,
// answers nothing and records nothing; the next run serves the file.
TEST_F(RequestLimitsTest, AFailedLookUpOfTheFileAnswersNothingAndTheNextRunServesIt) {
  const std::string request = Request(2, "A.TXT", NextId());
  for (const char* path : {"DLOADS/TRAVO/A.TXT", "DLOADS/TRAVO"}) {
    SCOPED_TRACE(path);
    const RunResult failed =
        Receive(request, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", Sys(1, path), "-P", path, "-e",
                          "inject=all:error=EIO"});
    EXPECT_EQ(failed.status, 75) << failed.out;
    EXPECT_EQ(LogCount(", Not Answered Now") + LogCount(" - Not Answered Now"), 1u) << ReadFile(Sys(1, "NET/MELKA.LOG"));
    fs::remove(Sys(1, "NET/MELKA.LOG"));
    EXPECT_EQ(Written().Total(), 0) << "neither a send nor a refusal";
    const std::vector<int> states = States();
    EXPECT_TRUE(std::all_of(states.begin(), states.end(), [](int s) { return s == 0; })) << "nothing counts";
  }
  const RunResult served = Receive(request);
  EXPECT_EQ(served.status, 0) << served.out;
  EXPECT_EQ(Written().sends[2], 1);
  EXPECT_EQ(Written().notices.count(2), 0u);
  // An I/O error on the read of the file itself answers nothing either.
  const std::string second = Request(2, "A.TXT", NextId());
  const RunResult unread = Receive(second, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P",
                                            Sys(1, "DLOADS/TRAVO/A.TXT"), "-e", "inject=read:error=EIO"});
  EXPECT_EQ(unread.status, 75) << unread.out;
  EXPECT_EQ(Written().Total(), 1);
  EXPECT_EQ(Receive(second).status, 0);
  EXPECT_EQ(Written().sends[2], 2);
}

}  // namespace
}  // namespace melka::tools::test
