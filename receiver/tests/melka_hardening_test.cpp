// Packets from another system are untrusted: each test damages one field of
// a good packet and checks that the receiver refuses it visibly, writes
// nothing it should not, and goes on (or stops) on purpose.
#include <gtest/gtest.h>

#include "receiver/tests/receiver_fixture.h"
#include "store/arrivals.h"
#include "toolkit/fsys.h"
#include "toolkit/strings.h"
#include "tools/testsupport/waiting.h"

namespace melka {
namespace {

using namespace testpkt;

// A binary fraction, so this id and sums such as kId + 0.125 are exact doubles. Ids that tests
// offset from it stay distinct and compare equal after the trip through a packet and the hold
// list.
constexpr double kId = 34337.25;

class HardeningTest : public ReceiverTest {
 protected:
  // The one-line notices that the run posted.
  std::vector<std::string> Notices() {
    std::vector<std::string> out;
    for (const auto& p : Posted()) {
      if (p.msgKind == 15) {
        EXPECT_EQ(p.to, 3);
        EXPECT_EQ(p.from, 12);
        EXPECT_EQ(p.textFlag, 1);
        out.push_back(p.body);
      }
    }
    return out;
  }
  int PollAnswers() {
    int n = 0;
    for (const auto& p : Posted()) n += p.msgKind == 27 && Get16(p.body, 2) == 11;
    return n;
  }
  int HoldBlocksLeft() {
    const std::string rec = ReadFile("NET/MELKATMP.REC");
    return rec.size() >= 128 ? Get16(rec, 36) : -99;
  }
  // The arrivals of a 3-block transfer kId known by its transferId alone,
  // begun by system 12, with the block marked.
  static bool SaveOlderArrivals(bool ownHoldName, int marked) {
    Arrivals a;
    a.Start(kId, 3, ownHoldName, 0);
    a.fromSystem = 12;
    a.Mark(marked);
    return SaveArrivals("MELKHOLD\\", a);
  }
  static size_t FilesUnder(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file();
    return n;
  }
};

TEST_F(HardeningTest, UnsafeFileNamesAreRefused) {
  struct Case {
    std::string name;
    bool scramble;
    std::string reason;
  } cases[] = {
      {"..\\EVIL.TXT", false, "name holds a path"},
      {"../EVIL.TXT", false, "name holds a path"},
      {"SUB/EVIL", false, "name holds a path"},
      {"\\EVIL.TXT", false, "name holds a path"},
      {"C:EVIL.TXT", false, "name holds a drive"},
      {"..", false, "name is a directory name"},
      {".", false, "name is a directory name"},
      {"", false, "name is empty"},
      {"EVIL\x01.TXT", false, "name holds a control character"},
      {"EVIL\x7F.TXT", false, "name holds a control character"},
      {"EVIL\x1F.TXT", false, "name holds a control character"},
      {"..\\..\\X", true, "name holds a path"},
  };
  for (const Case& c : cases) {
    TakeWaiting("NET");
    auto blocks = FileBlocks("X", "evil content", kId);
    blocks[0].fileName = c.name;
    if (c.scramble) {
      SCRAMBLE(blocks[0].fileName);
      blocks[0].scrambled = -1;
      SCRAMBLE(blocks[0].data);
    }
    ASSERT_EQ(RunOn(Message(blocks[0]) + PollRequest(3, 12)), kExitDamaged) << c.name;
    std::string shown = c.name;
    for (char& ch : shown) ch = (static_cast<unsigned char>(ch) < 32 || ch == 127) ? '?' : ch;
    const std::string text = "Refused File '" + shown + "' From System @ 12: " + c.reason;
    EXPECT_EQ(console_.RowText(9), text) << c.name;
    EXPECT_EQ(console_.Attr(9, 1), 14) << c.name;
    EXPECT_EQ(Notices(), std::vector<std::string>{text}) << c.name;
    EXPECT_EQ(PollAnswers(), 1) << c.name << ": the walk goes on";
    EXPECT_EQ(FilesUnder("MELKHOLD") + FilesUnder("DLOADS"), 0u) << c.name;
    EXPECT_FALSE(Exists("EVIL.TXT") || Exists("../EVIL.TXT") || Exists("NET/EVIL.TXT")) << c.name;
    EXPECT_EQ(ReadFile("NET/MELKATMP.REC"), "") << c.name;
  }
}

TEST_F(HardeningTest, CompletedFileNeverReplacesAnExistingFile) {
  WriteFile("DLOADS/SYSOP/report.txt", "the sysop's own");
  WriteFile("DLOADS/SYSOP/REPORT-1.TXT", "also taken");
  struct Case {
    std::string name;
    int targetDir;
    std::string stored;  // where the file arrives
    std::string shown;   // as the letter notice names it
    std::string kept;    // a file that must not change ("" for none)
  } cases[] = {
      {"MELKA.CFG", -2, "DLOADS/SYSOP/1-MELKA.CFG", "DLOADS\\SYSOP\\1-MELKA.CFG", "MELKA.CFG"},
      {"melka.cfg", -2, "DLOADS/SYSOP/2-melka.cfg", "DLOADS\\SYSOP\\2-melka.cfg", "MELKA.CFG"},  // 1-MELKA.CFG is taken now
      {"MELKATMP.REC", -1, "DLOADS/SYSOP/1-MELKATMP.REC", "DLOADS\\SYSOP\\1-MELKATMP.REC", "NET/MELKATMP.REC"},
      {"P398.NET", -1, "DLOADS/SYSOP/1-P398.NET", "DLOADS\\SYSOP\\1-P398.NET", ""},
      {"MELKATMP.SND", -1, "DLOADS/SYSOP/1-MELKATMP.SND", "DLOADS\\SYSOP\\1-MELKATMP.SND", ""},
      {"P1.PKT", -1, "DLOADS/SYSOP/P1.PKT", "DLOADS\\SYSOP\\P1.PKT", ""},
      {"p77.Net", 0, "DLOADS/SYSOP/1-p77.Net", "DLOADS\\SYSOP\\1-p77.Net", ""},
      {"melka-9.txt", 0, "DLOADS/SYSOP/1-melka-9.txt", "DLOADS\\SYSOP\\1-melka-9.txt", ""},
      {"TEMP12.NET", 0, "DLOADS/SYSOP/1-TEMP12.NET", "DLOADS\\SYSOP\\1-TEMP12.NET", ""},
      {"eprogs.net", 0, "DLOADS/SYSOP/1-eprogs.net", "DLOADS\\SYSOP\\1-eprogs.net", ""},
      {"BBSDATA.IND", 0, "DLOADS/SYSOP/1-BBSDATA.IND", "DLOADS\\SYSOP\\1-BBSDATA.IND", ""},
      {"Networks.Dat", 0, "DLOADS/SYSOP/1-Networks.Dat", "DLOADS\\SYSOP\\1-Networks.Dat", ""},
      {"POLLDATA.MLK", 0, "DLOADS/SYSOP/1-POLLDATA.MLK", "DLOADS\\SYSOP\\1-POLLDATA.MLK", ""},
      {"MELKAX.DAT", 0, "DLOADS/SYSOP/1-MELKAX.DAT", "DLOADS\\SYSOP\\1-MELKAX.DAT", ""},
      {"REPORT.TXT", 0, "DLOADS/SYSOP/REPORT-2.TXT", "DLOADS\\SYSOP\\REPORT-2.TXT", "DLOADS/SYSOP/report.txt"},
  };
  for (const Case& c : cases) {
    const std::string kept = c.kept.empty() ? "" : ReadFile(c.kept);
    TakeWaiting("NET");
    std::filesystem::remove("NET/MELKATMP.DON");  // the same transferId again is a new transfer here
    const std::string content = "arrived as " + c.name;
    ASSERT_EQ(RunOn(Join(FileBlocks(c.name, content, kId, c.targetDir), {1})), 0) << c.name;
    EXPECT_EQ(ReadFile(c.stored), content) << c.name;
    if (!c.kept.empty()) {
      EXPECT_EQ(ReadFile(c.kept), kept) << c.name;
    }
    const auto posted = Posted();
    ASSERT_GE(posted.size(), 2u) << c.name;
    const std::string& letter = posted[1].body;
    EXPECT_EQ(letter.substr(letter.find("File '")), "File '" + c.shown + "' Received OK!!!") << c.name;
  }
  EXPECT_EQ(ReadFile("DLOADS/SYSOP/report.txt"), "the sysop's own");
  EXPECT_EQ(ReadFile("DLOADS/SYSOP/REPORT-1.TXT"), "also taken");
}

// The walk steps from message to message by the host's framing (24 bytes,
// the list, bodyLength): a block whose length no block of this system has,
// or whose body is not 64 + its block length, is refused, and the messages
// after it are handled.
TEST_F(HardeningTest, UntrustworthyLengthIsRefusedAndTheWalkGoesOnByTheFraming) {
  const auto blocks = FileBlocks("A.DAT", Pattern(40000), kId);
  struct Case {
    int netCase;
    int64_t blockLength;
    bool bodyAgrees;  // bodyLength = 64 + blockLength (the bytes that follow cut to it)
    std::string reason;
  } cases[] = {
      {1, 127, true, "block length 127"},
      {1, 0, true, "block length 0"},
      {1, 32129, false, "a body of 32192 bytes for a block of 32129 bytes"},
      {1, 0x7FFFFFFF, false, "a body of 32192 bytes for a block of 2147483647 bytes"},
      {1, -1, false, "a body of 32192 bytes for a block of-1 bytes"},
      {2, -1, false, "a body of 8064 bytes for a block of-1 bytes"},
      {2, 32129, false, "a body of 8064 bytes for a block of 32129 bytes"},
      {2, -100000, false, "a body of 8064 bytes for a block of-100000 bytes"},
      {2, 32129, true, "block length 32129"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.netCase) + " " + std::to_string(c.blockLength));
    TakeWaiting("NET");
    std::filesystem::remove("NET/MELKATMP.REC");
    const Block& good = blocks[static_cast<size_t>(c.netCase - 1)];
    std::string after = Message(good).substr(24 + 64);
    if (c.bodyAgrees) after.resize(static_cast<size_t>(c.blockLength), 'x');
    const std::string bad = Header(good.to, 0, good.from, 27, 398, 0, 0, static_cast<int32_t>(64 + after.size())) +
                            NetHeaderBytes(good, c.blockLength) + after;
    ASSERT_EQ(RunOn(PollRequest(3, 12) + Message(blocks[0]) + bad + PollRequest(3, 12)), kExitDamaged);
    const std::string text = "Refused Message From System @ 12: " + c.reason;
    EXPECT_EQ(console_.RowText(9), text.substr(0, 80));
    EXPECT_EQ(Notices(), std::vector<std::string>{AsNotice(text)});
    EXPECT_NE(ReadFile("NET/MELKA.LOG").find(text), std::string::npos);
    EXPECT_EQ(PollAnswers(), 2) << "the poll after it is answered too";
    EXPECT_EQ(HoldBlocksLeft(), 1) << "block 1 before it was handled, the bad one not counted";
  }
}

TEST_F(HardeningTest, BlocksFromAnotherSystemDoNotJoinATransfer) {
  const std::string content = Pattern(70000);
  auto blocks = FileBlocks("BIG.DAT", content, kId);
  Block intruder = blocks[1];
  intruder.from = 13;
  intruder.data = std::string(intruder.data.size(), 'X');
  ASSERT_EQ(RunOn(Message(blocks[0]) + Message(intruder)), kExitDamaged);
  const std::string text = "Refused Block # 2 Of File 'BIG.DAT' From System @ 13: the file comes from system @ 12";
  EXPECT_EQ(console_.RowText(9), text.substr(0, 80));
  const auto posted = Posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].msgKind, 15);
  EXPECT_EQ(posted[0].to, 3);
  EXPECT_EQ(posted[0].from, 13);  // the notice names the system that sent the block
  EXPECT_EQ(posted[0].body, AsNotice(text));
  EXPECT_EQ(HoldBlocksLeft(), 2);  // not counted

  // The same transfer's own system completes it, with its own data.
  ASSERT_EQ(RunOn(Message(blocks[1]) + Message(blocks[2])), 0);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/BIG.DAT"), content));
}

// A transfer begun by an older run is known by its transferId alone, its
// sender only by its arrivals: a block of another system is refused there
// too, and the sender's own blocks complete the file.
TEST_F(HardeningTest, BlocksFromAnotherSystemDoNotJoinATransferOfAnOlderRun) {
  const std::string content = Pattern(70000);
  auto blocks = FileBlocks("BIG.DAT", content, kId);
  WriteFile("NET/MELKATMP.REC", FileEntryBytes(kId, "BIG.DAT", 32, 70000, 34335, 0.5f, 1, 2, 0) + FileNoteBytes());
  WriteFile("MELKHOLD/BIG.DAT", content.substr(0, 32000));
  ASSERT_TRUE(SaveOlderArrivals(false, 1));
  Block intruder = blocks[1];
  intruder.from = 13;
  intruder.data = std::string(intruder.data.size(), 'X');
  ASSERT_EQ(RunOn(Message(intruder)), kExitDamaged);
  EXPECT_NE(ReadFile("NET/MELKA.LOG")
                .find("Refused Block # 2 Of File 'BIG.DAT' From System @ 13: the file comes from system @ 12"),
            std::string::npos)
      << ReadFile("NET/MELKA.LOG");
  EXPECT_EQ(HoldBlocksLeft(), 2) << "not counted";
  ASSERT_EQ(RunOn(Join(blocks, {2, 3})), 0);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/BIG.DAT"), content));
}

// What a stopped run left of a transfer known by its transferId alone (its
// arrivals naming system 12, block 2 written) is not taken up by block 1 of
// another system with that transferId (here system 0, whose transfers are
// known by their transferId alone too): that transfer starts afresh.
TEST_F(HardeningTest, ATransferLeftByAStoppedRunIsNotTakenUpByAnotherSystem) {
  const std::string content = Pattern(70000);
  auto blocks = FileBlocks("BIG.DAT", content, kId);
  for (Block& b : blocks) b.from = 13;
  ASSERT_TRUE(SaveOlderArrivals(false, 2));
  WriteFile("MELKHOLD/BIG.DAT", std::string(32000, '\0') + std::string(32000, 'X'));
  ASSERT_EQ(RunOn(Join(blocks, {1})), 0);
  EXPECT_EQ(HoldBlocksLeft(), 2) << "block 2 of system 12 not counted";
  // Its own further blocks complete the file with its own bytes.
  ASSERT_EQ(RunOn(Join(blocks, {2, 3})), 0);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/BIG.DAT"), content));
}

// Blocks kept before block 1 under arrivals that name system 12 take no
// block of another system with that transferId: system 13's block is kept
// apart, and the early blocks of system 12 are not written.
TEST_F(HardeningTest, EarlyBlocksOfOneSystemTakeNoBlockOfAnother) {
  const std::string content = Pattern(70000);
  auto blocks = FileBlocks("BIG.DAT", content, kId);
  ASSERT_TRUE(SaveOlderArrivals(true, 3));
  const std::string hold = DistinctHoldFileName("MELKHOLD/", kId, 0);
  WriteFile(hold, std::string(64000, '\0') + content.substr(64000));
  Block other = blocks[1];
  other.from = 13;
  other.data = std::string(other.data.size(), 'X');
  RunOn(Message(other));
  EXPECT_EQ(ReadFile(hold).substr(32000, 32000), std::string(32000, '\0')) << "not written";
}

TEST_F(HardeningTest, BlockThatDoesNotFitItsTransferIsSteppedOver) {
  const std::string content = Pattern(70000);
  const auto blocks = FileBlocks("BIG.DAT", content, kId);
  struct Case {
    const char* field;
    int64_t blockOffset;
    int blockNumber;
    size_t dataLength;
    const char* reason;
  } cases[] = {
      {"negative offset", -1, 2, 32000, "block offset does not fit the block number"},
      {"offset past the end", 60000, 2, 32000, "block offset does not fit the block number"},
      {"huge offset", 0x7FFFFF00, 2, 32000, "block offset does not fit the block number"},
      {"one bit of the offset", 32000 ^ 4, 2, 32000, "block offset does not fit the block number"},
      {"block 3's offset", 64000, 2, 32000, "block offset does not fit the block number"},
      {"offset 0", 0, 2, 32000, "block offset does not fit the block number"},
      {"block number 0", 32000, 0, 32000, "block number outside the block count"},
      {"block number 4", 32000, 4, 32000, "block number outside the block count"},
      {"block number -1", 32000, -1, 32000, "block number outside the block count"},
      {"too much data", 32000, 2, 32001, "block longer than 32000 bytes"},
      {"a short middle block", 32000, 2, 31999, "block length does not fit the file size"},
      {"no data", 32000, 2, 0, "block length does not fit the file size"},
      {"a short last block", 64000, 3, 5999, "block length does not fit the file size"},
      {"a long last block", 64000, 3, 6001, "block length does not fit the file size"},
  };
  for (const Case& c : cases) {
    TakeWaiting("NET");
    std::filesystem::remove("NET/MELKATMP.DON");  // the same transferId again is a new transfer here
    std::filesystem::remove("NET/MELKATMP.REC");
    std::filesystem::remove_all("MELKHOLD");
    std::filesystem::create_directory("MELKHOLD");
    Block bad = blocks[1];
    bad.blockOffset = c.blockOffset;
    bad.blockNumber = c.blockNumber;
    bad.data = Pattern(c.dataLength, 99);
    ASSERT_EQ(RunOn(Join(blocks, {1}) + Message(bad) + Join(blocks, {3}) + PollRequest(3, 12)), kExitDamaged);
    const std::string text = "Refused Block #" + std::string(c.blockNumber < 0 ? "" : " ") +
                             std::to_string(c.blockNumber) + " Of File 'BIG.DAT' From System @ 12: " + c.reason;
    EXPECT_EQ(Notices(), std::vector<std::string>{AsNotice(text)}) << c.field;
    EXPECT_EQ(HoldBlocksLeft(), 1) << c.field << ": not counted";
    const std::string hold = ReadFile("MELKHOLD/BIG.DAT");
    EXPECT_EQ(hold.size(), 70000u) << c.field;
    EXPECT_EQ(hold.substr(32000, 32000), std::string(32000, '\0')) << c.field << ": not written";
    EXPECT_EQ(PollAnswers(), 1) << c.field << ": the walk goes on";
    ASSERT_EQ(RunOn(Join(blocks, {2})), 0);
    EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/BIG.DAT"), content)) << c.field;
    std::filesystem::remove("DLOADS/SYSOP/BIG.DAT");
  }
}

// A block that comes before its block 1 is kept only where its number puts
// it: nothing else is written or marked, so that the file block 1 then
// completes holds the sent bytes alone.
TEST_F(HardeningTest, EarlyBlockThatDoesNotFitItsNumberIsRefused) {
  const std::string content = Pattern(70000);
  const auto blocks = FileBlocks("BIG.DAT", content, kId);
  struct Case {
    const char* field;
    int64_t blockOffset;
    int blockNumber;
    size_t dataLength;
    const char* reason;
  } cases[] = {
      {"a further block numbered 1", 0, 1, 32000, "block number outside the block count"},
      {"block number 4", 96000, 4, 32000, "block number outside the block count"},
      {"block 3's offset", 64000, 2, 32000, "block offset not where its number puts it"},
      {"a short middle block", 32000, 2, 31999, "block length does not fit its number"},
      {"a middle block of 1 byte", 32000, 2, 1, "block length does not fit its number"},
      {"too much data", 32000, 2, 32001, "block length does not fit its number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    TakeWaiting("NET");
    std::filesystem::remove("NET/MELKATMP.DON");
    std::filesystem::remove("NET/MELKATMP.REC");
    std::filesystem::remove_all("MELKHOLD");
    std::filesystem::create_directory("MELKHOLD");
    std::filesystem::remove("DLOADS/SYSOP/BIG.DAT");
    Block bad = blocks[1];
    bad.blockOffset = c.blockOffset;
    bad.blockNumber = c.blockNumber;
    bad.data = Pattern(c.dataLength, 99);
    ASSERT_EQ(RunOn(Message(bad) + Join(blocks, {3}) + PollRequest(3, 12)), kExitDamaged);
    const auto notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    const std::string log = ReadFile("NET/MELKA.LOG");
    const std::string lead = "Refused Block # " + std::to_string(c.blockNumber) + " Of Transfer ";
    EXPECT_NE(log.find(lead), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("From System @ 12: ") + c.reason), std::string::npos) << log;
    EXPECT_EQ(PollAnswers(), 1) << "the walk goes on";
    // Block 1 and the real block 2 complete the file with its own bytes.
    ASSERT_EQ(RunOn(Join(blocks, {1, 2})), 0);
    EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/BIG.DAT"), content));
    EXPECT_TRUE(std::filesystem::is_empty("MELKHOLD"));
  }
}

TEST_F(HardeningTest, FirstBlockThatCannotStartATransferIsRefused) {
  struct Case {
    const char* field;
    int blockCount;
    int64_t fileSize;
    const char* reason;
  } cases[] = {
      {"block count 0", 0, 5, "block count below 1"},
      {"block count -3", -3, 5, "block count below 1"},
      {"negative size", 1, -1, "file size below 0"},
      {"size below its data", 1, 3, "block length does not fit the file size"},
      {"size above its data", 1, 6, "block length does not fit the file size"},
      {"two blocks of 5 bytes", 2, 5, "block count does not fit the file size"},
      {"one block of 32000", 1, 32000, "block count does not fit the file size"},
      {"the largest count", 32767, 5, "block count does not fit the file size"},
  };
  for (const Case& c : cases) {
    TakeWaiting("NET");
    auto blocks = FileBlocks("A.TXT", "12345", kId);
    blocks[0].blockCount = c.blockCount;
    blocks[0].fileSize = c.fileSize;
    ASSERT_EQ(RunOn(Message(blocks[0]) + PollRequest(3, 12)), kExitDamaged) << c.field;
    const auto notices = Notices();
    ASSERT_EQ(notices.size(), 1u) << c.field;
    EXPECT_LE(notices[0].size(), 79u) << notices[0];
    EXPECT_NE(ReadFile("NET/MELKA.LOG").find(std::string(": ") + c.reason), std::string::npos) << c.field;
    EXPECT_EQ(ReadFile("NET/MELKATMP.REC"), "") << c.field;
    EXPECT_EQ(FilesUnder("MELKHOLD") + FilesUnder("DLOADS"), 0u) << c.field;
    EXPECT_EQ(PollAnswers(), 1) << c.field;
  }
}

TEST_F(HardeningTest, RepeatedBlocksAreNeverCountedTwice) {
  const std::string content = Pattern(70000);
  const auto blocks = FileBlocks("BIG.DAT", content, kId);
  // Three blocks less the two different ones leaves 1. Were the second copy of block 2 counted,
  // the count would reach 0 and the file would be delivered without block 3. Repeats are no fault,
  // so the run still ends with 0.
  ASSERT_EQ(RunOn(Join(blocks, {1, 2, 2, 2})), 0);
  EXPECT_EQ(HoldBlocksLeft(), 1);
  EXPECT_FALSE(Exists("DLOADS/SYSOP/BIG.DAT"));
  // The count holds over two runs only if the marks of arrived blocks are kept on disk between
  // them.
  ASSERT_EQ(RunOn(Join(blocks, {1, 2})), 0);  // in a later packet, too
  EXPECT_EQ(HoldBlocksLeft(), 1);
  EXPECT_FALSE(Exists("DLOADS/SYSOP/BIG.DAT"));
  // A repeated block is passed over silently: no refusal is shown on the row where one would
  // stand.
  EXPECT_EQ(console_.RowText(9), "");
  ASSERT_EQ(RunOn(Join(blocks, {3})), 0);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/BIG.DAT"), content));
  EXPECT_TRUE(std::filesystem::is_empty("MELKHOLD"));
}

TEST_F(HardeningTest, TransfersWithTheSameNameKeepTheirOwnData) {
  const std::string a = Pattern(40000, 1), b = Pattern(50000, 2);
  const auto ta = FileBlocks("REPORT.TXT", a, kId);
  const auto tb = FileBlocks("REPORT.TXT", b, kId + 0.125);
  // A starts first but B completes first and gets the plain name; A becomes REPORT-1.TXT. The
  // final name is thus settled at completion, not when the transfer starts.
  ASSERT_EQ(RunOn(Message(ta[0]) + Message(tb[0]) + Message(tb[1])), 0);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/REPORT.TXT"), b));
  ASSERT_EQ(RunOn(Message(ta[1])), 0);  // the other one completes in a later run
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/REPORT-1.TXT"), a));
  EXPECT_TRUE(std::filesystem::is_empty("MELKHOLD"));
  EXPECT_EQ(ReadFile("NET/MELKATMP.REC"), "");
}

TEST_F(HardeningTest, NewTransferStartsFromAnEmptyHoldFileAndKeepsALeftover) {
  // Longer than the new file's 40000 bytes, so if the transfer wrote into it without emptying it,
  // 'Z' bytes would be left behind the new data. Its name differs from the new one in case only.
  const std::string leftover(100000, 'Z');  // e.g. the only copy of a file whose move failed
  WriteFile("MELKHOLD/report.txt", leftover);
  const std::string content = Pattern(40000);
  ASSERT_EQ(RunOn(Join(FileBlocks("REPORT.TXT", content, kId), {1, 2})), 0);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/REPORT.TXT"), content));
  EXPECT_EQ(ReadFile("MELKHOLD/report.txt"), leftover);
  EXPECT_EQ(FilesUnder("MELKHOLD"), 1u);
}

// Fails chosen data writes (those of 1000 bytes or more) with a full disk.
class FullDisk : public FileSys {
 public:
  int failOn = 0;  // the failOn-th large write fails; 0: none
  // Counts large writes of both kinds, Write and WriteV, in one sequence. It passes failOn once,
  // so a single write fails and those after it go through.
  int large = 0;
  ssize_t Write(int fd, const void* buf, size_t n) override {
    // The size test comes first, so small writes such as 128-byte records do not move the count.
    // The count is at least 1 when compared, so failOn 0 matches nothing.
    if (n >= 1000 && ++large == failOn) {
      errno = ENOSPC;
      return -1;
    }
    return FileSys::Write(fd, buf, n);
  }
  ssize_t WriteV(int fd, const struct iovec* pieces, int count) override {
    size_t n = 0;
    // A gathered write is judged by the total of its pieces, so blocks written together count as
    // one large write.
    for (int i = 0; i < count; ++i) n += pieces[i].iov_len;
    if (n >= 1000 && ++large == failOn) {
      errno = ENOSPC;
      return -1;
    }
    return FileSys::WriteV(fd, pieces, count);
  }
};

TEST_F(HardeningTest, BlockWhoseWriteFailsIsNotCountedAndCanComeAgain) {
  const std::string content = Pattern(70000);
  const auto blocks = FileBlocks("BIG.DAT", content, kId);
  // The first block is written alone; blocks 2 and 3 follow each other and
  // go down in one write, so that a failure of it counts neither.
  struct Case {
    int failing;             // the large write that fails
    std::vector<int> again;  // the blocks not counted, sent again
  };
  for (const Case& c : {Case{1, {1}}, Case{2, {2, 3}}}) {
    const int failing = c.failing;
    TakeWaiting("NET");
    std::filesystem::remove("NET/MELKATMP.DON");  // the same transferId again is a new transfer here
    FullDisk disk;
    disk.failOn = failing;
    InstallFileSys(&disk);
    const int rc = RunOn(Join(blocks, {1, 2, 3}));
    InstallFileSys(nullptr);
    ASSERT_EQ(rc, kExitRetry);  // a write failed: a run again completes it
    const std::string text = "Could Not Write Block # " + std::to_string(failing) +
                             " Of File 'BIG.DAT' From System @ 12: no space left on device, the block is not counted";
    EXPECT_EQ(Notices(), std::vector<std::string>{AsNotice(text)}) << failing;
    EXPECT_NE(ReadFile("NET/MELKA.LOG").find(text), std::string::npos) << failing;
    EXPECT_EQ(HoldBlocksLeft(), static_cast<int>(c.again.size())) << failing;
    EXPECT_FALSE(Exists("DLOADS/SYSOP/BIG.DAT")) << failing;
    std::string again;
    for (int k : c.again) again += Message(blocks[static_cast<size_t>(k - 1)]);
    ASSERT_EQ(RunOn(again), 0);
    EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/BIG.DAT"), content)) << failing;
    std::filesystem::remove("DLOADS/SYSOP/BIG.DAT");
  }
}

TEST_F(HardeningTest, MessageCutShortByTheEndOfThePacketIsLeftAlone) {
  const auto blocks = FileBlocks("BIG.DAT", Pattern(70000), kId);
  const std::string second = Message(blocks[1]);
  for (size_t keep : {size_t{1000}, size_t{88}, size_t{50}}) {
    TakeWaiting("NET");
    std::filesystem::remove("NET/MELKATMP.REC");
    std::filesystem::remove_all("MELKHOLD");
    std::filesystem::create_directory("MELKHOLD");
    ASSERT_EQ(RunOn(Join(blocks, {1}) + second.substr(0, keep)), kExitDamaged);
    EXPECT_EQ(HoldBlocksLeft(), 2) << keep;
    EXPECT_EQ(ReadFile("MELKHOLD/BIG.DAT").size(), 32000u) << keep << ": nothing of block 2 written";
    EXPECT_EQ(Notices(), std::vector<std::string>{"Refused Message From System @ 12: cut short by the end of the packet"})
        << keep;
  }
  // A cut poll request is not answered.
  TakeWaiting("NET");
  ASSERT_EQ(RunOn(PollRequest(3, 12) + PollRequest(3, 12).substr(0, 60)), kExitDamaged);
  EXPECT_EQ(PollAnswers(), 1);
}

TEST_F(HardeningTest, HoldListOfOddLength) {
  // Shorter than one 128-byte record, so the list holds no record. The new one has to go to offset
  // 0; appended after the 50 bytes it would make the file 178 long and be out of step with the
  // record size.
  WriteFile("NET/MELKATMP.REC", std::string(50, 'g'));
  const std::string content = Pattern(40000);
  const auto blocks = FileBlocks("A.DAT", content, kId);
  ASSERT_EQ(RunOn(Join(blocks, {1})), 0);
  EXPECT_EQ(ReadFile("NET/MELKATMP.REC").size(), 128u);  // the rest that was no record is overwritten
  EXPECT_EQ(HoldBlocksLeft(), 1);
  ASSERT_EQ(RunOn(Join(blocks, {2})), 0);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/A.DAT"), content));
  // A record and a cut one behind it.
  WriteFile("NET/MELKATMP.REC", std::string(128 + 70, 'g'));
  ASSERT_EQ(RunOn(Join(FileBlocks("B.DAT", "bee", kId + 1), {1})), 0);
  EXPECT_EQ(ReadFile("DLOADS/SYSOP/B.DAT"), "bee");
}

}  // namespace
}  // namespace melka
