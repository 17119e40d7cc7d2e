// The hold list's index on disk: a run that looks up one transfer reads a
// few slots and records, not the list; an index that does not fit the list
// (missing, damaged, cut short, for a list changed or rewritten by other
// means) is made again or brought up to the list, and the list alone
// decides what is found; an index that cannot be kept loses no record.
#include "store/holdindex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "store/holdlist.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

// Record i: transferId 30000 + i, from system i % 3 (0: names none).
int16_t FromOf(int i) { return static_cast<int16_t>(i % 3); }

std::string Record(int i) {
  FileEntry e;
  e.SetF64(FileEntry::kTransferId, 30000.0 + i);
  e.SetText(FileEntry::kFileName, FileEntry::kFileNameWidth, "F" + std::to_string(i % 1000) + ".DAT");
  e.SetI16(FileEntry::kBlocksLeft, 3);
  if (FromOf(i) != 0) SetHeldFrom(e, FromOf(i));
  FileNote n;
  n.SetText(FileNote::kNoteText, FileNote::kNoteTextWidth, "");
  return std::string(reinterpret_cast<const char*>(e.data()), FileEntry::kSize) +
         std::string(reinterpret_cast<const char*>(n.data()), FileNote::kSize);
}

std::string Records(int from, int to) {
  std::string bytes;
  for (int i = from; i < to; ++i) bytes += Record(i);
  return bytes;
}

std::string Freed(std::string list, int i) {
  list.replace(static_cast<size_t>(128 * i), 8, std::string("\x00\x00\x45\x45\x52\x46\xF8\xFF", 8));
  return list;
}

// Every record i in [0, n) but those in gone is found where it stands, by
// its own system and by any when it names none, and by no other system.
void ExpectEveryRecord(HoldList& list, int n, const std::vector<int>& gone, const std::string& what) {
  FileEntry e;
  int32_t pos = 0;
  for (int i = 0; i < n; ++i) {
    const bool held = std::find(gone.begin(), gone.end(), i) == gone.end();
    const int16_t asker = FromOf(i) == 0 ? int16_t{5} : FromOf(i);
    ASSERT_EQ(list.FindTransfer(30000.0 + i, asker, e, pos),
              held ? HoldList::Look::kFound : HoldList::Look::kMissing)
        << what << i;
    if (!held) continue;
    EXPECT_EQ(pos, 128 * i) << what << i;
    EXPECT_EQ(list.FindTransfer(30000.0 + i, static_cast<int16_t>(FromOf(i) + 10), e, pos),
              FromOf(i) == 0 ? HoldList::Look::kFound : HoldList::Look::kMissing)
        << what << i;
    EXPECT_EQ(list.OtherSender(30000.0 + i, 7), FromOf(i)) << what << i;
  }
  EXPECT_EQ(list.FindTransfer(29999.0, 0, e, pos), HoldList::Look::kMissing) << what;
}

TEST(HoldIndexTest, ARunReadsTheSlotsAndTheRecordItLooksUpNotTheList) {
  TempDir dir("melka-holdindex");
  const std::string name = dir.Host("MELKATMP.REC");
  dir.Write("MELKATMP.REC", Records(0, 20000));
  {
    HoldList list;
    ASSERT_TRUE(list.Open(name));
    FileEntry e;
    int32_t pos = 0;
    ASSERT_EQ(list.FindTransfer(30000.0, 0, e, pos), HoldList::Look::kFound);  // makes the index
  }
  EXPECT_TRUE(dir.Exists("MELKATMP.REX"));
  TestFileSys fs;
  {
    ScopedFileSys scope(&fs);
    HoldList list;
    ASSERT_TRUE(list.Open(name));
    FileEntry e;
    int32_t pos = 0;
    for (int i : {0, 7, 4096, 19999}) {
      ASSERT_EQ(list.FindTransfer(30000.0 + i, FromOf(i), e, pos), HoldList::Look::kFound) << i;
      EXPECT_EQ(pos, 128 * i);
    }
    EXPECT_EQ(list.FindTransfer(50000.0, 1, e, pos), HoldList::Look::kMissing);
    EXPECT_EQ(pos, 128 * 20000);
    EXPECT_EQ(list.OtherSender(30004.0, 2), 1);
    ASSERT_EQ(list.FindTransfer(30005.0, 2, e, pos), HoldList::Look::kFound);
    e.SetI16(FileEntry::kBlocksLeft, 1);
    ASSERT_TRUE(list.Update(pos, e));
    ASSERT_TRUE(list.Remove(128 * 8));
    std::string appended = Record(20000);
    FileEntry a;
    FileNote n;
    std::memcpy(a.data(), appended.data(), FileEntry::kSize);
    std::memcpy(n.data(), appended.data() + FileEntry::kSize, FileNote::kSize);
    ASSERT_TRUE(list.Append(a, n, pos));
    EXPECT_EQ(pos, 128 * 20000);
  }
  EXPECT_LT(fs.reads, 60) << "the list of 2.5 MB is read in about 625 reads";
  HoldList again;
  ASSERT_TRUE(again.Open(name));
  ExpectEveryRecord(again, 20001, {8}, "the next run: ");
  FileEntry e;
  int32_t pos = 0;
  ASSERT_EQ(again.FindTransfer(30005.0, 2, e, pos), HoldList::Look::kFound);
  EXPECT_EQ(e.I16(FileEntry::kBlocksLeft), 1);
}

TEST(HoldIndexTest, AnIndexThatDoesNotFitTheListIsMadeAgain) {
  const struct {
    const char* what;
    int records;           // in the list afterwards, from 0
    std::vector<int> gone;  // of them, free slots
    std::function<void(TempDir&)> change;
  } cases[] = {
      {"missing", 3000, {}, [](TempDir& d) { std::filesystem::remove(d.Host("MELKATMP.REX")); }},
      {"damaged", 3000, {}, [](TempDir& d) { d.Write("MELKATMP.REX", std::string(100, 'x')); }},
      {"cut short", 3000, {},
       [](TempDir& d) { std::filesystem::resize_file(d.Host("MELKATMP.REX"), 64 + 16 * 100); }},
      {"header of another table", 3000, {},
       [](TempDir& d) {
         std::string x = d.Read("MELKATMP.REX");
         x[8] = 0, x[9] = 0, x[10] = 0x10;  // slots 1 << 20 on a shorter file
         d.Write("MELKATMP.REX", x);
       }},
      {"records appended beyond it (an older run)", 3500, {},
       [](TempDir& d) { d.Write("MELKATMP.REC", d.Read("MELKATMP.REC") + Records(3000, 3500)); }},
      {"records removed by an older run", 3000, {5, 1234},
       [](TempDir& d) { d.Write("MELKATMP.REC", Freed(Freed(d.Read("MELKATMP.REC"), 5), 1234)); }},
      {"its first and last records removed by an older run", 3000, {0, 2999},
       [](TempDir& d) { d.Write("MELKATMP.REC", Freed(Freed(d.Read("MELKATMP.REC"), 0), 2999)); }},
      {"list rewritten shorter", 1000, {}, [](TempDir& d) { d.Write("MELKATMP.REC", Records(0, 1000)); }},
      {"list rewritten in another order", 3000, {},
       [](TempDir& d) {
         std::string x = Records(0, 3000);
         std::string y = x.substr(0, 128) + x.substr(256, 128) + x.substr(128, 128) + x.substr(384);
         d.Write("MELKATMP.REC", y);  // the same first and last records; 1 and 2 changed places
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("melka-holdindex");
    const std::string name = dir.Host("MELKATMP.REC");
    dir.Write("MELKATMP.REC", Records(0, 3000));
    {
      HoldList list;
      ASSERT_TRUE(list.Open(name));
      FileEntry e;
      int32_t pos = 0;
      ASSERT_EQ(list.FindTransfer(30001.0, 1, e, pos), HoldList::Look::kFound);
    }
    c.change(dir);
    HoldList list;
    ASSERT_TRUE(list.Open(name));
    if (std::string(c.what) == "list rewritten in another order") {
      FileEntry e;
      int32_t pos = 0;
      ASSERT_EQ(list.FindTransfer(30001.0, 1, e, pos), HoldList::Look::kFound);
      EXPECT_EQ(pos, 256);
      ASSERT_EQ(list.FindTransfer(30002.0, 2, e, pos), HoldList::Look::kFound);
      EXPECT_EQ(pos, 128);
      continue;
    }
    ExpectEveryRecord(list, c.records, c.gone, "");
    list.Close();
    ASSERT_TRUE(list.Open(name));
    ExpectEveryRecord(list, c.records, c.gone, "again: ");
  }
}

// An index that cannot be opened or written costs the run its speed, never
// a record: the run reads the list whole, and the next open takes in what
// the index lacks.
TEST(HoldIndexTest, AnIndexThatFailsLosesNoRecord) {
  for (const bool failOpen : {false, true}) {
    SCOPED_TRACE(failOpen ? "the index cannot be opened" : "the index cannot be written");
    TempDir dir("melka-holdindex");
    const std::string name = dir.Host("MELKATMP.REC");
    dir.Write("MELKATMP.REC", Records(0, 1500));
    {
      HoldList list;
      ASSERT_TRUE(list.Open(name));
      FileEntry e;
      int32_t pos = 0;
      ASSERT_EQ(list.FindTransfer(30001.0, 1, e, pos), HoldList::Look::kFound);
    }
    PathFaultFileSys fs(dir.Host("MELKATMP.REX"));
    (failOpen ? fs.openErrno : fs.writeErrno) = failOpen ? EACCES : ENOSPC;
    {
      ScopedFileSys scope(&fs);
      HoldList list;
      ASSERT_TRUE(list.Open(name));
      int32_t pos = 0;
      for (int i = 1500; i < 1600; ++i) {
        const std::string r = Record(i);
        FileEntry e;
        FileNote n;
        std::memcpy(e.data(), r.data(), FileEntry::kSize);
        std::memcpy(n.data(), r.data() + FileEntry::kSize, FileNote::kSize);
        ASSERT_TRUE(list.Append(e, n, pos));
        EXPECT_EQ(pos, 128 * i);
      }
      ASSERT_TRUE(list.Remove(128 * 3));
      ExpectEveryRecord(list, 1600, {3}, "in the run: ");
    }
    HoldList list;
    ASSERT_TRUE(list.Open(name));
    ExpectEveryRecord(list, 1600, {3}, "next run: ");
  }
}

}  // namespace
}  // namespace melka
