// Packets that hold messages of other programs and notices besides the
// system's own: each is passed over by its own length (header, destination
// list when destCount is 1 or more, body), and a length that runs past the
// end of the packet stops the walk as damage.
#include <gtest/gtest.h>

#include <vector>

#include "receiver/tests/receiver_fixture.h"
#include "toolkit/runlog.h"
#include "tools/testsupport/waiting.h"

namespace melka {
namespace {

using namespace testpkt;

// A message of another program: its header, the destination list, the body.
std::string Foreign(int msgKind, int app, const std::vector<int>& dests, const std::string& body,
                    int destCount = -1) {
  const int count = destCount >= 0 ? destCount : static_cast<int>(dests.size());
  std::string m = Header(dests.empty() ? 3 : 0, 0, 44, msgKind, app, count, 34337, static_cast<int32_t>(body.size()));
  for (int d : dests) {
    std::string n(2, '\0');
    Put16(n, 0, d);
    m += n;
  }
  return m + body;
}

std::string Notice(const std::string& text) {
  return Header(3, 1, 44, 15, 0, 0, 34337, static_cast<int32_t>(text.size())) + text;
}

class MixedPacketTest : public ReceiverTest {};

TEST_F(MixedPacketTest, NoticeAndAnotherProgramsMessageArePassedOverAndTheFileIsDelivered) {
  // The other program's body starts with what would be a poll request of
  // this system if it were read as a message: it must not be answered.
  const std::string body = PollRequest(3, 12) + std::string(300, 'm');
  const std::string packet = Notice("Hello from the sysop of system 44") + Foreign(5, 123, {3, 7, 9}, body) +
                             Join(FileBlocks("REPORT.TXT", "one block of text", kToday + 0.25), {1});
  ASSERT_EQ(RunOn(packet), kExitOk);
  EXPECT_EQ(ReadFile("DLOADS/SYSOP/REPORT.TXT"), "one block of text");
  const auto posted = Posted();
  ASSERT_EQ(posted.size(), 2u) << "the receipt and the letter notice, no poll answer";
  EXPECT_EQ(posted[0].msgKind, 27);
  EXPECT_EQ(GetDouble(posted[0].body, 30), kToday + 0.25);
  EXPECT_EQ(posted[1].msgKind, 2);
  EXPECT_EQ(console_.RowText(5), "Handling TRAVO Type: 12  Case: 1");
  EXPECT_EQ(console_.RowText(9), "");
}

// As the host frames a message: a destination list follows the header
// whenever destCount is 1 or more.
TEST_F(MixedPacketTest, DestinationListCountsFromOneEntryOn) {
  struct Case {
    const char* what;
    std::string message;
  } cases[] = {
      {"no destination count, no list", Foreign(5, 123, {}, std::string(10, 'x'), 0)},
      {"a list of one destination", Foreign(5, 123, {3}, std::string(10, 'x'))},
      {"two destinations", Foreign(5, 123, {3, 8}, std::string(10, 'x'))},
      {"a net-file kind of another program", Foreign(27, 399, {3, 8, 9, 10}, std::string(88, 'x'))},
      {"this program's number in another kind", Foreign(15, 398, {}, std::string(20, 'x'))},
      {"an empty body", Foreign(9, 0, {}, "")},
  };
  for (const Case& c : cases) {
    TakeWaiting("NET");
    ASSERT_EQ(RunOn(c.message + PollRequest(3, 12)), kExitOk) << c.what;
    EXPECT_EQ(Posted().size(), 1u) << c.what << ": the poll request after it is answered";
  }
}

TEST_F(MixedPacketTest, LengthThatRunsPastTheEndStopsTheWalkAsDamage) {
  std::string pastEnd = Foreign(5, 123, {3, 7}, std::string(100, 'x'));
  Put32(pastEnd, 18, 101);  // one byte more than the packet holds
  std::string negative = Foreign(5, 123, {}, std::string(100, 'x'));
  Put32(negative, 18, -5);
  std::string longList = Foreign(5, 123, {}, std::string(100, 'x'));
  Put16(longList, 12, 60);  // 120 bytes of destinations that are not there
  for (const std::string& bad : {pastEnd, negative, longList}) {
    TakeWaiting("NET");
    std::filesystem::remove("NET/MELKA.LOG");
    ASSERT_EQ(RunOn(PollRequest(3, 12) + bad), kExitDamaged);
    const auto posted = Posted();
    ASSERT_EQ(posted.size(), 2u) << "the poll answer before it, and the notice of the damage";
    EXPECT_EQ(posted[0].msgKind, 27);
    EXPECT_EQ(posted[1].msgKind, 15);
    EXPECT_EQ(posted[1].body.rfind("Refused Message From System @ 44: a message of kind 5 of", 0), 0u)
        << posted[1].body;
    EXPECT_LE(posted[1].body.size(), 79u);
    const std::string log = ReadFile("NET/MELKA.LOG");
    EXPECT_NE(log.find(posted[1].body.substr(0, 76)), std::string::npos) << "logged";
    EXPECT_NE(log.find("runs past the end of the packet"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace melka
