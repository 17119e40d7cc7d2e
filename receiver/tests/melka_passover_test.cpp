// Passing over messages of other programs is a move inside the packet's
// read window: a packet of 100,000 notices reaches the system in a read per
// window, with no seek per message, and the walk stays in step (the poll
// after them is answered, the file among them arrives).
#include <gtest/gtest.h>

#include "formats/netformat.h"
#include "receiver/packetreader.h"
#include "receiver/tests/receiver_fixture.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

using namespace testpkt;

class PassOverTest : public ReceiverTest {};

TEST_F(PassOverTest, AHundredThousandNoticesAreWalkedInAReadPerWindow) {
  std::vector<uint8_t> packet;
  constexpr int kNotices = 100000;
  for (int i = 0; i < kNotices; ++i) {
    // Notices of both kinds, some with a destination list, of varied lengths.
    MessageSpec m = Notice(i % 2 ? kMsgKindOneLineNotice : kMsgKindLetterNotice, 3, 12,
                           "Notice number " + std::to_string(i) + std::string(static_cast<size_t>(i % 37), '.'));
    if (i % 5 == 0) m.list = {3, 4};
    Append(packet, BuildMessage(m));
    if (i == kNotices / 2) {
      Block b;
      b.fileName = "AMONG.TXT";
      b.data = "between the notices";
      b.fileSize = static_cast<int64_t>(b.data.size());
      Append(packet, Bytes(Message(b)));
    }
  }
  Append(packet, Bytes(PollRequest(3, 12)));
  TestFileSys fs;
  int status = 0;
  {
    ScopedFileSys seam(&fs);
    status = RunOn(std::string(packet.begin(), packet.end()));
  }
  EXPECT_EQ(status, kExitOk);
  EXPECT_EQ(ReadFile("DLOADS/SYSOP/AMONG.TXT"), "between the notices");
  const auto posted = Posted();
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back().to, 12) << "the poll after the notices is answered";
  const int windows = static_cast<int>(packet.size() / PacketReader::kWindow) + 1;
  // The run's other files (lists and their indexes) take a few seeks of
  // their own; one per message passed over would be 100,000.
  EXPECT_LE(fs.seeks, 40) << "no seek per message passed over";
  EXPECT_LE(fs.reads, windows + 60) << "about one read per window of " << packet.size() << " bytes";
  EXPECT_NE(ReadFile("NET/MELKA.LOG").find(std::to_string(kNotices) + " of other programs passed over"),
            std::string::npos);
}

}  // namespace
}  // namespace melka
