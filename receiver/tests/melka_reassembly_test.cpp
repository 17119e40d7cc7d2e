// Reassembly of files from block messages: block orders, runs, scrambling,
// sizes at block boundaries, destinations, the receipt and the letter notice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "receiver/tests/receiver_fixture.h"
#include "store/arrivals.h"
#include "tools/testsupport/holdbytes.h"
#include "toolkit/strings.h"
#include "tools/testsupport/waiting.h"

namespace melka {
namespace {

using namespace testpkt;

// Checks how block messages become a finished file, by running the receiver on built packets and
// reading back what it leaves on disk. FileBlocks cuts content into blocks, Join puts them in a
// chosen order and RunOn runs the receiver over the result. Data of an unfinished transfer waits
// in MELKHOLD, counted down by a 128-byte record in NET/MELKATMP.REC; a completed file lies in
// DLOADS/SYSOP, with a receipt and a letter posted. These files last from one RunOn to the next,
// so a test that sends a completed transfer's id again clears the traces first.
constexpr double kId = 34337.25;  // the send began at 06:00:00

// The 64 bytes after the header start as zeros and only the known fields are set, so a
// whole-string comparison also fails on a stray byte in a field the receiver should leave empty.
// Type 12 and case 4 stand at offsets 0 and 2, and the transferId fills bytes 30 to 37.
std::string ExpectedReceipt(int to, int from, double transferId) {
  std::string m = Header(to, 0, from, 27, 398, 0, kWritten, 64);
  std::string n(64, '\0');
  Put16(n, 0, 12);
  Put16(n, 2, 4);
  Put16(n, 4, to);
  Put16(n, 8, from);
  PutDouble(n, 12, kNow);
  PutDouble(n, 30, transferId);
  return m + n;
}

// The zero byte after the first line is appended on its own, because a literal assigned to a
// string would end at it. A system number that is not negative gets a blank in the place of the
// sign: 12 gives "@ 12", -7 would give "@-7".
std::string ExpectedLetter(int to, int from, const std::string& stored) {
  std::string text = "TRAVO 'MELKA' Systems";
  text += '\0';
  text += "MELKA System @" + std::string(from < 0 ? "" : " ") + std::to_string(from) +
          "\r\nMon-Jan-3-1994\r\nFile '" + stored + "' Received OK!!!";
  return Header(to, 1, from, 2, 0, 0, kWritten, static_cast<int32_t>(text.size())) + text;
}

class ReassemblyTest : public ReceiverTest {
 protected:
  // blocksLeft of the one hold record.
  int HoldBlocksLeft() {
    // Offset 36 lies in the FileEntry, the first 64 bytes of the record. A short record returns
    // -99, which matches no expected count, so the test fails without reading past the end.
    const std::string rec = ReadFile("NET/MELKATMP.REC");
    EXPECT_EQ(rec.size(), 128u);
    return rec.size() >= 128 ? Get16(rec, 36) : -99;
  }
  // Fits only a transfer sent by system 12 to system 3 with the id kId. It expects exactly two
  // posted messages, receipt first, so nothing may be left in the post from before. The ASSERT
  // leaves only this helper; the calling test goes on after it.
  void ExpectCompleted(const std::string& destination, const std::string& content, const std::string& shown) {
    EXPECT_TRUE(SameBytes(ReadFile(destination), content)) << destination << " row 9: " << console_.RowText(9);
    const auto posted = Posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].header + posted[0].body, ExpectedReceipt(12, 3, kId));
    EXPECT_EQ(posted[1].header + posted[1].body, ExpectedLetter(3, 12, shown));
    EXPECT_EQ(ReadFile("NET/MELKATMP.REC"), "");
    EXPECT_TRUE(std::filesystem::is_empty("MELKHOLD")) << "hold directory keeps no file of a completed transfer";
  }
};

TEST_F(ReassemblyTest, OneBlockFileIsCompletedInOnePass) {
  const std::string content = "hello, world\r\n";
  ASSERT_EQ(RunOn(Join(FileBlocks("REPORT.TXT", content, kId), {1})), 0);
  ExpectCompleted("DLOADS/SYSOP/REPORT.TXT", content, "DLOADS\\SYSOP\\REPORT.TXT");
  EXPECT_EQ(console_.RowText(7), "UnPacking File 'REPORT.TXT' Block # 1");
}

TEST_F(ReassemblyTest, FinishedFileKeepsTheOriginalsDateAndTime) {
  auto blocks = FileBlocks("REPORT.TXT", Pattern(40000), kId);
  blocks[0].fileDate = 34335;  // 1 January 1994
  // As a float this value falls about a tenth of a millisecond short of 14:02:00, so a conversion
  // that drops the fraction of a second would give 14:01:59 and fail the minute check. Only block
  // 1 is given this time, so it has to be taken from there.
  blocks[0].fileTime = static_cast<float>((14 * 60 + 2) / 1440.0);  // 14:02:00
  ASSERT_EQ(RunOn(Join(blocks, {1, 2})), 0);
  struct stat st {};
  ASSERT_EQ(stat("DLOADS/SYSOP/REPORT.TXT", &st), 0);
  std::tm tm{};
  // The check reads the file time in the local zone, so the date and time in the block have to be
  // taken as local time as well.
  localtime_r(&st.st_mtime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 1994);
  EXPECT_EQ(tm.tm_mon + 1, 1);
  EXPECT_EQ(tm.tm_mday, 1);
  EXPECT_EQ(tm.tm_hour, 14);
  EXPECT_EQ(tm.tm_min, 2);
}

TEST_F(ReassemblyTest, ThreeBlocksInTheOrderOneThreeTwoInOnePacket) {
  const std::string content = Pattern(70000);
  // 70000 bytes make blocks of 32000, 32000 and 6000. Block 3 belongs at offset 64000 and arrives
  // while bytes 32000 to 63999 are still missing, so data has to be placed by block number and not
  // appended.
  ASSERT_EQ(RunOn(Join(FileBlocks("BIG.DAT", content, kId), {1, 3, 2})), 0);
  ExpectCompleted("DLOADS/SYSOP/BIG.DAT", content, "DLOADS\\SYSOP\\BIG.DAT");
}

TEST_F(ReassemblyTest, ThreeBlocksOverThreeRunsCountDownInTheHoldRecord) {
  const std::string content = Pattern(70000);
  const auto blocks = FileBlocks("BIG.DAT", content, kId);
  ASSERT_EQ(RunOn(Join(blocks, {1})), 0);
  EXPECT_EQ(HoldBlocksLeft(), 2);
  // The hold record is the FileEntry as it came (blocksLeft counting, the
  // sending system 12 in its spare bytes) and the FileNote.
  const std::string rec = ReadFile("NET/MELKATMP.REC");
  std::string entry = FileEntryBytes(kId, "BIG.DAT", 32, 70000, 34335, 0.5f, 1, 2, 0);
  entry.replace(52, 6, std::string("FROM\x0c\x00", 6));
  EXPECT_EQ(rec.substr(0, 64), entry);
  EXPECT_EQ(rec.substr(64), FileNoteBytes());
  EXPECT_FALSE(AnyWaiting("NET"));
  ASSERT_EQ(RunOn(Join(blocks, {3})), 0);
  EXPECT_EQ(HoldBlocksLeft(), 1);
  EXPECT_EQ(ReadFile("MELKHOLD/BIG.DAT").size(), 70000u);
  ASSERT_EQ(RunOn(Join(blocks, {2})), 0);
  ExpectCompleted("DLOADS/SYSOP/BIG.DAT", content, "DLOADS\\SYSOP\\BIG.DAT");
}

TEST_F(ReassemblyTest, BlockBeforeItsFirstBlockIsKeptAndCountsOnceItArrives) {
  const std::string content = Pattern(70000);
  const auto blocks = FileBlocks("BIG.DAT", content, kId);
  ASSERT_EQ(RunOn(Join(blocks, {2, 1, 3})), 0);
  ExpectCompleted("DLOADS/SYSOP/BIG.DAT", content, "DLOADS\\SYSOP\\BIG.DAT");
  EXPECT_EQ(console_.RowText(9), "");  // a block before its first block is no damage
  // An earlier packet: block 2 alone is kept, without a hold record, until
  // block 1 comes; then it counts.
  std::filesystem::remove("DLOADS/SYSOP/BIG.DAT");
  TakeWaiting("NET");
  std::filesystem::remove("NET/MELKATMP.DON");
  ASSERT_EQ(RunOn(Join(blocks, {2})), 0);
  EXPECT_EQ(ReadFile("NET/MELKATMP.REC"), "");
  EXPECT_FALSE(std::filesystem::is_empty("MELKHOLD"));
  EXPECT_FALSE(AnyWaiting("NET"));
  ASSERT_EQ(RunOn(Join(blocks, {1, 3})), 0);
  ExpectCompleted("DLOADS/SYSOP/BIG.DAT", content, "DLOADS\\SYSOP\\BIG.DAT");
}

// Blocks kept before their block 1 count only when they fit the file block 1
// describes: an early last block longer than that file's (another version's,
// or damaged) is dropped with the rest, and the transfer starts afresh, so
// that the file completed holds its own bytes and nothing past them.
TEST_F(ReassemblyTest, EarlyBlocksLongerThanTheFileOfBlockOneAreDropped) {
  const std::string content = Pattern(64500);
  const auto blocks = FileBlocks("BIG.DAT", content, kId);
  ASSERT_EQ(blocks.size(), 3u);
  Block longer = blocks[2];
  longer.data = std::string(6000, 'X');  // as if the file were 70000 bytes
  ASSERT_EQ(RunOn(Message(longer)), 0);
  EXPECT_FALSE(std::filesystem::is_empty("MELKHOLD"));
  ASSERT_EQ(RunOn(Join(blocks, {1, 2, 3})), 0);
  ExpectCompleted("DLOADS/SYSOP/BIG.DAT", content, "DLOADS\\SYSOP\\BIG.DAT");
}

// A one-block file is gathered under a name of its transferId; a longer file
// of that name (left by an earlier run) is cut to the block, never delivered
// with its rest.
TEST_F(ReassemblyTest, OneBlockFileOverALongerLeftoverOfItsHoldNameHoldsTheBlockAlone) {
  const std::string content = "hello, world\r\n";
  WriteFile(DistinctHoldFileName("MELKHOLD/", kId, 12), std::string(5000, 'Z'));
  ASSERT_EQ(RunOn(Join(FileBlocks("REPORT.TXT", content, kId), {1})), 0);
  ExpectCompleted("DLOADS/SYSOP/REPORT.TXT", content, "DLOADS\\SYSOP\\REPORT.TXT");
}

TEST_F(ReassemblyTest, ScrambledTransferIsUnscrambledNameAndData) {
  const std::string content = Pattern(33333, 7);
  auto blocks = FileBlocks("SECRET.ZIP", content, kId);
  std::string name = "SECRET.ZIP";
  SCRAMBLE(name);
  for (auto& b : blocks) {
    b.scrambled = -1;
    b.fileName = name;
    // Each block is scrambled by itself, so it can be unscrambled without its neighbours, in
    // whatever order or run it comes.
    SCRAMBLE(b.data);
  }
  ASSERT_EQ(RunOn(Join(blocks, {1})), 0);
  EXPECT_EQ(ReadFile("NET/MELKATMP.REC").substr(8, 12), "SECRET.ZIP  ");  // stored plain
  // The data is held plain as well. After block 1 the hold file has just the 32000 bytes received,
  // not the full 33333.
  EXPECT_TRUE(SameBytes(ReadFile("MELKHOLD/SECRET.ZIP"), content.substr(0, 32000)));
  ASSERT_EQ(RunOn(Join(blocks, {2})), 0);
  ExpectCompleted("DLOADS/SYSOP/SECRET.ZIP", content, "DLOADS\\SYSOP\\SECRET.ZIP");
}

TEST_F(ReassemblyTest, FileSizesAtBlockBoundaries) {
  struct Case {
    size_t size;
    // A file has size / 32000 + 1 blocks, so an exact multiple ends in a block without data: 32000
    // gives 2 blocks, 64000 gives 3, and 64001 gives 3 with one byte in the last. In the order 2,
    // 1, 2 the empty block comes both before and after block 1.
    std::initializer_list<int> order;
  } cases[] = {{0, {1}}, {1, {1}}, {32000, {1, 2}}, {32000, {2, 1, 2}}, {64000, {1, 2, 3}},
               {64000, {1, 3, 2}}, {64001, {1, 3, 2}}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "F" + std::to_string(++n) + ".BIN";
    const std::string content = Pattern(c.size, static_cast<unsigned>(n));
    // Each case has its own name and transferId, as all of them run in one directory and a
    // repeated id would not count as a new transfer.
    const auto blocks = FileBlocks(name, content, kId + n);
    ASSERT_EQ(RunOn(Join(blocks, c.order)), 0);
    EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/" + name), content)) << "size " << c.size;
  }
  EXPECT_EQ(ReadFile("NET/MELKATMP.REC"), "");
}

TEST_F(ReassemblyTest, EmptyFileIsOneBlockOfNoData) {
  const auto blocks = FileBlocks("EMPTY.TXT", "", kId);
  // 24 bytes of packet header, 64 of file header, then FileEntry and FileNote of 64 each: 216
  // bytes with no data behind them.
  ASSERT_EQ(Message(blocks[0]).size(), 24u + 64u + 128u);
  ASSERT_EQ(RunOn(Join(blocks, {1})), 0);
  ExpectCompleted("DLOADS/SYSOP/EMPTY.TXT", "", "DLOADS\\SYSOP\\EMPTY.TXT");
}

// Whatever directory a sender asks for, the file goes to the upload
// directory; one that asks for another is logged with what it asked for.
TEST_F(ReassemblyTest, EveryTargetDirGoesToTheUploadDirectory) {
  struct Case {
    int targetDir;
    const char* asked;  // as the log names it; "" for none
  } cases[] = {
      {0, ""},
      {-1, "the packet directory NET\\ (targetDir -1)"},
      {-2, "the system directory (targetDir -2)"},
      {-3, "the shareware directory DLOADS\\TRAVO\\ (targetDir -3)"},
      {7, ""},
  };
  for (const Case& c : cases) {
    TakeWaiting("NET");
    std::filesystem::remove("NET/MELKATMP.DON");  // the same transferId again is a new transfer here
    std::filesystem::remove("NET/MELKA.LOG");
    std::filesystem::remove("DLOADS/SYSOP/REPORT.TXT");
    const std::string content = "target " + std::to_string(c.targetDir);
    ASSERT_EQ(RunOn(Join(FileBlocks("REPORT.TXT", content, kId, c.targetDir), {1})), 0);
    EXPECT_EQ(ReadFile("DLOADS/SYSOP/REPORT.TXT"), content) << "targetDir " << c.targetDir;
    for (const char* elsewhere : {"NET/REPORT.TXT", "REPORT.TXT", "DLOADS/TRAVO/REPORT.TXT"})
      EXPECT_FALSE(Exists(elsewhere)) << "targetDir " << c.targetDir;
    const auto posted = Posted();
    ASSERT_EQ(posted.size(), 2u) << "targetDir " << c.targetDir;
    EXPECT_EQ(posted[1].header + posted[1].body, ExpectedLetter(3, 12, "DLOADS\\SYSOP\\REPORT.TXT"))
        << "targetDir " << c.targetDir;
    const std::string log = ReadFile("NET/MELKA.LOG");
    const std::string line = std::string("File 'REPORT.TXT' From System @ 12 Asked For ") + c.asked +
                             ", Put In DLOADS\\SYSOP\\ Instead";
    EXPECT_EQ(log.find(line) != std::string::npos, *c.asked != '\0') << log;
    EXPECT_EQ(log.find("Asked For") != std::string::npos, *c.asked != '\0') << log;
  }
}

TEST_F(ReassemblyTest, MissingDestinationDirectoryIsMadeWithItsParents) {
  // Removes both levels, so DLOADS has to be made before SYSOP can be.
  std::filesystem::remove_all("DLOADS");
  const std::string content = Pattern(40000);
  ASSERT_EQ(RunOn(Join(FileBlocks("REPORT.TXT", content, kId), {1, 2})), 0);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/REPORT.TXT"), content));
  EXPECT_TRUE(std::filesystem::is_empty("MELKHOLD"));
  const auto posted = Posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].header + posted[0].body, ExpectedReceipt(12, 3, kId));
  EXPECT_EQ(posted[1].header + posted[1].body, ExpectedLetter(3, 12, "DLOADS\\SYSOP\\REPORT.TXT"));
}

TEST_F(ReassemblyTest, FailedMoveKeepsTheHoldFileUntilARunOfThePacketMovesIt) {
  std::filesystem::remove_all("DLOADS/SYSOP");
  // A plain file under the directory's name makes creating the directory fail, while the blocks
  // themselves can still be put together in MELKHOLD.
  WriteFile("DLOADS/SYSOP", "a file where the directory should be");
  const std::string content = Pattern(40000);
  const std::string packet = Join(FileBlocks("REPORT.TXT", content, kId), {1, 2});
  ASSERT_EQ(RunOn(packet), kExitRetry);
  EXPECT_TRUE(SameBytes(ReadFile("MELKHOLD/REPORT.TXT"), content));
  // The report alone: no receipt and no letter for a file not in place; its
  // hold record stays for the next run.
  const auto posted = Posted();
  ASSERT_EQ(posted.size(), 1u);
  const std::string text = "Could Not Move File 'REPORT.TXT' To DLOADS\\SYSOP\\ From System @ 12: could not make "
                           "the directory, it stays in MELKHOLD\\REPORT.TXT until the packet is run again";
  EXPECT_EQ(posted[0].body, AsNotice(text));
  EXPECT_EQ(console_.RowText(9), text.substr(0, 80));
  EXPECT_NE(ReadFile("NET/MELKA.LOG").find(text), std::string::npos) << "the log keeps the whole text";
  EXPECT_EQ(ReadFile("NET/MELKATMP.REC").size(), 128u);

  // The sysop makes room for the directory; the packet runs again.
  std::filesystem::remove("DLOADS/SYSOP");
  // Both blocks were already received in the first run. The same packet still has to finish the
  // move from the hold file and must not be passed over as a repeat.
  ASSERT_EQ(RunOn(packet), 0);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/REPORT.TXT"), content));
  EXPECT_TRUE(std::filesystem::is_empty("MELKHOLD"));
  EXPECT_EQ(ReadFile("NET/MELKATMP.REC"), "");
  const auto again = Posted();
  // The post was not cleared between the runs: the failure report comes first, then the receipt
  // and the letter, each sent once.
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[1].header + again[1].body, ExpectedReceipt(12, 3, kId));
  EXPECT_EQ(again[2].header + again[2].body, ExpectedLetter(3, 12, "DLOADS\\SYSOP\\REPORT.TXT"));
}

TEST_F(ReassemblyTest, ReceiptThatCannotBeWrittenIsReported) {
  std::filesystem::create_directory("NET/MELKAOUT.TMP");  // no batch can be made for the host
  const std::string content = "hello";
  ASSERT_EQ(RunOn(Join(FileBlocks("REPORT.TXT", content, kId), {1})), kExitRetry);
  EXPECT_EQ(ReadFile("DLOADS/SYSOP/REPORT.TXT"), content);
  EXPECT_TRUE(std::filesystem::is_directory("NET/MELKAOUT.TMP"));
  EXPECT_EQ(console_.RowText(9).substr(0, 46), "Could Not Send The Receipt For File 'REPORT.TX");
}

TEST_F(ReassemblyTest, TwoTransfersInterleavedInOnePacket) {
  const std::string a = Pattern(50000, 1), b = Pattern(40000, 2);
  const auto ta = FileBlocks("A.DAT", a, kId);
  const auto tb = FileBlocks("B.DAT", b, kId + 0.5);
  // The order is A1, B1, B2, A2, so B completes while A is still open. The ids differ by 0.5,
  // which keeps the two apart in the hold list.
  ASSERT_EQ(RunOn(Message(ta[0]) + Message(tb[0]) + Message(tb[1]) + Message(ta[1])), 0);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/A.DAT"), a)) << console_.RowText(9);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/B.DAT"), b));
  EXPECT_EQ(ReadFile("NET/MELKATMP.REC"), "");
  EXPECT_EQ(Posted().size(), 4u);
}

// Two systems' transfers of one transferId are two transfers: a block of one
// that follows the other's with the next number and offset never joins the
// other's run of blocks.
TEST_F(ReassemblyTest, BlocksOfTwoSystemsWithOneTransferIdKeepToTheirOwnFiles) {
  const std::string a = Pattern(70000, 1), b = Pattern(70000, 2);
  auto ta = FileBlocks("A.DAT", a, kId);
  auto tb = FileBlocks("B.DAT", b, kId);
  for (Block& k : tb) k.from = 13;
  ASSERT_EQ(RunOn(Message(ta[0]) + Message(tb[0]) + Message(ta[1]) + Message(tb[2]) + Message(tb[1]) +
                  Message(ta[2])),
            0);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/A.DAT"), a));
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/B.DAT"), b));
  EXPECT_TRUE(std::filesystem::is_empty("MELKHOLD"));
  EXPECT_EQ(ReadFile("NET/MELKATMP.REC"), "");
}

TEST_F(ReassemblyTest, HoldListKeepsOtherTransfersWhenOneCompletes) {
  const auto ta = FileBlocks("A.DAT", Pattern(50000, 1), kId);
  const auto tb = FileBlocks("B.DAT", Pattern(40000, 2), kId + 0.5);
  const auto tc = FileBlocks("C.DAT", Pattern(40000, 3), kId + 0.75);
  ASSERT_EQ(RunOn(Message(ta[0]) + Message(tb[0]) + Message(tc[0]) + Message(tb[1])), 0);
  const std::string rec = ReadFile("NET/MELKATMP.REC");
  ASSERT_EQ(rec.size(), 384u) << "one of three slots free: the list is not rewritten";
  // Slot n starts at 128 * n, with the transferId in its first 8 bytes and the name, padded with
  // blanks to 12, behind it.
  EXPECT_EQ(rec.substr(8, 12), "A.DAT       ");
  EXPECT_EQ(rec.substr(128, 8), testpkt::FreeSlotMark());
  EXPECT_EQ(rec.substr(128 + 8, 12), "B.DAT       ") << "only the transferId is marked";
  EXPECT_EQ(rec.substr(256 + 8, 12), "C.DAT       ");
  // A completes: two of three free, and the list is rewritten without them.
  ASSERT_EQ(RunOn(Message(ta[1])), 0);
  const std::string after = ReadFile("NET/MELKATMP.REC");
  ASSERT_EQ(after.size(), 128u);
  EXPECT_EQ(after.substr(8, 12), "C.DAT       ");
  ASSERT_EQ(RunOn(Message(tc[1])), 0);
  EXPECT_EQ(ReadFile("NET/MELKATMP.REC"), "");
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/C.DAT"), Pattern(40000, 3)));
}

}  // namespace
}  // namespace melka
