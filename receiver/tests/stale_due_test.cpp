// The look for transfers to ask for and the earliest due moment it keeps
// (store/asksdue.h): a run before that moment reads no held transfer, a run
// from it on looks at all of them, and a small hold directory is looked at
// on every run.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "receiver/repairs.h"
#include "store/arrivals.h"
#include "store/asksdue.h"
#include "toolkit/clock.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/tempdir.h"

namespace melka {
namespace {

class StaleDueTest : public ::testing::Test {
 protected:
  StaleDueTest() : dir_("melka-staledue"), packetDir_(dir_.path() + "/NET/"), holdDir_(dir_.path() + "/HOLD/") {
    mkdir(packetDir_.c_str(), 0755);
    mkdir(holdDir_.c_str(), 0755);
  }
  ~StaleDueTest() override { CLOSEFIL(-1); }

  // n transfers from system 7 whose block 1 has not come, each with its
  // last block daysAgo days before now.
  void Transfers(int n, double daysAgo, double firstId = 40000.5) {
    for (int i = 0; i < n; ++i) Transfer(firstId + i, daysAgo);
  }
  void Transfer(double id, double daysAgo) {
    Arrivals a;
    a.Start(id, 4, false, 7);
    a.fromSystem = 7;
    a.Mark(2);
    ASSERT_TRUE(SaveArrivals(holdDir_, a));
    Backdate(id, daysAgo);
  }
  void Backdate(double id, double daysAgo) {
    const time_t when = time(nullptr) - static_cast<time_t>(daysAgo * 86400);
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, ArrivalsFileName(holdDir_, id, 7).c_str(), times, 0), 0);
  }
  StaleLook Look(double now, int days = 3) {
    StaleLook look;
    std::string error;
    EXPECT_TRUE(StaleTransfers(packetDir_, holdDir_, days, now, look, error)) << error;
    return look;
  }

  TempDir dir_;
  std::string packetDir_, holdDir_;
};

TEST_F(StaleDueTest, ARunBeforeTheKeptMomentReadsNoTransferAndOneFromItLooksAtAll) {
  const double now = NowDateTime();
  Transfers(150, 1.0);
  StaleLook look = Look(now);
  ASSERT_TRUE(look.made);
  EXPECT_TRUE(look.stale.empty());
  EXPECT_EQ(look.entries, 300);  // 150 transfers, 150 names
  EXPECT_NEAR(look.earliest, now - 1.0, 2.0 / 86400);
  KeepAsksDue(packetDir_, holdDir_, look, {});
  AsksDue due;
  ASSERT_TRUE(ReadAsksDue(packetDir_, holdDir_, due));
  EXPECT_EQ(due.from, look.earliest);
  EXPECT_EQ(due.entries, 300);
  // Before the kept moment plus the period nothing is read: one transfer's
  // time set back by hand is not seen.
  Backdate(40003.5, 4.0);
  look = Look(now + 1.9);
  EXPECT_FALSE(look.made);
  EXPECT_TRUE(look.stale.empty());
  // From the kept moment plus the period on, every transfer is looked at.
  look = Look(now + 2.1);
  EXPECT_TRUE(look.made);
  EXPECT_EQ(look.stale.size(), 150u);
  // So is every transfer on a run with a shorter period, or with the clock
  // set back before the kept moment.
  EXPECT_TRUE(Look(now, 1).made);
  EXPECT_TRUE(Look(now - 1.5).made);
}

TEST_F(StaleDueTest, TheStaleTransfersCountAsOfTheirAskOrTheirOwnMoment) {
  const double now = NowDateTime();
  Transfers(120, 1.0);
  Transfer(50000.5, 5.0);
  Transfer(50001.5, 6.0);
  StaleLook look = Look(now);
  ASSERT_EQ(look.stale.size(), 2u);
  // The first asked now, the second still to ask: its own moment is kept.
  KeepAsksDue(packetDir_, holdDir_, look, {now, 0});
  AsksDue due;
  ASSERT_TRUE(ReadAsksDue(packetDir_, holdDir_, due));
  EXPECT_NEAR(due.from, now - 6.0, 2.0 / 86400);
  EXPECT_TRUE(Look(now).made);
  KeepAsksDue(packetDir_, holdDir_, look, {now, now});
  ASSERT_TRUE(ReadAsksDue(packetDir_, holdDir_, due));
  EXPECT_NEAR(due.from, now - 1.0, 2.0 / 86400);
}

// Few transfers are looked at on every run and keep nothing, so a file time
// set by hand counts at once.
TEST_F(StaleDueTest, ASmallHoldDirectoryIsLookedAtEveryRunAndKeepsNothing) {
  const double now = NowDateTime();
  Transfers(20, 1.0);
  StaleLook look = Look(now);
  ASSERT_TRUE(look.made);
  KeepAsksDue(packetDir_, holdDir_, look, {});
  AsksDue due;
  EXPECT_FALSE(ReadAsksDue(packetDir_, holdDir_, due));
  Backdate(40003.5, 4.0);
  look = Look(now);
  ASSERT_EQ(look.stale.size(), 1u);
  EXPECT_EQ(look.stale[0].transferId, 40003.5);
}

// A record cut short, damaged, or written for another hold directory is
// not trusted: the run looks.
TEST_F(StaleDueTest, ARecordThatDoesNotHoldIsNotTrusted) {
  const double now = NowDateTime();
  Transfers(120, 1.0);
  const std::string name = packetDir_ + kAsksDueName;
  struct Case {
    const char* what;
    int cutTo;     // bytes kept; -1 all
    int flipAt;    // a byte changed; -1 none
    bool otherHoldDir;
  } cases[] = {
      {"whole", -1, -1, false}, {"cut short", 30, -1, false}, {"a byte changed", -1, 9, false},
      {"another hold directory", -1, -1, true},
  };
  for (const Case& c : cases) {
    StaleLook look = Look(now);
    ASSERT_TRUE(look.made) << c.what;
    KeepAsksDue(packetDir_, c.otherHoldDir ? dir_.path() + "/OTHER/" : holdDir_, look, {});
    std::string bytes;
    {
      std::ifstream in(name, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_EQ(bytes.size(), 40u);
    if (c.cutTo >= 0) bytes.resize(static_cast<size_t>(c.cutTo));
    if (c.flipAt >= 0) bytes[static_cast<size_t>(c.flipAt)] ^= 0x40;
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
    const bool trusted = std::string(c.what) == "whole";
    EXPECT_EQ(Look(now).made, !trusted) << c.what;
    std::remove(name.c_str());
  }
}

}  // namespace
}  // namespace melka
