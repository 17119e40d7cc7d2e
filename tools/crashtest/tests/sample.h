// The sample sweep that the crash tests run: the built crash harness over a
// chosen set of fault kinds, checked against the list of known unclean points.
#ifndef MELKA_TOOLS_CRASHTEST_TESTS_SAMPLE_H_
#define MELKA_TOOLS_CRASHTEST_TESTS_SAMPLE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "tools/crashtest/runner.h"
#include "tools/testsupport/wholefile.h"

namespace melka::crashtest {

// A representative sample of the sweep: every 5th N of every kind and
// syscall of the receive, the sending step and the drop of a send, with the
// first and last three (crashtest_test), every 10th of the receive whose
// batches the host takes after the kill (takencrash_test), and every 20th
// of the further steps (requests, drop, purge, the completed list's
// rewrite; furthercrash_test). Unclean points that the list of known ones does not
// cover fail the test; their lines say how to run each one again.
inline std::string Sample(const std::string& kinds, const std::string& every, const std::string& dir) {
  const int status = RunIn({std::string(MELKA_BIN_DIR) + "/crashtest", "--every", every, "--ends", "3", "--jobs", "8", "--kinds", kinds, "--root",
                            dir + "/sweep", "--known",
                            std::string(MELKA_SOURCE_DIR) + "/tools/crashtest/known_unclean.txt"},
                           dir, dir + "/sweep.out", 540);
  const std::vector<uint8_t> bytes = ReadFileBytes(dir + "/sweep.out");
  const std::string out(bytes.begin(), bytes.end());
  EXPECT_EQ(status, 0) << out;
  std::cout << out.substr(std::min(out.size(), out.find("\n|")));
  return out;
}

}  // namespace melka::crashtest

#endif  // MELKA_TOOLS_CRASHTEST_TESTS_SAMPLE_H_
