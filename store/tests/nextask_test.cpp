// When the receiver will ask on its own for an incoming transfer's missing
// blocks: its period from MELKA.OPT, the moment from the last block or the
// last ask, and the words [L] and `MELKACMD list` show.
#include "store/nextask.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "store/repairlists.h"
#include "toolkit/clock.h"
#include "tools/testsupport/tempdir.h"

namespace melka {
namespace {

TEST(NextAsk, TheWordsSayHowManyBlocksAndTheDay) {
  const double day = DayNumber(2027, 1, 3) + TimeFraction(10, 0, 0);
  struct Case {
    NextAsk ask;
    double now;
    std::string says;
  } cases[] = {
      {{day + 3, 2}, day, "asks for 2 missing blocks on 2027-01-06"},
      {{day + 3, 1}, day, "asks for 1 missing block on 2027-01-06"},
      {{day + 3, 2}, day + 3.5, "asks for 2 missing blocks at the next run"},
      {{0, 0}, day, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NextAskText(c.ask, c.now), c.says) << c.says;
}

TEST(NextAsk, ItComesTheDaysAfterTheLastBlockOrTheLastAsk) {
  const TempDir dir("melka-nextask");
  const std::string packetDir = dir.path() + "/";
  const double last = DayNumber(2027, 1, 3) + TimeFraction(10, 0, 0);
  IncomingTransfer t;
  t.transferId = 34500.25;
  t.fromSystem = 2;
  t.blocksInAll = 5;
  t.blocksArrived = 3;
  t.firstBlockAt = last - 1;
  t.lastBlockAt = last;
  struct Case {
    const char* what;
    int days;
    int16_t from, all, arrived;
    double at;  // 0: none
  } cases[] = {
      {"three days after the last block", 3, 2, 5, 3, last + 3},
      {"a period of its own", 7, 2, 5, 3, last + 7},
      {"asking turned off", 0, 2, 5, 3, 0},
      {"no sending system known", 3, 0, 5, 3, 0},
      {"nothing missing", 3, 2, 5, 5, 0},
      {"the number of blocks not known", 3, 2, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IncomingTransfer u = t;
    u.fromSystem = c.from;
    u.blocksInAll = c.all;
    u.blocksArrived = c.arrived;
    const NextAsk next = NextAutomaticAsk(packetDir, u, c.days);
    EXPECT_DOUBLE_EQ(next.at, c.at);
    if (c.at != 0) EXPECT_EQ(next.blocks, c.all - c.arrived);
  }
  // An ask a day later: the next one three days after it.
  ASSERT_TRUE(NoteAsk(packetDir, 2, t.transferId, last + 1, 2));
  EXPECT_DOUBLE_EQ(NextAutomaticAsk(packetDir, t, 3).at, last + 4);
}

TEST(NextAsk, ThePeriodIsTheWrappersOption) {
  const TempDir dir("melka-nextask-opt");
  const ScopedCurrentDir inDir(dir.path());
  struct Case {
    const char* file;  // nullptr: no file
    int days;
  } cases[] = {
      {nullptr, 3},
      {"--quiet\n", 3},
      {"--quiet --ask-after 5\n", 5},
      {"  # --ask-after 9\n--ask-after 0\n", 0},
      {"--ask-after x\n", 3},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("melka.opt");
    if (c.file != nullptr) dir.Write("melka.opt", c.file);  // found in any case
    EXPECT_EQ(ConfiguredAskAfterDays(), c.days) << (c.file ? c.file : "none");
  }
  // The environment's options win over the file, as the wrapper takes them.
  dir.Write("MELKA.OPT", "--ask-after 5\n");
  ::setenv("MELKA_OPTIONS", "--quiet --ask-after 8", 1);
  EXPECT_EQ(ConfiguredAskAfterDays(), 8);
  ::setenv("MELKA_OPTIONS", "", 1);
  EXPECT_EQ(ConfiguredAskAfterDays(), 3);
  ::unsetenv("MELKA_OPTIONS");
  EXPECT_EQ(ConfiguredAskAfterDays(), 5);
}

}  // namespace
}  // namespace melka
