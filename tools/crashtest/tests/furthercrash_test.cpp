// The sample sweep of the crash test's further steps (requests served,
// refused and passed over, the drop of an incoming transfer, purge, the
// completed list's rewrite), apart from the receive's and the send's sample
// so that ctest runs the two side by side.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tools/crashtest/sweep.h"
#include "tools/crashtest/tests/sample.h"
#include "tools/testsupport/tempdir.h"

namespace melka::crashtest {
namespace {

TEST(CrashSweep, TheSampleOfTheFurtherStepsHasNoUncleanPointBeyondTheKnownOnes) {
  melka::TempDir tmp("melka-furthercrash");
  std::string kinds;
  for (const FaultKind& k : FaultKinds())
    if (k.Further()) kinds += (kinds.empty() ? "" : ",") + k.name;
  const std::string out = Sample(kinds, "20", tmp.path());
  for (const char* row : {"| req-kill |", "| dropin-kill |", "| purge-kill |", "| done-kill |"})
    EXPECT_NE(out.find(row), std::string::npos) << out;
}

}  // namespace
}  // namespace melka::crashtest
