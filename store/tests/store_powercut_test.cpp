// What the store's journals and records say once written is on the disk:
// each call runs under the power-cut file system, and the worst state a cut
// just after it may leave must hold what the call reported written.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "formats/netformat.h"
#include "store/asksdue.h"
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

// Runs twice, since a cut can lose different things: with no earlier record the file itself might
// be missing, and with one the old 1 and 0 might come back. The new values 3 and 100 differ from
// both, so a stale record can't pass.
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
    // The lambda keeps the call's own result in ok, because the state in /cut proves something
    // only if the call reported success.
    WorstAfter(dir.path() + "/NET", [&] { ok = WriteCustodyRecord(pdir, 3, 100).ok(); }, dir.path() + "/cut");
    ASSERT_TRUE(ok);
    int32_t number = 0, walked = 0;
    // Read from the cut copy, not from pdir, whose live files would show the new values even if a
    // cut could lose them. The trailing slash is needed, as file names are appended directly to
    // the directory.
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
  // The packet holds this one message, so its header starts at offset 0, where the kind is read
  // back below.
  ASSERT_TRUE(WriteFile(pdir + kPacketFileName, BuildMessage(NetMessage(2, 1, BuildNetBody(n), {}))));
  BlocksMarked blocks;
  bool ok = false;
  WorstAfter(
      dir.path() + "/NET", [&] { ok = MarkBlocksDeleted(pdir, n.transferId, blocks).ok(); }, dir.path() + "/cut");
  ASSERT_TRUE(ok);
  // Without this count, a call that matched no block and still returned ok would be told apart
  // only by the kind check below.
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
  // Only the journal is begun here and no step of the drop follows, so what /cut holds comes from
  // this call alone.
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
  // Begun outside WorstAfter, so the journal is part of the starting state and only the
  // disowning's writes are exposed to the cut.
  ASSERT_TRUE(BeginSendJournal(pdir, 0, 45000.75));
  bool ok = false;
  WorstAfter(dir.path() + "/NET", [&] { ok = DisownBatchLocked(pdir).ok(); }, dir.path() + "/cut");
  ASSERT_TRUE(ok);
  const std::vector<uint8_t> journal = ReadFileBytes(dir.path() + "/cut/" + kSendJournalName);
  // GetI32 reads four bytes from kPacketLength, so a shorter journal must stop the test before
  // that read.
  ASSERT_GE(journal.size(), SendJournal::kPacketLength + 4);
  EXPECT_EQ(GetI32(journal.data() + SendJournal::kPacketLength), kNothingToCut);
}

}  // namespace
}  // namespace melka

namespace melka {
namespace {

// The earliest due moment is never forced: every state a cut at any point
// of its writing may leave reads as the record before, the record after,
// or none (then the run looks at every transfer), never as another moment.
TEST(StorePowerCut, TheDueMomentReadsAsTheOldOrTheNewOrNone) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "rewritten" : "made");
    TempDir dir("melka-storecut");
    const std::string pdir = dir.path() + "/NET/";
    const std::string hold = dir.path() + "/HOLD/";
    std::filesystem::create_directories(pdir);
    // Both fields differ, so a mixed record such as 150 with 46002.5 matches neither moment and
    // fails.
    const AsksDue before{150, 46000.25}, after{300, 46002.5};
    if (existing) ASSERT_TRUE(WriteAsksDue(pdir, hold, before));
    CutModel model;
    std::string error;
    // Scanned before the write, so the model starts from the tree that the recorded operations are
    // then applied to.
    ASSERT_TRUE(model.Scan(dir.path() + "/NET", error)) << error;
    PowerCutFileSys fs(dir.path() + "/NET");
    FileSys* previous = InstalledFileSys();
    InstallFileSys(&fs);
    const bool ok = WriteAsksDue(pdir, hold, after);
    // Put back before the assert, which may return early and would otherwise leave a pointer to
    // the local fs installed.
    InstallFileSys(previous);
    ASSERT_TRUE(ok);
    model.SetOps(fs.ops);
    // A fixed seed makes every run try the same states, so a failure can be repeated.
    std::mt19937 rng(7);
    int states = 0;
    // The end is inclusive: with 3 operations the cuts are 0 to 3, from nothing done to all done.
    for (int cut = 0; cut <= static_cast<int>(model.OpCount()); ++cut) {
      for (const CutState& state : model.States(cut, 8, rng)) {
        // Each state gets a directory of its own, so no file from an earlier state can be read as
        // part of this one.
        const std::string into = dir.path() + "/cut" + std::to_string(states++);
        ASSERT_TRUE(MaterializeTree(state.tree, into, error)) << error;
        AsksDue due;
        if (!ReadAsksDue(into + "/", hold, due)) continue;
        const bool old = due.entries == before.entries && due.from == before.from;
        const bool now = due.entries == after.entries && due.from == after.from;
        // The old moment counts only if it was written first; in the "made" round a readable
        // record must be the new one.
        EXPECT_TRUE(now || (existing && old)) << "cut " << cut << " " << state.kept;
      }
    }
    // Unreadable states are skipped above, so this makes sure that the loop did produce several
    // states.
    EXPECT_GT(states, 1);
    CLOSEFIL(-1);
  }
}

}  // namespace
}  // namespace melka
