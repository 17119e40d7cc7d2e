// What MELKACMD tells a script: a signal before a send writes ends the run
// at once with 128 + the signal and nothing written; one that comes while
// the send writes waits for its commit, after which the run still prints its
// result line, logs the send and ends with 0. A dry run checks what a send
// checks and writes nothing. The signals are given by strace at a chosen
// system call, so the moment is the same in every run.
#include "tools/tests/commandsupport.h"

namespace melka::tools::test {
namespace {

class CommandScriptTest : public CommandFixture {
 protected:
  // MELKACMD under strace, which sends it SIGINT on entering the first call
  // of the kind named.
  RunResult SignalledAt(const std::string& call, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/strace", "-o", "/dev/null", "-e", "trace=" + call,
                                  "-e", "inject=" + call + ":signal=SIGINT:when=1", Bin("MELKACMD")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, Sys(1));
  }
  std::string Log(int system) { return ReadFile(Sys(system, "NET/MELKA.LOG")); }
};

TEST_F(CommandScriptTest, ASignalBeforeTheSendWritesEndsAtOnceWithNothingWritten) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  WriteFile(Sys(1, "F.BIN"), PatternBytes(70000));
  // The first lock the send takes is on the send list, before it writes.
  const RunResult r = SignalledAt("flock", {"send", "a", "F.BIN", "2"});
  EXPECT_EQ(r.status, 130) << r.out;
  EXPECT_NE(r.out.find("MELKACMD: stopped by signal 2 (SIGINT)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Sent!!!"), std::string::npos) << r.out;
  EXPECT_EQ(FileSize(Sys(1, "NET/P398.NET")), 0u);
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u);
  EXPECT_FALSE(fs::exists(Sys(1, "NET/MELKATMP.JNL")));
  EXPECT_FALSE(fs::exists(Sys(1, "NET/MELKATMP.TID")));
  EXPECT_EQ(Log(1).find("Sent '"), std::string::npos) << Log(1);
}

TEST_F(CommandScriptTest, ASignalWhileTheSendWritesWaitsForTheCommitAndTheRunEndsWithZero) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  WriteFile(Sys(1, "F.BIN"), PatternBytes(70000));
  // The blocks go into the packet file in gathered writes.
  const RunResult r = SignalledAt("writev", {"send", "a", "F.BIN", "2"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "File 'F.BIN' Sent!!! On TRAVONET To System(s): 2\n");
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 256u);
  EXPECT_GT(FileSize(Sys(1, "NET/P398.NET")), 70000u);
  EXPECT_FALSE(fs::exists(Sys(1, "NET/MELKATMP.JNL")));
  const std::string log = Log(1);
  EXPECT_NE(log.find("Sent 'F.BIN', 70000 bytes in 3 blocks, on TRAVONET to System(s) @2, transfer "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("MELKACMD send ended with status 0 (signal 2 came while it wrote"), std::string::npos) << log;
  // The file arrives once.
  ASSERT_EQ(CarryMail().status, 0);
  EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/F.BIN")), PatternBytes(70000));
}

TEST_F(CommandScriptTest, ADryRunChecksWhatASendChecksAndWritesNothing) {
  WriteFile(Sys(1, "F.BIN"), PatternBytes(70000));
  WriteFile(Sys(1, "LONGER-NAME.BIN"), PatternBytes(10));
  fs::create_directories(Sys(1, "ADIR"));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"a", "F.BIN", "2", "3"}, 0,
       "File 'F.BIN' Would Be Sent On TRAVONET To System(s): 2 3 (70000 bytes in 3 blocks); nothing written"},
      {{"nonet", "F.BIN", "2"}, 65, "no network \"nonet\""},
      {{"a", "F.BIN", "99"}, 65, "99"},
      {{"a", "MISSING.BIN", "2"}, 66, "File Path/Name Not Found.... (MISSING.BIN)"},
      {{"a", "ADIR", "2"}, 66, "File Path/Name Not Found.... (ADIR)"},
      {{"a", "LONGER-NAME.BIN", "2"}, 65, "File Name Too Long To Send"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"send", "--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Command(1, args);
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.says), std::string::npos);
  }
  EXPECT_EQ(FileSize(Sys(1, "NET/P398.NET")), 0u);
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u);
  EXPECT_FALSE(fs::exists(Sys(1, "NET/MELKATMP.TID")));
  EXPECT_EQ(Log(1).find("Sent '"), std::string::npos);
}

}  // namespace
}  // namespace melka::tools::test
