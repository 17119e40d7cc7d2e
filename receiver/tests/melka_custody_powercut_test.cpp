// The custody of the host's file survives a power cut: once Take says the
// file is in custody, the worst state a cut may leave has it there under
// its custody name and no longer under the host's; a cut anywhere in the
// renumbering of custody files leaves no new record without its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "receiver/custody.h"
#include "store/custody.h"
#include "toolkit/bytes.h"
#include "tools/testsupport/powercut.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace melka {
namespace {

TEST(CustodyPowerCut, TheHostsFileTakenIsInCustodyAfterACut) {
  TempDir dir("melka-custodycut");
  const std::string pdir = dir.path() + "/NET/";
  std::filesystem::create_directories(pdir);
  ASSERT_TRUE(WriteFile(pdir + "TEMP398.NET", std::vector<uint8_t>(100, 5)));
  Custody custody(pdir);
  ASSERT_TRUE(custody.Load());
  bool ok = false;
  int32_t bytes = 0;
  std::string takenAs;
  const CutTree worst = WorstAfter(
      dir.path() + "/NET", [&] { ok = custody.Take(pdir + "TEMP398.NET", bytes, takenAs).ok(); }, dir.path() + "/cut");
  ASSERT_TRUE(ok);
  EXPECT_EQ(worst.files.count("TEMP398.NET"), 0u);
  ASSERT_EQ(worst.files.count(CustodyFileName(1)), 1u);
  EXPECT_EQ(worst.files.at(CustodyFileName(1)).size(), 100u);
}

// Numbers at INT32_MAX begin again at 1: the file being walked is renamed
// to MELKAIN.1 and the record says so. In the worst state of every cut
// where the record says MELKAIN.1, that file is there with the bytes it
// had, walked as far as before: the next run goes on and walks nothing
// again. (A cut before the record leaves the old one, which names the file
// by its old number or, once renamed, is rebuilt from the files, as a stop
// there leaves it.)
TEST(CustodyPowerCut, ACutInTheRenumberingLeavesARecordThatNamesItsFile) {
  TempDir dir("melka-custodycut");
  const std::string pdir = dir.path() + "/NET/";
  std::filesystem::create_directories(pdir);
  const std::vector<uint8_t> walking(100, 7);
  ASSERT_TRUE(WriteFile(pdir + CustodyFileName(INT32_MAX), walking));
  ASSERT_TRUE(WriteCustodyRecord(pdir, INT32_MAX, 40));
  ASSERT_TRUE(WriteFile(pdir + "TEMP398.NET", std::vector<uint8_t>(60, 5)));
  CutModel model;
  std::string error;
  ASSERT_TRUE(model.Scan(dir.path() + "/NET", error)) << error;
  Custody custody(pdir);
  ASSERT_TRUE(custody.Load());
  PowerCutFileSys fs(dir.path() + "/NET");
  FileSys* previous = InstalledFileSys();
  InstallFileSys(&fs);
  int32_t bytes = 0;
  std::string takenAs;
  const bool taken = custody.Take(pdir + "TEMP398.NET", bytes, takenAs).ok();
  InstallFileSys(previous);
  ASSERT_TRUE(taken);
  ASSERT_EQ(takenAs, pdir + CustodyFileName(2));
  model.SetOps(fs.ops);
  std::mt19937 rng(1);
  for (int cut = 0; cut <= static_cast<int>(model.OpCount()); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " records");
    const CutTree worst = model.States(cut, 0, rng).front().tree;
    ASSERT_EQ(worst.files.count(kCustodyRecordName), 1u);
    const std::vector<uint8_t>& record = worst.files.at(kCustodyRecordName);
    ASSERT_GE(record.size(), CustodyRecord::kSize);
    const int32_t number = GetI32(record.data() + CustodyRecord::kNumber);
    EXPECT_EQ(GetI32(record.data() + CustodyRecord::kWalked), 40);
    if (number == INT32_MAX) continue;
    EXPECT_EQ(number, 1);
    const auto named = worst.files.find(CustodyFileName(number));
    ASSERT_NE(named, worst.files.end()) << "the record names " << CustodyFileName(number);
    EXPECT_EQ(named->second, walking);
  }
}

}  // namespace
}  // namespace melka
