// The crash test of the receiver as the host runs it, apart from the sample
// of the other steps so that each stays within its time: a kill at a sample
// of the calls of every run on a growing TEMP398.NET.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "tools/crashtest/runner.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace melka::crashtest {
namespace {

std::string Bin(const std::string& name) { return std::string(MELKA_BIN_DIR) + "/" + name; }

// The receiver as the host runs it, once per message on a growing
// TEMP398.NET: a kill at a sample of the calls of every run, the first and
// last of each kind, then the later messages and a retry; nothing lost,
// nothing twice, nothing left in custody (the full sweep covers every call
// and the full disk and I/O errors as well).
TEST(CrashSweep, AKillAtAnyCallOfAHostRunLosesNothing) {
  melka::TempDir tmp("melka-hostcrash");
  const int status = RunIn({Bin("crashtest"), "--every", "40", "--ends", "1", "--jobs", "3", "--kinds", "host-kill",
                            "--root", tmp / "sweep", "--known",
                            std::string(MELKA_SOURCE_DIR) + "/tools/crashtest/known_unclean.txt"},
                           tmp.path(), tmp / "sweep.out", 300);
  const std::vector<uint8_t> bytes = ReadFileBytes(tmp / "sweep.out");
  const std::string out(bytes.begin(), bytes.end());
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("| host-kill |"), std::string::npos) << out;
  std::cout << out.substr(std::min(out.size(), out.find("\n|")));
}

}  // namespace
}  // namespace melka::crashtest
