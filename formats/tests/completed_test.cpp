// The completed list: found by transferId and sending system together,
// across runs and many appends; rewritten without records older than a
// month once its first is older than 45 days; never left with part of a
// record.
#include "formats/completed.h"

#include <gtest/gtest.h>

#include "toolkit/fileio.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

// Fills the five fields the tests need. The caller picks id, system and completion time, and the
// state is done unless another is given.
CompletedRecord Done(double id, int16_t from, double at, int16_t state = CompletedRecord::kDone) {
  CompletedRecord r;
  r.SetF64(CompletedRecord::kTransferId, id);
  r.SetI16(CompletedRecord::kFromSystem, from);
  r.SetI16(CompletedRecord::kState, state);
  r.SetF64(CompletedRecord::kCompletedAt, at);
  r.SetText(CompletedRecord::kFileName, CompletedRecord::kFileNameWidth, "F.DAT");
  return r;
}

// Times are day numbers with a fraction, so a record's age in days is a plain subtraction: kNow -
// 50 is 39950.5.
constexpr double kNow = 40000.5;

TEST(CompletedListTest, FoundByTransferAndSystemAcrossRunsAndManyAppends) {
  TempDir dir("melka-completed");
  const std::string pdir = dir.path() + "/";
  {
    CompletedList list;
    ASSERT_TRUE(list.Open(pdir, kNow));
    int32_t pos = 0;
    for (int i = 0; i < 3000; ++i) {
      ASSERT_TRUE(list.Append(Done(30000.0 + i, static_cast<int16_t>(i % 3), kNow), pos));
      EXPECT_EQ(pos, 128 * i);
    }
    CompletedRecord r;
    // The first record, the last one and the pair on either side of 1024 records.
    for (int i : {0, 1023, 1024, 2999}) {
      ASSERT_EQ(list.Find(30000.0 + i, static_cast<int16_t>(i % 3), r, pos), CompletedList::Look::kFound) << i;
      EXPECT_EQ(pos, 128 * i);
      // Same transferId, system one higher: for 2999 the record has system 2 and 3 is asked, so
      // the id alone must not match.
      EXPECT_EQ(list.Find(30000.0 + i, static_cast<int16_t>(i % 3 + 1), r, pos), CompletedList::Look::kMissing) << i;
    }
    // Record 5 has id 30005 and system 5 % 3 = 2. It starts at byte 640 and keeps its key, so only
    // the state changes.
    CompletedRecord changed = Done(30005.0, 2, kNow, CompletedRecord::kCompleting);
    ASSERT_TRUE(list.Rewrite(5 * 128, changed));
  }
  CompletedList again;
  ASSERT_TRUE(again.Open(pdir, kNow));
  CompletedRecord r;
  int32_t pos = 0;
  ASSERT_EQ(again.Find(30005.0, 2, r, pos), CompletedList::Look::kFound);
  EXPECT_EQ(r.I16(CompletedRecord::kState), CompletedRecord::kCompleting);
  ASSERT_EQ(again.Find(-0.0 + 30002.0, 2, r, pos), CompletedList::Look::kFound);
  // NaN equals nothing, itself included, and must end as missing.
  EXPECT_EQ(again.Find(0.0 / 0.0, 0, r, pos), CompletedList::Look::kMissing);
  again.Close();
  // The first list went out of scope without Close, so the zero count covers its handle too.
  EXPECT_EQ(OpenHandleCount(), 0);
}

TEST(CompletedListTest, OldRecordsGoOnceTheFirstIsOlderThan45Days) {
  TempDir dir("melka-completed");
  const std::string pdir = dir.path() + "/";
  const struct {
    double age;
    int16_t state;
    bool kept;
  } records[] = {
      {50, CompletedRecord::kDone, false}, {40, CompletedRecord::kDone, false},
      {40, CompletedRecord::kCompleting, true},  // not finished: kept whatever its age
      {31, CompletedRecord::kDone, true},    {1, CompletedRecord::kDone, true},
  };
  {
    CompletedList list;
    ASSERT_TRUE(list.Open(pdir, kNow));
    int32_t pos = 0;
    for (size_t i = 0; i < std::size(records); ++i) {
      ASSERT_TRUE(list.Append(Done(100.0 + i, 1, kNow - records[i].age, records[i].state), pos));
    }
  }
  {
    CompletedList young;  // the first is 50 days old only 44 days later
    ASSERT_TRUE(young.Open(pdir, kNow - 6));
  }
  // At kNow - 6 the first record is 44 days old, so opening leaves all five.
  EXPECT_EQ(dir.Read("MELKATMP.DON").size(), 5u * 128);
  CompletedList list;
  ASSERT_TRUE(list.Open(pdir, kNow));
  // Now the first is 50 days old. The finished records of 50 and 40 days go and three stay, 384
  // bytes.
  EXPECT_EQ(dir.Read("MELKATMP.DON").size(), 3u * 128);
  EXPECT_FALSE(dir.Exists("MELKATMP.DO$"));
  for (size_t i = 0; i < std::size(records); ++i) {
    CompletedRecord r;
    int32_t pos = 0;
    EXPECT_EQ(list.Find(100.0 + i, 1, r, pos),
              records[i].kept ? CompletedList::Look::kFound : CompletedList::Look::kMissing)
        << i;
  }
}

TEST(CompletedListTest, AppendThatDoesNotGoDownWholeIsCutOff) {
  TempDir dir("melka-completed");
  CompletedList list;
  ASSERT_TRUE(list.Open(dir.path() + "/", kNow));
  int32_t pos = 0;
  ASSERT_TRUE(list.Append(Done(1.5, 1, kNow), pos));
  TestFileSys fs;
  // Less than the 128 bytes of one record, so the append must stop partway.
  fs.writeBudget = 100;
  {
    ScopedFileSys scope(&fs);
    EXPECT_FALSE(list.Append(Done(2.5, 1, kNow), pos));
  }
  EXPECT_EQ(dir.Read("MELKATMP.DON").size(), 128u);
  // With the real file system back, the same record lands directly behind the first, which shows
  // that no partial bytes were left.
  ASSERT_TRUE(list.Append(Done(2.5, 1, kNow), pos));
  EXPECT_EQ(pos, 128);
}

}  // namespace
}  // namespace melka
