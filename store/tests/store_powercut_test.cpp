// What the store's journals and records say once written is on the disk:
// each call runs under the power-cut file system, and the worst state a cut
// just after it may leave must hold what the call reported written.
#include <gtest/gtest.h>

#include "formats/netformat.h"
#include "store/custody.h"
#include "store/dropincoming.h"
#include "store/dropsend.h"
#include "store/sendjournal.h"
#include "toolkit/bytes.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/powercut.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace melka {
namespace {

using namespace testpkt;

TEST(StorePowerCut, TheCustodyRecordIsOnTheDiskWhenWritten) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "rewritten" : "made");
    TempDir dir("melka-storecut");
    const std::string pdir = dir.path() + "/NET/";
    std::filesystem::create_directories(pdir);
    if (existing) {
      ASSERT_TRUE(WriteCustodyRecord(pdir, 1, 0).ok());
    }
    bool ok = false;
    WorstAfter(dir.path() + "/NET", [&] { ok = WriteCustodyRecord(pdir, 3, 100).ok(); }, dir.path() + "/cut");
    ASSERT_TRUE(ok);
    int32_t number = 0, walked = 0;
    ASSERT_EQ(ReadCustodyRecord(dir.path() + "/cut/", number, walked), CustodyRead::kSound);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(walked, 100);
  }
}

TEST(StorePowerCut, TheBlocksMarkedDeletedStayMarked) {
  TempDir dir("melka-storecut");
  const std::string pdir = dir.path() + "/NET/";
  std::filesystem::create_directories(pdir);
  NetSpec n;
  n.netCase = 1;
  n.transferId = 45000.25;
  n.blockCount = 1;
  n.blockNumber = 1;
  n.toSystem = 2;
  n.fromSystem = 1;
  n.after = BuildEntryAndNote("F.BIN", 100, n.transferId, 1, 1);
  ASSERT_TRUE(WriteFile(pdir + kPacketFileName, BuildMessage(NetMessage(2, 1, BuildNetBody(n), {}))));
  BlocksMarked blocks;
  bool ok = false;
  WorstAfter(
      dir.path() + "/NET", [&] { ok = MarkBlocksDeleted(pdir, n.transferId, blocks).ok(); }, dir.path() + "/cut");
  ASSERT_TRUE(ok);
  ASSERT_EQ(blocks.marked, 1);
  const std::vector<uint8_t> packet = ReadFileBytes(dir.path() + "/cut/" + kPacketFileName);
  ASSERT_GE(packet.size(), PacketHeader::kSize);
  EXPECT_EQ(GetI16(packet.data() + PacketHeader::kMsgKind), kMsgKindDeleted);
}

TEST(StorePowerCut, AnIncomingDropsJournalIsOnTheDiskBeforeTheDropBegins) {
  TempDir dir("melka-storecut");
  const std::string pdir = dir.path() + "/NET/";
  std::filesystem::create_directories(pdir);
  IncomingDrop j;
  j.transferId = 45000.5;
  j.fromSystem = 3;
  j.holdFile = "F.BIN";
  bool ok = false;
  WorstAfter(dir.path() + "/NET", [&] { ok = BeginIncomingDrop(pdir, j).ok(); }, dir.path() + "/cut");
  ASSERT_TRUE(ok);
  IncomingDrop read;
  EXPECT_EQ(ReadIncomingDrop(dir.path() + "/cut/", read), IncomingDropLoad::kLoaded);
  EXPECT_EQ(read.holdFile, "F.BIN");
}

TEST(StorePowerCut, ASendJournalsNothingToCutIsOnTheDiskWhenItsBatchIsDisowned) {
  TempDir dir("melka-storecut");
  const std::string pdir = dir.path() + "/NET/";
  std::filesystem::create_directories(pdir);
  ASSERT_TRUE(BeginSendJournal(pdir, 0, 45000.75));
  bool ok = false;
  WorstAfter(dir.path() + "/NET", [&] { ok = DisownBatchLocked(pdir).ok(); }, dir.path() + "/cut");
  ASSERT_TRUE(ok);
  const std::vector<uint8_t> journal = ReadFileBytes(dir.path() + "/cut/" + kSendJournalName);
  ASSERT_GE(journal.size(), SendJournal::kPacketLength + 4);
  EXPECT_EQ(GetI32(journal.data() + SendJournal::kPacketLength), kNothingToCut);
}

}  // namespace
}  // namespace melka
