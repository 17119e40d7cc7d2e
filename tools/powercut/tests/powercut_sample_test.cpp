// The power-cut test's sample over the built programs: every step of the
// crash test's scenario recorded, the worst state and two others of every
// cut after each change or flush, the next start run on each and checked.
// Any unclean state fails the test; its line says how to run it again.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/crashtest/runner.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace melka::crashtest {
namespace {

TEST(PowerCutSample, NoStateACutLeavesLosesOrDoublesWhatWasReported) {
  TempDir dir("melka-powercut");
  const int status = RunIn({std::string(MELKA_BIN_DIR) + "/powercut", "--samples", "2", "--jobs", "6", "--root",
                            dir.path() + "/sweep"},
                           dir.path(), dir.path() + "/sweep.out", 540);
  const std::string out = ReadFile(dir.path() + "/sweep.out");
  EXPECT_EQ(status, 0) << out;
  std::cout << out;
}

}  // namespace
}  // namespace melka::crashtest
