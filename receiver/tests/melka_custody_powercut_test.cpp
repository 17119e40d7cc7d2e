// The custody of the host's file survives a power cut: once Take says the
// file is in custody, the worst state a cut may leave has it there under
// its custody name and no longer under the host's.
#include <gtest/gtest.h>

#include <filesystem>

#include "receiver/custody.h"
#include "store/custody.h"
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

}  // namespace
}  // namespace melka
