// A transfer is known by the system that sends it and its transferId
// together, on the built programs: two systems that send in the same second
// do not block each other, a transfer begun by a run of before the sender
// was recorded is taken up as it stands, and MELKACMD's KEY names both.
#include "toolkit/bytes.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/tests/commandsupport.h"
#include "tools/testsupport/waiting.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace melka::tools::test {
namespace {

using testpkt::Block;
using testpkt::FileBlocks;
using testpkt::Message;

constexpr double kSameSecond = 46000.5;  // both systems' transferId

class TransferIdentityTest : public CommandFixture {
 protected:
  // The blocks of a file sent by `from` to system 1.
  static std::vector<Block> BlocksFrom(int from, const std::string& name, const std::string& content, double id) {
    std::vector<Block> blocks = FileBlocks(name, content, id);
    for (Block& b : blocks) {
      b.from = from;
      b.to = 1;
    }
    return blocks;
  }
  RunResult Receive(const std::string& packet) {
    WriteFile(Sys(1, "NET/IN.PKT"), packet);
    return RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(1));
  }
  std::vector<std::string> ListLines(const std::string& kind) {
    const RunResult r = Command(1, {"list", "a"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(kind, 0) == 0) lines.push_back(line);
    return lines;
  }
  static std::string KeyOf(const std::string& line) {
    std::istringstream in(line);
    std::string kind, key;
    in >> kind >> key;
    return key;
  }
};

TEST_F(TransferIdentityTest, TwoSystemsSendingInTheSameSecondDoNotBlockEachOther) {
  const std::string a = Pattern(70000, 2), b = Pattern(65000, 3);
  const auto fromTwo = BlocksFrom(2, "TWO.BIN", a, kSameSecond);
  const auto fromThree = BlocksFrom(3, "THREE.BIN", b, kSameSecond);
  // The blocks of both, interleaved, over two runs.
  const RunResult first = Receive(Message(fromTwo[0]) + Message(fromThree[0]) + Message(fromThree[1]) + Message(fromTwo[1]));
  ASSERT_EQ(first.status, 0) << first.out;
  const auto incoming = ListLines("incoming");
  ASSERT_EQ(incoming.size(), 2u);
  EXPECT_NE(KeyOf(incoming[0]), KeyOf(incoming[1]));
  EXPECT_EQ(KeyOf(incoming[0]).substr(16), "-2");
  EXPECT_EQ(KeyOf(incoming[1]).substr(16), "-3");
  const RunResult second = Receive(Message(fromThree[2]) + Message(fromTwo[2]));
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(ReadFile(Sys(1, "DLOADS/SYSOP/TWO.BIN")), a);
  EXPECT_EQ(ReadFile(Sys(1, "DLOADS/SYSOP/THREE.BIN")), b);

  // Files of one block each, in the same second as well; and the first
  // block of system 2's file again is a repeat of its own transfer alone.
  const auto smallTwo = BlocksFrom(2, "S2.TXT", "from two", kSameSecond + 1.0);
  const auto smallThree = BlocksFrom(3, "S3.TXT", "from three", kSameSecond + 1.0);
  ASSERT_EQ(Receive(Message(smallTwo[0]) + Message(smallThree[0]) + Message(fromTwo[0])).status, 0);
  EXPECT_EQ(ReadFile(Sys(1, "DLOADS/SYSOP/S2.TXT")), "from two");
  EXPECT_EQ(ReadFile(Sys(1, "DLOADS/SYSOP/S3.TXT")), "from three");
  EXPECT_FALSE(fs::exists(Sys(1, "DLOADS/SYSOP/TWO-1.BIN"))) << "nothing delivered twice";
  EXPECT_TRUE(ListLines("incoming").empty());
  EXPECT_TRUE(fs::is_empty(Sys(1, "MELKHOLD")));
}

// A hold record and arrivals of a run of before: the record without the
// sending system, the arrivals named by the transferId alone.
TEST_F(TransferIdentityTest, ATransferBegunBeforeTheSenderWasRecordedIsTakenUp) {
  using namespace testpkt;
  const std::string content = Pattern(40000, 4);
  const auto blocks = BlocksFrom(2, "OLD.BIN", content, kSameSecond);
  WriteFile(Sys(1, "NET/MELKATMP.REC"),
            FileEntryBytes(kSameSecond, "OLD.BIN", 32, 40000, 34335, 0.5f, 1, 1, 0) + FileNoteBytes());
  std::string arrivals(17, '\0');
  PutDouble(arrivals, 0, kSameSecond);
  Put16(arrivals, 8, 2);   // two blocks
  Put16(arrivals, 12, 2);  // from system 2
  arrivals[16] = 1;        // block 1 is there
  uint8_t id[8];
  PutF64(id, kSameSecond);
  std::string key;
  for (uint8_t byte : id) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    key += hex;
  }
  WriteFile(Sys(1, "MELKHOLD/" + key + ".ARV"), arrivals);
  WriteFile(Sys(1, "MELKHOLD/OLD.BIN"), content.substr(0, 32000));

  const auto listed = ListLines("incoming");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(KeyOf(listed[0]), key + "-2") << "the sender from the arrivals";
  // Another system's block of that transferId does not join it.
  Block intruder = blocks[1];
  intruder.from = 3;
  intruder.data = std::string(intruder.data.size(), 'X');
  EXPECT_EQ(Receive(Message(intruder)).status, 65);
  ASSERT_EQ(Receive(Message(blocks[1])).status, 0);
  EXPECT_EQ(ReadFile(Sys(1, "DLOADS/SYSOP/OLD.BIN")), content);
  EXPECT_TRUE(fs::is_empty(Sys(1, "MELKHOLD")));
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.REC")), 0u);
}

TEST_F(TransferIdentityTest, DropTakesTheKeyWithItsSystemAndTheOldKey) {
  const auto fromTwo = BlocksFrom(2, "TWO.BIN", Pattern(70000, 2), kSameSecond);
  const auto fromThree = BlocksFrom(3, "THREE.BIN", Pattern(70000, 3), kSameSecond);
  ASSERT_EQ(Receive(Message(fromTwo[0]) + Message(fromThree[0])).status, 0);
  const auto listed = ListLines("incoming");
  ASSERT_EQ(listed.size(), 2u);
  const std::string keyTwo = KeyOf(listed[0]), keyThree = KeyOf(listed[1]);
  const std::string bare = keyTwo.substr(0, 16);
  // The transferId alone names two transfers: nothing is dropped.
  const RunResult ambiguous = Command(1, {"drop", "a", "incoming", bare});
  EXPECT_EQ(ambiguous.status, 65) << ambiguous.out;
  EXPECT_NE(ambiguous.out.find("name the system too"), std::string::npos) << ambiguous.out;
  EXPECT_EQ(ListLines("incoming").size(), 2u);
  EXPECT_EQ(Command(1, {"drop", "a", "incoming", bare + "-1"}).status, 65) << "no transfer of system 1";
  const RunResult dropped = Command(1, {"drop", "a", "incoming", keyThree});
  ASSERT_EQ(dropped.status, 0) << dropped.out;
  EXPECT_EQ(dropped.out, "Dropped incoming transfer " + keyThree + "\n");
  const auto left = ListLines("incoming");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(KeyOf(left[0]), keyTwo);
  // With one transfer of the transferId left, the old key of 16 digits names it.
  ASSERT_EQ(Command(1, {"drop", "a", "incoming", bare}).status, 0);
  EXPECT_TRUE(ListLines("incoming").empty());
  EXPECT_TRUE(fs::is_empty(Sys(1, "MELKHOLD")));
  // The rest of system 3's file is not taken for system 2's, nor kept.
  ASSERT_EQ(Receive(Message(fromThree[1]) + Message(fromThree[2])).status, 0);
  EXPECT_TRUE(fs::is_empty(Sys(1, "MELKHOLD")));
}

// Two sends of this system listed with one transferId (written before
// transferIds only grew): a receipt counts for the one whose destinations
// hold the receipt's sender, not for the first of the transferId.
TEST_F(TransferIdentityTest, AReceiptCountsForTheSendOfWhichItsSenderIsADestination) {
  const auto record = [](const std::string& name, int system) {
    std::string r = testpkt::SendRecord(kSameSecond, name, 1, "TRAVONET");
    r.replace(192, 4, "DEST");
    testpkt::Put16(r, 196, 1);
    testpkt::Put16(r, 198, system);
    for (int i = 1; i < 10; ++i) testpkt::Put16(r, 198 + 2 * i, 0);
    testpkt::Put16(r, 218, 0);
    return r;
  };
  const std::string toTwo = record("TWO.BIN", 2), toThree = record("THREE.BIN", 3);
  WriteFile(Sys(1, "NET/MELKATMP.SND"), toTwo + toThree);
  const RunResult r = Receive(testpkt::Receipt(1, 3, kSameSecond, kSameSecond + 0.01));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(testpkt::LiveSendRecords(ReadFile(Sys(1, "NET/MELKATMP.SND"))), toTwo)
      << "THREE.BIN's send is confirmed, TWO.BIN's waits";
  const std::string log = ReadFile(Sys(1, "NET/MELKA.LOG"));
  EXPECT_EQ(log.find("Not Counted"), std::string::npos) << log;
  // A receipt from a system that is no destination of either counts nothing.
  ASSERT_EQ(Receive(testpkt::Receipt(1, 3, kSameSecond, kSameSecond + 0.01)).status, 0);
  EXPECT_EQ(testpkt::LiveSendRecords(ReadFile(Sys(1, "NET/MELKATMP.SND"))), toTwo);
  EXPECT_NE(ReadFile(Sys(1, "NET/MELKA.LOG"))
                .find("Receipt From System @ 3 For File 'TWO.BIN' Not Counted: the system is not a destination of the send"),
            std::string::npos);
}

// The last transferId used lies a day ahead, as after the clock was set
// back by a day, and the send's records are gone: the next send still gets
// a transferId of its own, a second after it, with the same madeAt.
TEST_F(TransferIdentityTest, TransferIdsOnlyGrowAlsoWhenTheClockWasSetBack) {
  WriteFile(Sys(1, "DATA.BIN"), PatternBytes(100));
  const auto sentId = [&](double& madeAt) {
    const std::vector<uint8_t> p = WaitingFileBytes(Sys(1, "NET"));
    EXPECT_GE(p.size(), 24u + 64u);
    if (p.size() < 24 + 64) return 0.0;
    madeAt = GetF64(p.data() + 24 + 12);
    return GetF64(p.data() + 24 + 30);
  };
  ASSERT_EQ(Command(1, {"send", "a", "DATA.BIN", "2"}).status, 0);
  double madeAt = 0;
  const double first = sentId(madeAt);
  EXPECT_EQ(madeAt, first);
  const auto secondsBetween = [](double a, double b) { return std::llround((b - a) * 86400); };
  struct Case {
    bool keepTid;   // the last one used is recorded a day ahead
    bool listed;    // the send list keeps a send a day ahead (of a run before the last one was kept)
  } cases[] = {{true, false}, {false, true}};
  double ahead = first + 1.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keepTid);
    TakeWaiting(Sys(1, "NET"));
    fs::remove(Sys(1, "NET/MELKATMP.SND"));
    fs::remove(Sys(1, "NET/MELKATMP.TID"));
    if (c.keepTid) {
      std::vector<uint8_t> tid(16, 0);
      std::memcpy(tid.data(), "TXID", 4);
      PutF64(tid.data() + 4, ahead);
      WriteFile(Sys(1, "NET/MELKATMP.TID"), tid);
    }
    if (c.listed) WriteFile(Sys(1, "NET/MELKATMP.SND"), testpkt::SendRecord(ahead, "OLD.BIN", 1, "TRAVONET"));
    ASSERT_EQ(Command(1, {"send", "a", "DATA.BIN", "2"}).status, 0);
    const double next = sentId(madeAt);
    EXPECT_EQ(secondsBetween(ahead, next), 1) << "a second after the last one used";
    EXPECT_EQ(madeAt, next);
    // A request takes the next second again.
    TakeWaiting(Sys(1, "NET"));
    ASSERT_EQ(Command(1, {"request", "a", "2", "X.TXT"}).status, 0);
    EXPECT_EQ(secondsBetween(next, sentId(madeAt)), 1);
    ahead += 1.0;
  }
}

}  // namespace
}  // namespace melka::tools::test
