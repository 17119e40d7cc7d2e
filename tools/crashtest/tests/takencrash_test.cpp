// The sample sweep of a receive killed while the host's pick-up runs: what
// waits for the host is taken between the kill and the next run, so a
// receipt or letter the killed run handed over is gone from the packet
// directory by then, and must not go again. Apart from the other samples so
// that ctest runs them side by side.
#include <gtest/gtest.h>

#include <string>

#include "tools/crashtest/tests/sample.h"
#include "tools/testsupport/tempdir.h"

namespace melka::crashtest {
namespace {

TEST(CrashSweep, TheSampleOfAReceiveWhoseBatchesTheHostTakesHasNoUncleanPoint) {
  melka::TempDir tmp("melka-takencrash");
  const std::string out = Sample("recv-taken-kill", "10", tmp.path());
  EXPECT_NE(out.find("| recv-taken-kill |"), std::string::npos) << out;
}

}  // namespace
}  // namespace melka::crashtest
