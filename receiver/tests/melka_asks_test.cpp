// The missing-blocks asks a run keeps belong to that run: asks kept by a run
// that stopped before answering them (here an internal fault when it posts,
// the outbox lock being held by this very process) are never answered by
// the next run in the process; a run of the packet again answers them once.
#include <gtest/gtest.h>

#include "formats/repair.h"
#include "receiver/tests/receiver_fixture.h"
#include "toolkit/filelock.h"

namespace melka {
namespace {

using namespace testpkt;

class AskTest : public ReceiverTest {};

// The notices among the messages waiting for the host that refuse an ask.
size_t RefusalsIn(const std::vector<Posted>& posted) {
  size_t n = 0;
  for (const Posted& p : posted) n += p.body.find("Refused By @") != std::string::npos;
  return n;
}

TEST_F(AskTest, AsksKeptByARunThatStoppedAreNeverAnsweredByTheNextRun) {
  // An ask for a transfer this system never sent: the answer is a refusal.
  const std::string ask = MissingBlocksMessages(20, 3, 34300.0, 3, {{2, 3}}, kNow);
  const std::string packet = ask + Message(FileBlocks("A.TXT", "hello", 34337.25)[0]);
  {
    const FileLock outbox("NET\\MELKAOUT.LCK");
    ASSERT_TRUE(outbox.Held());
    EXPECT_EQ(RunOn(packet), kExitInternal);
  }
  EXPECT_EQ(RefusalsIn(Posted()), 0u) << "nothing answered by the run that stopped";
  ASSERT_EQ(RunOn(PollRequest(3, 12)), 0);
  EXPECT_EQ(RefusalsIn(Posted()), 0u) << "nor by the next run, whose packet holds no ask";
  TakeWaiting("NET");
  ASSERT_EQ(RunOn(packet), 0);
  EXPECT_EQ(RefusalsIn(Posted()), 1u) << "answered once";
}

}  // namespace
}  // namespace melka
