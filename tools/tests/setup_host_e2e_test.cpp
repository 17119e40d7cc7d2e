// MELKACMD setup-host on a system of the stand-in network: this system's
// line in the network's eprogs.net (the wrapper's whole path, "398 398") in
// place of the line that took 398, every other line, the line ends, the mode
// kept; --dry-run writes nothing; warnings for an EPROGS.NET in another case
// and a wrapper that cannot be run. The host's way then carries a file.
#include <sys/stat.h>

#include "tools/tests/commandsupport.h"

namespace melka::tools::test {
namespace {

class SetupHostTest : public CommandFixture {
 protected:
  std::string Programs() const { return ReadFile(Sys(2, "NET/eprogs.net")); }
  static unsigned Mode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

TEST_F(SetupHostTest, TheLineTakesThePlaceOfTheOldOneAndTheRestIsKept) {
  const std::string wrapper = Bin("melka-host.sh");
  WriteFile(Sys(2, "NET/eprogs.net"), "/bin/other 1 99\r\n/old/MELKA 398 398\r\n/bin/third 400 500\r\n");
  ::chmod(Sys(2, "NET/eprogs.net").c_str(), 0640);

  RunResult r = Command(2, {"setup-host", "--dry-run", "a"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Would write the line \"" + wrapper + " 398 398\" to " + Sys(2, "NET/eprogs.net") +
                       " in place of \"/old/MELKA 398 398\"\n");
  EXPECT_EQ(Programs(), "/bin/other 1 99\r\n/old/MELKA 398 398\r\n/bin/third 400 500\r\n") << "nothing written";

  r = Command(2, {"setup-host", "a"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Wrote the line \"" + wrapper + " 398 398\" to " + Sys(2, "NET/eprogs.net") +
                       " in place of \"/old/MELKA 398 398\"\n");
  EXPECT_EQ(Programs(), "/bin/other 1 99\r\n" + wrapper + " 398 398\r\n/bin/third 400 500\r\n");
  EXPECT_EQ(Mode(Sys(2, "NET/eprogs.net")), 0640u);
  EXPECT_FALSE(fs::exists(Sys(2, "NET/eprogs.net$")));
  EXPECT_NE(ReadFile(Sys(2, "NET/MELKA.LOG")).find("MELKACMD setup-host: Wrote the line"), std::string::npos);

  r = Command(2, {"setup-host", "a"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("already holds the line"), std::string::npos) << r.out;

  // The host's way with the file so set up: a send arrives.
  WriteFile(Sys(1, "F.TXT"), "set up");
  ASSERT_EQ(Command(1, {"send", "a", "F.TXT", "2"}).status, 0);
  ASSERT_EQ(CarryMail().status, 0);
  EXPECT_EQ(ReadFile(Sys(2, "DLOADS/SYSOP/F.TXT")), "set up");
}

TEST_F(SetupHostTest, ANewFileAnotherCaseAndAWrapperThatCannotRunAreSaid) {
  fs::remove(Sys(2, "NET/eprogs.net"));
  WriteFile(Sys(2, "NET/EPROGS.NET"), "/somewhere/melka-host.sh 398 398\n");
  WriteFile(Sys(2, "wrapper.sh"), "#!/bin/sh\n");
  ::chmod(Sys(2, "wrapper.sh").c_str(), 0644);
  const RunResult r = Command(2, {"setup-host", "a", "--wrapper", "wrapper.sh"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string wrapper = Sys(2, "wrapper.sh");
  EXPECT_NE(r.out.find("warning: the wrapper " + wrapper + " is not an executable file"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("warning: the host does not read " + Sys(2, "NET/EPROGS.NET") + ", only " +
                       Sys(2, "NET/eprogs.net")),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Wrote the line \"" + wrapper + " 398 398\" to " + Sys(2, "NET/eprogs.net") + " (a new file)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Programs(), wrapper + " 398 398\n");
  EXPECT_EQ(Mode(Sys(2, "NET/eprogs.net")), 0644u);
  EXPECT_EQ(ReadFile(Sys(2, "NET/EPROGS.NET")), "/somewhere/melka-host.sh 398 398\n") << "left as it is";

  EXPECT_EQ(Command(2, {"setup-host", "a", "extra"}).status, 64);
  EXPECT_EQ(Command(2, {"setup-host", "a", "--wrapper"}).status, 64);
  EXPECT_EQ(Command(2, {"setup-host", "a", "--wrapper", "/has blank/w.sh"}).status, 65);
  EXPECT_EQ(Programs(), wrapper + " 398 398\n");
}

// A kill at each call of the ones that write (each n-th in turn, until the
// run comes through): eprogs.net is the old file or the new one, whole, and
// the next run writes the new one and leaves no sibling.
TEST_F(SetupHostTest, AKillAtAnyCallLeavesTheOldFileOrTheNewOne) {
  if (::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const std::string old = "/bin/other 1 99\n/old/MELKA 398 398\n";
  const std::string updated = "/bin/other 1 99\n" + Bin("melka-host.sh") + " 398 398\n";
  int kills = 0;
  for (const char* call : {"openat", "write", "fsync", "fchmod", "close", "rename", "renameat2", "unlink"}) {
    for (int n = 1; n < 50; ++n) {
      SCOPED_TRACE(std::string(call) + " " + std::to_string(n));
      WriteFile(Sys(2, "NET/eprogs.net"), old);
      const RunResult r = RunProgram({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                      std::string("inject=") + call + ":signal=SIGKILL:when=" + std::to_string(n),
                                      Bin("MELKACMD"), "setup-host", "a"},
                                     Sys(2));
      const std::string now = Programs();
      EXPECT_TRUE(now == old || now == updated) << now;
      if (r.status == 0) break;
      ++kills;
      const RunResult again = Command(2, {"setup-host", "a"});
      EXPECT_EQ(again.status, 0) << again.out;
      EXPECT_EQ(Programs(), updated);
      EXPECT_FALSE(fs::exists(Sys(2, "NET/eprogs.net$")));
    }
  }
  EXPECT_GT(kills, 10) << "the kills came";
}

}  // namespace
}  // namespace melka::tools::test
