// Receipts at the sending system (the send list counted down and the record
// removed, one notice each) and polls (the 88-byte answer, the log line and
// its notice).
#include <gtest/gtest.h>

#include <cmath>

#include "receiver/tests/receiver_fixture.h"
#include "toolkit/filelock.h"
#include "tools/testsupport/waiting.h"

namespace melka {
namespace {

using namespace testpkt;

// Checks the sending system's side of a transfer and the handling of polls. Receipts are matched
// by transferId against the 256-byte records of NET/MELKATMP.SND: each match lowers the record's
// count, posts a notice to NET/P398.NET and, at zero, removes the record. A poll request is
// answered in that same post file, and a poll return adds a line to NET/POLLDATA.MLK and a notice.
// List and post carry over between runs within a test, so expected counts build on the runs
// before.
constexpr double kSendId = 34330.5;     // the send began
constexpr double kReceivedAt = 34335.75;  // Saturday 1 January 1994, 18:00

// Unlike the letter for a received file, the text has no title line and no zero byte. The sender
// field names the system that the receipt or poll return came from.
std::string Notice(int to, int from, const std::string& text) {
  return Header(to, 1, from, 15, 0, 0, kWritten, static_cast<int32_t>(text.size())) + text;
}

class ReceiptTest : public ReceiverTest {
 protected:
  void SetUp() override {
    ReceiverTest::SetUp();
    other_ = SendRecord(34300.0, "OTHER.TXT", 2, "ELSENET");
    // The record under test stands between two others, so a rewrite at the wrong offset or a
    // removal of the wrong length damages a neighbour and shows up.
    WriteFile("NET/MELKATMP.SND", other_ + SendRecord(kSendId, "REPORT.TXT", 3, "TESTNET") + other2_);
  }
  std::string other_;
  const std::string other2_ = SendRecord(34400.0, "LATER.TXT", 1, "ELSENET");
};

TEST_F(ReceiptTest, ThreeReceiptsCountDownAndRemoveTheRecordAndAFourthFindsNothing) {
  struct Step {
    int from;
    int confirmsLeftAfter;  // 0: the record is gone
  } steps[] = {{20, 2}, {21, 1}, {22, 0}};
  size_t notices = 0;
  std::vector<int> seen;
  for (const Step& st : steps) {
    ASSERT_EQ(RunOn(Receipt(3, st.from, kSendId, kReceivedAt)), 0);
    const std::string list = ReadFile("NET/MELKATMP.SND");
    seen.push_back(st.from);
    if (st.confirmsLeftAfter > 0) {
      ASSERT_EQ(list.size(), 768u) << "from " << st.from;
      // The older record keeps the systems that have confirmed it.
      std::string expected = SendRecordSeen(SendRecord(kSendId, "REPORT.TXT", st.confirmsLeftAfter, "TESTNET"), seen);
      EXPECT_TRUE(SameBytes(list.substr(256, 256), expected)) << "from " << st.from;
    } else {
      EXPECT_TRUE(SameBytes(list, other_ + other2_)) << "from " << st.from;
    }
    const auto posted = Posted();
    ASSERT_EQ(posted.size(), ++notices) << "from " << st.from;
    EXPECT_EQ(posted.back().header + posted.back().body,
              Notice(3, st.from,
                     "File 'REPORT.TXT' Received OK At TESTNET System: @ " + std::to_string(st.from) +
                         " On Sat-Jan-1-1994"))
        << "from " << st.from;
  }
  const std::string before = WaitingBytes("NET");
  ASSERT_EQ(RunOn(Receipt(3, 23, kSendId, kReceivedAt)), 0);
  EXPECT_EQ(WaitingBytes("NET"), before);
  EXPECT_TRUE(SameBytes(ReadFile("NET/MELKATMP.SND"), other_ + other2_));
}

TEST_F(ReceiptTest, ThreeReceiptsInOnePacket) {
  // Each receipt has to see the count left by the one before it. If all three started from the
  // stored 3, the record would end at 2 and stay.
  ASSERT_EQ(RunOn(Receipt(3, 20, kSendId, kReceivedAt) + Receipt(3, 21, kSendId, kReceivedAt) +
                  Receipt(3, 22, kSendId, kReceivedAt)),
            0);
  EXPECT_TRUE(SameBytes(ReadFile("NET/MELKATMP.SND"), other_ + other2_));
  EXPECT_EQ(Posted().size(), 3u);
}

TEST_F(ReceiptTest, ReceiptWithADateThatIsNoDate) {
  // Each from a system of its own: a system's receipt counts once.
  int from = 20;
  for (double madeAt : {std::nan(""), 1e300, -1e300}) {
    TakeWaiting("NET");
    ASSERT_EQ(RunOn(Receipt(3, from, kSendId, madeAt)), 0);
    const auto posted = Posted();
    ASSERT_EQ(posted.size(), 1u) << madeAt;
    EXPECT_EQ(posted[0].body, "File 'REPORT.TXT' Received OK At TESTNET System: @ " + std::to_string(from++) +
                                  " On Sat-Dec-30-1899")
        << madeAt;
  }
}

TEST_F(ReceiptTest, ReceiptForNoSendChangesNothing) {
  const std::string list = ReadFile("NET/MELKATMP.SND");
  ASSERT_EQ(RunOn(Receipt(3, 20, 12345.0, kReceivedAt)), 0);
  EXPECT_EQ(ReadFile("NET/MELKATMP.SND"), list);
  EXPECT_FALSE(AnyWaiting("NET"));
  EXPECT_EQ(console_.RowText(9), "");
}

TEST_F(ReceiptTest, SendListOfOddLength) {
  // A cut last record: the whole records before it are still found.
  AppendFile("NET/MELKATMP.SND", std::string(100, 'x'));
  // The second receipt is for LATER.TXT, whose count is 1, so its record goes. Two records and the
  // 100-byte tail remain, and the tail moves from offset 768 to 512.
  ASSERT_EQ(RunOn(Receipt(3, 20, kSendId, kReceivedAt) + Receipt(3, 20, 34400.0, kReceivedAt)), 0);
  const std::string list = ReadFile("NET/MELKATMP.SND");
  ASSERT_EQ(list.size(), 512u + 100u);
  EXPECT_EQ(Get16(list, 256 + 34), 2);
  EXPECT_EQ(list.substr(512), std::string(100, 'x'));
  EXPECT_EQ(Posted().size(), 2u);
}

TEST_F(ReceiptTest, MissingSendListFindsNothing) {
  std::filesystem::remove("NET/MELKATMP.SND");
  ASSERT_EQ(RunOn(Receipt(3, 20, kSendId, kReceivedAt)), 0);
  EXPECT_FALSE(AnyWaiting("NET"));
}

// What a run keeps of its packet belongs to that run: receipts kept by a
// run that stopped before counting them (here an internal fault when it
// posts, the outbox lock being held by this very process) are never counted
// by the next run in the process; a run of the packet again counts them once.
TEST_F(ReceiptTest, ReceiptsKeptByARunThatStoppedAreNeverCountedByTheNextRun) {
  const std::string list = ReadFile("NET/MELKATMP.SND");
  const std::string packet = Receipt(3, 20, kSendId, kReceivedAt) + Message(FileBlocks("A.TXT", "hello", 34337.25)[0]);
  {
    const FileLock outbox("NET\\MELKAOUT.LCK");
    ASSERT_TRUE(outbox.Held());
    EXPECT_EQ(RunOn(packet), kExitInternal);
  }
  EXPECT_EQ(ReadFile("NET/MELKATMP.SND"), list) << "nothing counted by the run that stopped";
  ASSERT_EQ(RunOn(PollRequest(3, 12)), 0);
  EXPECT_EQ(ReadFile("NET/MELKATMP.SND"), list) << "nor by the next run, whose packet holds no receipt";
  ASSERT_EQ(RunOn(packet), 0);
  const std::string counted = ReadFile("NET/MELKATMP.SND");
  ASSERT_EQ(counted.size(), 768u);
  EXPECT_EQ(Get16(counted, 256 + 34), 2) << "counted once";
}

class PollTest : public ReceiverTest {};

std::string ExpectedPollAnswer(int to, int from) {
  std::string m = Header(to, 0, from, 27, 398, 0, kWritten, 64);
  std::string n(64, '\0');
  Put16(n, 0, 12);
  Put16(n, 2, 11);
  PutDouble(n, 12, kNow);
  // 6.0 as a double, low byte first. The length 8 is needed because the literal begins with zero
  // bytes and would otherwise make an empty string.
  n.replace(30, 8, std::string("\0\0\0\0\0\0\x18\x40", 8));  // the version 6
  return m + n;
}

TEST_F(PollTest, TwoPollRequestsGetTwoAnswersInOrder) {
  ASSERT_EQ(RunOn(PollRequest(3, 12) + PollRequest(3, 14)), 0);
  EXPECT_TRUE(SameBytes(WaitingBytes("NET"), ExpectedPollAnswer(12, 3) + ExpectedPollAnswer(14, 3)));
  EXPECT_EQ(console_.RowText(5), "Handling TRAVO Type: 12  Case: 10");
  EXPECT_EQ(console_.RowText(7), "");
  EXPECT_EQ(console_.RowText(9), "");
}

TEST_F(PollTest, PollRequestIsAnsweredWhateverItsOtherFields) {
  std::string request = PollRequest(3, 12);
  for (size_t i = 28; i < 88; ++i) request[i] = static_cast<char>(0xA5);
  ASSERT_EQ(RunOn(request), 0);
  EXPECT_TRUE(SameBytes(WaitingBytes("NET"), ExpectedPollAnswer(12, 3)));
}

TEST_F(PollTest, PollReturnIsLoggedWithANotice) {
  WriteFile("NET/POLLDATA.MLK", "earlier line\r\n");
  ASSERT_EQ(RunOn(PollReturn(3, 12, 6, 0) + PollReturn(3, 15, 5.5, -7)), 0);
  EXPECT_EQ(ReadFile("NET/POLLDATA.MLK"),
            "earlier line\r\n"
            "Poll Return - Node @ 12  Reg#: 0  Ver: 6\r\n"
            "Poll Return - Node @ 15  Reg#:-7  Ver: 5.5\r\n");
  EXPECT_EQ(WaitingBytes("NET"),
            Notice(3, 12, "Poll Return From System @ 12") + Notice(3, 15, "Poll Return From System @ 15"));
  EXPECT_EQ(console_.RowText(5), "Handling TRAVO Type: 12  Case: 11");
}

TEST_F(PollTest, PollLogIsCreatedWhenMissing) {
  ASSERT_EQ(RunOn(PollReturn(3, 12, 6, 0)), 0);
  EXPECT_EQ(ReadFile("NET/POLLDATA.MLK"), "Poll Return - Node @ 12  Reg#: 0  Ver: 6\r\n");
}

}  // namespace
}  // namespace melka
