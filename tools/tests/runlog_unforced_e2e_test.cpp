// MELKA.LOG and its run lines (MELKA.RUN) report what a run did; they vouch
// for nothing, so no program forces them to the disk: a receive, a send,
// its receipt, a drop and a purge make no flush of them (fsync, fdatasync,
// sync_file_range) and never open them for synchronous writes.
#include "tools/tests/commandsupport.h"

#include <sstream>

namespace melka::tools::test {
namespace {

class RunLogUnforcedTest : public CommandFixture {
 protected:
  // Runs the program under strace; the lines of the calls that name the log.
  std::vector<std::string> LogCalls(int system, const std::vector<std::string>& argv) {
    const std::string trace = tmp_ / "trace.txt";
    std::vector<std::string> all{"/usr/bin/strace", "-f", "-qq", "-y", "-o", trace, "-e",
                                 "trace=fsync,fdatasync,sync_file_range,syncfs,open,openat"};
    all.insert(all.end(), argv.begin(), argv.end());
    const RunResult r = RunProgram(all, Sys(system));
    EXPECT_NE(r.status, 70) << r.out;
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(trace));
    for (std::string line; std::getline(in, line);) {
      if (line.find("MELKA.LOG") == std::string::npos && line.find("MELKA.RUN") == std::string::npos) continue;
      const bool opened = line.find("open") != std::string::npos;
      if (!opened || line.find("O_SYNC") != std::string::npos || line.find("O_DSYNC") != std::string::npos)
        lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(RunLogUnforcedTest, NoProgramForcesTheLog) {
  if (::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  WriteFile(Sys(2, "BIG.BIN"), PatternBytes(70000));
  EXPECT_EQ(LogCalls(2, {Bin("MELKACMD"), "send", "a", "BIG.BIN", "1"}), std::vector<std::string>{});
  WriteFile(Sys(1, "NET/IN.PKT"), ReadFileBytes(Sys(2, "NET/P398.NET")));
  EXPECT_EQ(LogCalls(1, {Bin("MELKA"), "NET\\IN.PKT"}), std::vector<std::string>{});
  WriteFile(Sys(2, "NET/IN.PKT"), ReadFileBytes(Sys(1, "NET/P398.NET")));
  EXPECT_EQ(LogCalls(2, {Bin("MELKA"), "NET\\IN.PKT"}), std::vector<std::string>{});
  WriteFile(Sys(2, "TWO.BIN"), PatternBytes(100));
  ASSERT_EQ(Command(2, {"send", "a", "TWO.BIN", "1"}).status, 0);
  std::istringstream listed(Command(2, {"list", "a"}).out);
  std::string kind, key;
  listed >> kind >> key;
  ASSERT_EQ(kind, "send");
  EXPECT_EQ(LogCalls(2, {Bin("MELKACMD"), "drop", "a", "send", key}), std::vector<std::string>{});
  EXPECT_EQ(LogCalls(1, {Bin("MELKACMD"), "purge", "a", "--older-than", "0"}), std::vector<std::string>{});
  EXPECT_NE(ReadFile(Sys(2, "NET/MELKA.LOG")), "") << "the log was written";
}

}  // namespace
}  // namespace melka::tools::test
