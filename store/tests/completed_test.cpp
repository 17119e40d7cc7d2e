// The completed list: found by transferId and sending system together,
// across runs and many appends; rewritten without records older than a
// month once its first is older than 45 days; never left with part of a
// record.
#include "store/completed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "toolkit/fileio.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

// The file name is the same in every record, since no test here looks at it; the tests tell
// records apart by id, system, time and state.
CompletedRecord Done(double id, int16_t from, double at, int16_t state = CompletedRecord::kDone) {
  CompletedRecord r;
  r.SetF64(CompletedRecord::kTransferId, id);
  r.SetI16(CompletedRecord::kFromSystem, from);
  r.SetI16(CompletedRecord::kState, state);
  r.SetF64(CompletedRecord::kCompletedAt, at);
  r.SetText(CompletedRecord::kFileName, CompletedRecord::kFileNameWidth, "F.DAT");
  return r;
}

// A fixed moment counted in days, so that ages can be subtracted from it and no result depends on
// the clock.
constexpr double kNow = 40000.5;

TEST(CompletedListTest, FoundByTransferAndSystemAcrossRunsAndManyAppends) {
  TempDir dir("melka-completed");
  const std::string pdir = dir.path() + "/";
  {
    CompletedList list;
    ASSERT_TRUE(list.Open(pdir, kNow));
    int32_t pos = 0;
    // The ids are unique while the system goes round 0, 1, 2. Records are 128 bytes long, so
    // record i must land at 128 * i.
    for (int i = 0; i < 3000; ++i) {
      ASSERT_TRUE(list.Append(Done(30000.0 + i, static_cast<int16_t>(i % 3), kNow), pos));
      EXPECT_EQ(pos, 128 * i);
    }
    CompletedRecord r;
    // The two ends of the list, and the neighbours on either side of 1024.
    for (int i : {0, 1023, 1024, 2999}) {
      ASSERT_EQ(list.Find(30000.0 + i, static_cast<int16_t>(i % 3), r, pos), CompletedList::Look::kFound) << i;
      EXPECT_EQ(pos, 128 * i);
      // The right id with the wrong system: 1023 was stored for system 0 and is asked for here
      // with system 1. A look-up by id alone would find it.
      EXPECT_EQ(list.Find(30000.0 + i, static_cast<int16_t>(i % 3 + 1), r, pos), CompletedList::Look::kMissing) << i;
    }
    // Record 5 has id 30005 and system 5 % 3 = 2, and starts at byte 640. Its key stays the same
    // and only the state changes, which the second list must then read from the disk.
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
  // 0.0 / 0.0 is a NaN, which equals nothing, not even itself; the look-up has to end as missing.
  EXPECT_EQ(again.Find(0.0 / 0.0, 0, r, pos), CompletedList::Look::kMissing);
  again.Close();
  // The first list went with its scope and this one was closed by hand, so any handle still
  // counted was leaked by one of them.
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
      // The ids run from 100 to 104 for system 1; an age of 50 gives a completion time of 39990.5.
      ASSERT_TRUE(list.Append(Done(100.0 + i, 1, kNow - records[i].age, records[i].state), pos));
    }
  }
  {
    CompletedList young;  // the first is 50 days old only 44 days later
    // Seen from 6 days earlier the first record is 50 - 6 = 44 days old, under the limit, so this
    // open must leave all five records.
    ASSERT_TRUE(young.Open(pdir, kNow - 6));
  }
  EXPECT_EQ(dir.Read("MELKATMP.DON").size(), 5u * 128);
  CompletedList list;
  ASSERT_TRUE(list.Open(pdir, kNow));
  // Opening alone does the rewrite: the finished records of 50 and 40 days go, and three remain.
  EXPECT_EQ(dir.Read("MELKATMP.DON").size(), 3u * 128);
  EXPECT_FALSE(dir.Exists("MELKATMP.DO$"));
  EXPECT_FALSE(dir.Exists("MELKATMP.DON$"));
  for (size_t i = 0; i < std::size(records); ++i) {
    CompletedRecord r;
    int32_t pos = 0;
    // The records kept have moved forward in the file, so this also shows that look-ups follow
    // them to their new places.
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
  // Less than the 128 bytes of one record, so the append cannot go down whole.
  fs.writeBudget = 100;
  {
    ScopedFileSys scope(&fs);
    EXPECT_FALSE(list.Append(Done(2.5, 1, kNow), pos));
  }
  EXPECT_EQ(dir.Read("MELKATMP.DON").size(), 128u);
  // The same list object must still be usable after the failure. Position 128 shows that the retry
  // starts right behind the first record, with no remains between them.
  ASSERT_TRUE(list.Append(Done(2.5, 1, kNow), pos));
  EXPECT_EQ(pos, 128);
}

// What a list of n records from i = 0 holds: transfer 30000 + i of system
// i % 3 at position 128 i.
void ExpectEveryRecord(CompletedList& list, int n, const std::string& what) {
  CompletedRecord r;
  int32_t pos = 0;
  for (int i = 0; i < n; ++i) {
    // A failed ASSERT_EQ leaves only this helper and the calling test goes on, so what tells at
    // which stage it happened.
    ASSERT_EQ(list.Find(30000.0 + i, static_cast<int16_t>(i % 3), r, pos), CompletedList::Look::kFound) << what << i;
    EXPECT_EQ(pos, 128 * i) << what << i;
    EXPECT_EQ(list.Find(30000.0 + i, static_cast<int16_t>(i % 3 + 1), r, pos), CompletedList::Look::kMissing)
        << what << i;
  }
  EXPECT_EQ(list.Find(29999.0, 0, r, pos), CompletedList::Look::kMissing) << what;
}

// The bytes of records from up to, but not including, to: Records(3000, 3500) gives 500 records,
// 64000 bytes. Tests write them straight into the list's file, past CompletedList, so that the
// index knows nothing of them.
std::string Records(int from, int to) {
  std::string bytes;
  for (int i = from; i < to; ++i) {
    const CompletedRecord r = Done(30000.0 + i, static_cast<int16_t>(i % 3), kNow);
    bytes.append(reinterpret_cast<const char*>(r.data()), CompletedRecord::kSize);
  }
  return bytes;
}

// A run looks a transfer up in the index beside the list: a few reads,
// however long the list.
TEST(CompletedListTest, ARunReadsTheSlotsAndRecordsItLooksUpNotTheList) {
  TempDir dir("melka-completed");
  const std::string pdir = dir.path() + "/";
  dir.Write("MELKATMP.DON", Records(0, 20000));
  {
    CompletedList list;
    ASSERT_TRUE(list.Open(pdir, kNow));  // makes the index
  }
  EXPECT_TRUE(dir.Exists("MELKATMP.DOX"));
  TestFileSys fs;
  {
    ScopedFileSys scope(&fs);
    // A new list opened under the counting file system, so the reads of opening, finding and
    // appending all count, and those that made the index do not.
    CompletedList list;
    ASSERT_TRUE(list.Open(pdir, kNow));
    CompletedRecord r;
    int32_t pos = 0;
    for (int i : {0, 7, 4096, 19999}) {
      ASSERT_EQ(list.Find(30000.0 + i, static_cast<int16_t>(i % 3), r, pos), CompletedList::Look::kFound) << i;
      EXPECT_EQ(pos, 128 * i);
    }
    EXPECT_EQ(list.Find(50000.0, 0, r, pos), CompletedList::Look::kMissing);
    ASSERT_TRUE(list.Append(Done(60000.0, 1, kNow), pos));
    EXPECT_EQ(pos, 128 * 20000);
  }
  // 20000 records of 128 bytes are 2560000 bytes, or 625 reads of 4096. A run that went through
  // the list could not stay under 40.
  EXPECT_LT(fs.reads, 40) << "the list of 2.5 MB is read in about 625 reads";
  CompletedList again;
  ASSERT_TRUE(again.Open(pdir, kNow));
  ExpectEveryRecord(again, 20000, "after an append: ");
  CompletedRecord r;
  int32_t pos = 0;
  EXPECT_EQ(again.Find(60000.0, 1, r, pos), CompletedList::Look::kFound);
}

// The index is made again, or brought up to the list, whenever it does not
// fit it; the list alone decides what is found.
TEST(CompletedListTest, AnIndexThatDoesNotFitTheListIsMadeAgain) {
  const struct {
    const char* what;
    int records;  // in the list afterwards, from 0
    std::function<void(TempDir&)> change;
  } cases[] = {
      {"missing", 3000, [](TempDir& d) { std::filesystem::remove(d.Host("MELKATMP.DOX")); }},
      {"damaged", 3000, [](TempDir& d) { d.Write("MELKATMP.DOX", std::string(100, 'x')); }},
      {"cut short", 3000,
       [](TempDir& d) { std::filesystem::resize_file(d.Host("MELKATMP.DOX"), 64 + 16 * 100); }},
      {"header of another table", 3000,
       [](TempDir& d) {
         std::string x = d.Read("MELKATMP.DOX");
         // Low byte first, 0x00 and 0x10 make 0x1000, which is 4096.
         x[8] = 0, x[9] = 0x10;  // slots 4096 on a shorter file
         d.Write("MELKATMP.DOX", x);
       }},
      {"records appended beyond it (a run stopped)", 3500,
       [](TempDir& d) { d.Write("MELKATMP.DON", d.Read("MELKATMP.DON") + Records(3000, 3500)); }},
      {"list rewritten shorter", 1000,
       [](TempDir& d) { d.Write("MELKATMP.DON", Records(0, 1000)); }},
      {"list rewritten in another order", 3000,
       [](TempDir& d) {
         std::string x = Records(0, 3000);
         // The pieces start at 0, 256, 128 and 384. The length stays the same too, so comparing
         // length and ends alone would not show that the index is out of date.
         std::string y = x.substr(0, 128) + x.substr(256, 128) + x.substr(128, 128) + x.substr(384);
         d.Write("MELKATMP.DON", y);  // the same first and last records; 1 and 2 changed places
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("melka-completed");
    const std::string pdir = dir.path() + "/";
    dir.Write("MELKATMP.DON", Records(0, 3000));
    {
      CompletedList list;
      // This open makes an index that fits; the list is closed again before the case spoils one of
      // the two files.
      ASSERT_TRUE(list.Open(pdir, kNow));
    }
    c.change(dir);
    CompletedList list;
    ASSERT_TRUE(list.Open(pdir, kNow));
    // Handled apart because ExpectEveryRecord wants record i at 128 * i, which no longer holds for
    // the two that were swapped.
    if (std::string(c.what) == "list rewritten in another order") {
      CompletedRecord r;
      int32_t pos = 0;
      ASSERT_EQ(list.Find(30001.0, 1, r, pos), CompletedList::Look::kFound);
      EXPECT_EQ(pos, 256);
      ASSERT_EQ(list.Find(30002.0, 2, r, pos), CompletedList::Look::kFound);
      EXPECT_EQ(pos, 128);
      continue;
    }
    ExpectEveryRecord(list, c.records, "");
    int32_t pos = 0;
    // The new record carries on the pattern of ids and systems, so after reopening the same helper
    // can check one record more.
    ASSERT_TRUE(list.Append(Done(30000.0 + c.records, static_cast<int16_t>(c.records % 3), kNow), pos));
    list.Close();
    ASSERT_TRUE(list.Open(pdir, kNow));
    ExpectEveryRecord(list, c.records + 1, "again: ");
  }
}

// An index that cannot be opened or written costs the run its speed, never
// a record: the run keeps what the index lacks in memory, and the next
// open takes it in.
TEST(CompletedListTest, AnIndexThatFailsLosesNoRecord) {
  for (const bool failOpen : {false, true}) {
    SCOPED_TRACE(failOpen ? "the index cannot be opened" : "the index cannot be written");
    TempDir dir("melka-completed");
    const std::string pdir = dir.path() + "/";
    dir.Write("MELKATMP.DON", Records(0, 1500));
    {
      CompletedList list;
      ASSERT_TRUE(list.Open(pdir, kNow));
    }
    // The fault is tied to the index's path, so appends to the list itself must still succeed.
    PathFaultFileSys fs(dir.Host("MELKATMP.DOX"));
    (failOpen ? fs.openErrno : fs.writeErrno) = failOpen ? EACCES : ENOSPC;
    {
      ScopedFileSys scope(&fs);
      CompletedList list;
      ASSERT_TRUE(list.Open(pdir, kNow));
      int32_t pos = 0;
      for (int i = 1500; i < 3000; ++i) {
        ASSERT_TRUE(list.Append(Done(30000.0 + i, static_cast<int16_t>(i % 3), kNow), pos));
      }
      // Still under the fault: the 1500 records just appended must be found along with the 1500
      // from before.
      ExpectEveryRecord(list, 3000, "in the run: ");
    }
    CompletedList list;
    // The fault is gone with its scope, and this open has to take in what the index missed.
    ASSERT_TRUE(list.Open(pdir, kNow));
    ExpectEveryRecord(list, 3000, "next run: ");
  }
}

}  // namespace
}  // namespace melka
