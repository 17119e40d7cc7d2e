// The hold list keeps its index and last-read entry in step with the file
// through appends, updates and removals, and through writes that do not go
// down whole; a failed read is reported, never taken as "not found".
#include "store/holdlist.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "store/arrivals.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

FileEntry Entry(double id, const std::string& name, int16_t blocksLeft) {
  FileEntry e;
  e.SetF64(FileEntry::kTransferId, id);
  e.SetText(FileEntry::kFileName, FileEntry::kFileNameWidth, name);
  e.SetI16(FileEntry::kBlocksLeft, blocksLeft);
  return e;
}

FileNote Note() {
  FileNote n;
  n.SetText(FileNote::kNoteText, FileNote::kNoteTextWidth, "");
  return n;
}

class HoldListTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(list_.Open(dir_.Host("MELKATMP.REC"))); }
  void TearDown() override { list_.Close(); }

  // Each id's slot and blocksLeft as a fresh reader of the file sees them.
  void ExpectAsOnDisk(const std::vector<std::pair<double, int16_t>>& want) {
    std::vector<HeldTransfer> held;
    ASSERT_TRUE(ReadHoldList(dir_.path() + "/", held));
    ASSERT_EQ(held.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(held[i].entry.F64(FileEntry::kTransferId), want[i].first) << i;
      EXPECT_EQ(held[i].entry.I16(FileEntry::kBlocksLeft), want[i].second) << i;
      FileEntry e;
      int32_t pos = -1;
      ASSERT_EQ(list_.FindTransfer(want[i].first, 0, e, pos), HoldList::Look::kFound) << i;
      EXPECT_EQ(pos, held[i].slotPos) << i;
      EXPECT_EQ(e.I16(FileEntry::kBlocksLeft), want[i].second) << i << ": the entry as it is on disk";
    }
  }

  TempDir dir_{"melka-holdlist"};
  HoldList list_;
};

TEST_F(HoldListTest, ChangesKeepTheIndexAndTheLastEntryInStep) {
  int32_t pos = 0;
  ASSERT_TRUE(list_.Append(Entry(1.5, "A.DAT", 3), Note(), pos));
  EXPECT_EQ(pos, 0);
  ASSERT_TRUE(list_.Append(Entry(2.5, "B.DAT", 2), Note(), pos));
  ASSERT_TRUE(list_.Append(Entry(3.5, "C.DAT", 4), Note(), pos));
  EXPECT_EQ(pos, 256);
  ExpectAsOnDisk({{1.5, 3}, {2.5, 2}, {3.5, 4}});
  ASSERT_TRUE(list_.Update(128, Entry(2.5, "B.DAT", 1)));
  ExpectAsOnDisk({{1.5, 3}, {2.5, 1}, {3.5, 4}});
  FileEntry e;
  ASSERT_EQ(list_.FindTransfer(3.5, 0, e, pos), HoldList::Look::kFound);  // C is the entry known last
  ASSERT_TRUE(list_.Remove(0));
  ExpectAsOnDisk({{2.5, 1}, {3.5, 4}});
  EXPECT_EQ(list_.FindTransfer(1.5, 0, e, pos), HoldList::Look::kMissing);
  EXPECT_EQ(pos, 384) << "the end of the last whole slot";
  ASSERT_TRUE(list_.Remove(128));  // two of three slots free: the list is rewritten
  EXPECT_EQ(dir_.Read("MELKATMP.REC").size(), 128u);
  ASSERT_TRUE(list_.Append(Entry(4.5, "D.DAT", 2), Note(), pos));
  ExpectAsOnDisk({{3.5, 4}, {4.5, 2}});
}

// A removal marks the slot free with one write; the list is rewritten
// without the free slots only once they are more than half of it, so a run
// of removals costs a bounded number of bytes each.
TEST_F(HoldListTest, RemovalsAreMarkedInPlaceAndTheListRewrittenPastHalf) {
  int32_t pos = 0;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(list_.Append(Entry(1.5 + i, "F" + std::to_string(i) + ".DAT", 2), Note(), pos));
  TestFileSys fs;
  {
    ScopedFileSys scope(&fs);
    ASSERT_TRUE(list_.Remove(128 * 4));
    ASSERT_TRUE(list_.Remove(128 * 1));
    ASSERT_TRUE(list_.Remove(128 * 0));
  }
  EXPECT_EQ(fs.renames, 0) << "three of six free: not past half";
  EXPECT_EQ(fs.syncs, 0) << "a removal forces nothing to the disk";
  const std::string bytes = dir_.Read("MELKATMP.REC");
  ASSERT_EQ(bytes.size(), 6u * 128);
  for (int slot : {0, 1, 4}) {
    EXPECT_TRUE(HoldSlotFree(reinterpret_cast<const uint8_t*>(bytes.data()) + 128 * slot)) << slot;
    EXPECT_EQ(bytes.substr(128 * slot + 8, 2), "F" + std::to_string(slot)) << "only the id is marked";
  }
  ExpectAsOnDisk({{3.5, 2}, {4.5, 2}, {6.5, 2}});
  // A fresh open of the list finds the others where they are.
  list_.Close();
  ASSERT_TRUE(list_.Open(dir_.Host("MELKATMP.REC")));
  ExpectAsOnDisk({{3.5, 2}, {4.5, 2}, {6.5, 2}});
  FileEntry e;
  ASSERT_EQ(list_.FindTransfer(4.5, 0, e, pos), HoldList::Look::kFound);
  ASSERT_TRUE(list_.Remove(pos));
  EXPECT_EQ(dir_.Read("MELKATMP.REC").size(), 2u * 128) << "four of six free: rewritten without them";
  ExpectAsOnDisk({{3.5, 2}, {6.5, 2}});
  ASSERT_TRUE(list_.Append(Entry(9.5, "N.DAT", 2), Note(), pos));
  EXPECT_EQ(pos, 256);
  ExpectAsOnDisk({{3.5, 2}, {6.5, 2}, {9.5, 2}});
}

// A list left past half free (a run stopped before its rewrite, or whose
// rewrite failed) is rewritten when it is opened next; the removal itself
// stood once its mark was down.
TEST_F(HoldListTest, ARewriteThatFailsIsDoneAtTheNextOpen) {
  int32_t pos = 0;
  ASSERT_TRUE(list_.Append(Entry(1.5, "A.DAT", 3), Note(), pos));
  ASSERT_TRUE(list_.Append(Entry(2.5, "B.DAT", 2), Note(), pos));
  ASSERT_TRUE(list_.Append(Entry(3.5, "C.DAT", 2), Note(), pos));
  ASSERT_TRUE(list_.Remove(0));
  TestFileSys fs;
  fs.failCall = TestFileSys::kRenameCall;  // the rewrite puts the new list in place by a rename
  fs.failAt = 1;
  fs.failErrno = EIO;
  {
    ScopedFileSys scope(&fs);
    EXPECT_TRUE(list_.Remove(256));
  }
  EXPECT_TRUE(fs.failed);
  EXPECT_EQ(dir_.Read("MELKATMP.REC").size(), 3u * 128);
  std::vector<HeldTransfer> held;
  ASSERT_TRUE(ReadHoldList(dir_.path() + "/", held));
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].entry.F64(FileEntry::kTransferId), 2.5);
  list_.Close();
  ASSERT_TRUE(list_.Open(dir_.Host("MELKATMP.REC")));
  FileEntry e;
  ASSERT_EQ(list_.FindTransfer(2.5, 0, e, pos), HoldList::Look::kFound);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(dir_.Read("MELKATMP.REC").size(), 128u);
  ExpectAsOnDisk({{2.5, 2}});
}

TEST_F(HoldListTest, AppendThatDoesNotGoDownWholeIsCutOff) {
  int32_t pos = 0;
  ASSERT_TRUE(list_.Append(Entry(1.5, "A.DAT", 3), Note(), pos));
  TestFileSys fs;
  fs.writeBudget = 64;  // half a record
  {
    ScopedFileSys scope(&fs);
    EXPECT_FALSE(list_.Append(Entry(2.5, "B.DAT", 2), Note(), pos));
  }
  EXPECT_EQ(dir_.Read("MELKATMP.REC").size(), 128u);
  ExpectAsOnDisk({{1.5, 3}});
  ASSERT_TRUE(list_.Append(Entry(2.5, "B.DAT", 2), Note(), pos));
  ExpectAsOnDisk({{1.5, 3}, {2.5, 2}});
}

TEST_F(HoldListTest, FailedReadIsReportedNotTakenAsMissing) {
  int32_t pos = 0;
  ASSERT_TRUE(list_.Append(Entry(1.5, "A.DAT", 3), Note(), pos));
  ASSERT_TRUE(list_.Append(Entry(2.5, "B.DAT", 2), Note(), pos));
  list_.Close();
  ASSERT_TRUE(list_.Open(dir_.Host("MELKATMP.REC")));
  TestFileSys fs;
  fs.readErrno = EIO;
  FileEntry e;
  {
    ScopedFileSys scope(&fs);
    EXPECT_EQ(list_.FindTransfer(2.5, 0, e, pos), HoldList::Look::kFailed);
    EXPECT_EQ(list_.FindTransfer(9.5, 0, e, pos), HoldList::Look::kFailed);
  }
  EXPECT_EQ(list_.FindTransfer(2.5, 0, e, pos), HoldList::Look::kFound);
  EXPECT_EQ(pos, 128);
}

TEST_F(HoldListTest, RemovalThatFailsIsReportedAndTheListIsReadAgain) {
  int32_t pos = 0;
  ASSERT_TRUE(list_.Append(Entry(1.5, "A.DAT", 3), Note(), pos));
  ASSERT_TRUE(list_.Append(Entry(2.5, "B.DAT", 2), Note(), pos));
  TestFileSys fs;
  fs.failCall = TestFileSys::kWriteCall;  // the mark of the free slot
  fs.failAt = 1;
  fs.failErrno = EIO;
  {
    ScopedFileSys scope(&fs);
    EXPECT_FALSE(list_.Remove(128));
  }
  EXPECT_TRUE(fs.failed);
  ExpectAsOnDisk({{1.5, 3}, {2.5, 2}});
}

TEST_F(HoldListTest, DroppingATransferTakesItsRecordHoldFileAndArrivals) {
  const std::string holdDir = dir_.path() + "/HOLD/";
  std::filesystem::create_directories(holdDir);
  int32_t pos = 0;
  ASSERT_TRUE(list_.Append(Entry(1.5, "A.DAT", 3), Note(), pos));
  ASSERT_TRUE(list_.Append(Entry(2.5, "B.DAT", 2), Note(), pos));  // an older run's: no arrivals
  ASSERT_TRUE(list_.Append(Entry(3.5, "C.DAT", 2), Note(), pos));
  Arrivals a;
  a.Start(1.5, 3, false);
  ASSERT_TRUE(SaveArrivals(holdDir, a));
  Arrivals c;
  c.Start(3.5, 2, true);  // its name was taken: a hold file of its own
  ASSERT_TRUE(SaveArrivals(holdDir, c));
  dir_.Write("HOLD/A.DAT", "a");
  dir_.Write("HOLD/B.DAT", "b");
  dir_.Write("HOLD/C.DAT", "another transfer's");
  dir_.Write("HOLD/" + TransferKey(3.5) + ".HLD", "c");
  list_.Close();

  EXPECT_TRUE(DropIncoming(dir_.path() + "/", holdDir, 1.5, 0));
  EXPECT_FALSE(dir_.Exists("HOLD/A.DAT"));
  EXPECT_FALSE(dir_.Exists("HOLD/" + TransferKey(1.5) + ".ARV"));
  EXPECT_TRUE(DropIncoming(dir_.path() + "/", holdDir, 3.5, 0));
  EXPECT_FALSE(dir_.Exists("HOLD/" + TransferKey(3.5) + ".HLD"));
  EXPECT_EQ(dir_.Read("HOLD/C.DAT"), "another transfer's");
  EXPECT_TRUE(DropIncoming(dir_.path() + "/", holdDir, 2.5, 0));
  EXPECT_EQ(dir_.Read("HOLD/B.DAT"), "b") << "without arrivals its name may be another transfer's";
  EXPECT_FALSE(DropIncoming(dir_.path() + "/", holdDir, 2.5, 0)) << "gone already";
  EXPECT_EQ(dir_.Read("MELKATMP.REC"), "");
  EXPECT_EQ(OpenHandleCount(), 0);
}

TEST(ArrivalsTest, MissingBlocksFollowTheMarks) {
  Arrivals a;
  a.Start(1.5, 10, false);
  EXPECT_EQ(a.Missing(), 10);
  for (int n : {1, 3, 3, 10, 11, 0}) a.Mark(n);
  EXPECT_EQ(a.Missing(), 7);
  a.Unmark(3);
  EXPECT_EQ(a.Missing(), 8);
}

TEST(ArrivalsTest, LoadTellsMissingFromDamagedFromFailed) {
  TempDir dir("melka-arrivals");
  const std::string holdDir = dir.path() + "/";
  Arrivals a;
  EXPECT_EQ(LoadArrivals(holdDir, 1.5, 0, a), ArrivalsLoad::kMissing);
  a.Start(1.5, 20, true);
  a.fromSystem = 12;
  a.Mark(17);
  ASSERT_TRUE(SaveArrivals(holdDir, a));
  Arrivals b;
  ASSERT_EQ(LoadArrivals(holdDir, 1.5, 0, b), ArrivalsLoad::kLoaded);
  EXPECT_TRUE(b.Has(17) && b.ownHoldName && b.fromSystem == 12 && b.Missing() == 19);
  dir.Write(TransferKey(2.5) + ".ARV", std::string(10, 'x'));
  EXPECT_EQ(LoadArrivals(holdDir, 2.5, 0, b), ArrivalsLoad::kDamaged);
  TestFileSys fs;
  fs.openErrno = EIO;
  {
    ScopedFileSys scope(&fs);
    EXPECT_EQ(LoadArrivals(holdDir, 1.5, 0, b), ArrivalsLoad::kFailed);
  }
  std::filesystem::create_symlink(dir.Host(TransferKey(1.5) + ".ARV"), dir.Host(TransferKey(3.5) + ".ARV"));
  EXPECT_EQ(LoadArrivals(holdDir, 3.5, 0, b), ArrivalsLoad::kFailed) << "a link is not followed";
  EXPECT_EQ(OpenArrivals(holdDir, 3.5, 0), 0);
}

}  // namespace
}  // namespace melka
