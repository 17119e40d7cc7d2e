// The receiver runs that failed since the sysop last looked, and the record
// of how far that was (MELKATMP.SAW): a record that could not be written,
// or was cut short, shows the runs again, never fewer.
#include "store/failedruns.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

std::string FailedRunLines(const std::string& pid, const std::string& why) {
  return "2027-01-03 10:00:00 MELKA[" + pid + "] start, packet NET\\IN.PKT, 100 bytes\n" +
         "2027-01-03 10:00:00 MELKA[" + pid + "] " + why + "\n" + "2027-01-03 10:00:01 MELKA[" + pid +
         "] end, 1 message, 0 of other programs passed over, exit status 75\n";
}

size_t RunsShown(const std::string& packetDir, LogMark& mark) {
  std::vector<FailedRun> runs;
  std::string error;
  EXPECT_TRUE(ReadFailedRuns(packetDir, runs, mark, error)) << error;
  return runs.size();
}

TEST(FailedRuns, ARecordThatCouldNotBeWrittenWholeShowsTheRunsAgain) {
  struct Case {
    const char* what;
    long long writeBudget;
    int writeErrno;
  } cases[] = {
      {"a full disk", 0, 0},
      {"cut short", 20, 0},
      {"an I/O error", TestFileSys::kUnlimited, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir("melka-failedruns");
    const std::string packetDir = dir.path() + "/";
    dir.Write("MELKA.LOG", FailedRunLines("7", "Could Not Write Block # 1 Of File 'A.TXT'"));
    LogMark mark;
    ASSERT_EQ(RunsShown(packetDir, mark), 1u);
    {
      TestFileSys fs;
      fs.writeBudget = c.writeBudget;
      fs.writeErrno = c.writeErrno;
      ScopedFileSys seam(&fs);
      EXPECT_FALSE(MarkFailedRunsSeen(packetDir, mark));
    }
    EXPECT_EQ(RunsShown(packetDir, mark), 1u) << "shown again";
    ASSERT_TRUE(MarkFailedRunsSeen(packetDir, mark));
    EXPECT_EQ(RunsShown(packetDir, mark), 0u);
  }
}

TEST(FailedRuns, TheRecordFollowsTheLogWhenItIsBegunAnew) {
  const TempDir dir("melka-failedruns");
  const std::string packetDir = dir.path() + "/";
  dir.Write("MELKA.LOG", FailedRunLines("7", "first"));
  LogMark mark;
  ASSERT_EQ(RunsShown(packetDir, mark), 1u);
  ASSERT_TRUE(MarkFailedRunsSeen(packetDir, mark));
  EXPECT_EQ(dir.Read("MELKATMP.SAW").size(), 48u);

  struct Step {
    const char* what;
    std::string older;  // MELKA.LO1; "-" for as it is
    std::string log;
    size_t shown;
  } steps[] = {
      // Grown: only what came after.
      {"grown", "-", FailedRunLines("7", "first") + FailedRunLines("8", "second"), 1},
      // Turned over after a third run: the rest of the older log, then the new one.
      {"turned over", FailedRunLines("7", "first") + FailedRunLines("8", "second") + FailedRunLines("9", "third"),
       FailedRunLines("10", "fourth"), 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.older != "-") dir.Write("MELKA.LO1", s.older);
    dir.Write("MELKA.LOG", s.log);
    EXPECT_EQ(RunsShown(packetDir, mark), s.shown);
    ASSERT_TRUE(MarkFailedRunsSeen(packetDir, mark));
    EXPECT_EQ(RunsShown(packetDir, mark), 0u) << "seen";
  }

  // Turned over twice since: all of both logs.
  dir.Write("MELKA.LO1", FailedRunLines("11", "fifth"));
  dir.Write("MELKA.LOG", FailedRunLines("12", "sixth"));
  EXPECT_EQ(RunsShown(packetDir, mark), 2u);
}

}  // namespace
}  // namespace melka
