// "-C DIR" for every program: run as if started in DIR, where MELKA.CFG is;
// a missing or invalid MELKA.CFG named with its full path and what is wrong
// with it on standard error; a -C that cannot be entered refused with 64.
// MELKAM and MELKACFG in a real pseudo-terminal, started elsewhere.
#include "tools/tests/e2esupport.h"

namespace melka::tools::test {
namespace {

class DirectoryOptionTest : public NetworkFixture {};

TEST_F(DirectoryOptionTest, MelkacmdAndMelkaRunInTheDirectoryGiven) {
  WriteFile(Sys(1, "F.BIN"), PatternBytes(70000));
  // Started in the network's directory, a level above the systems.
  const RunResult sent = RunProgram({Bin("MELKACMD"), "-C", Sys(1), "send", "a", "F.BIN", "2"}, net_);
  ASSERT_EQ(sent.status, 0) << sent.out;
  fs::copy_file(Sys(1, "NET/P398.NET"), Sys(2, "NET/IN.PKT"));
  // Two -C, the second relative to the first.
  const RunResult received = RunProgram({Bin("MELKA"), "-C", net_, "-CSYS2", "NET\\IN.PKT"}, tmp_.path());
  ASSERT_EQ(received.status, 0) << received.out;
  EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/F.BIN")), PatternBytes(70000));
  EXPECT_FALSE(fs::exists(tmp_ / "MELKA.CFG")) << "nothing is made where the program was started";
  EXPECT_FALSE(fs::exists(net_ + "/MELKA.CFG"));
}

TEST_F(DirectoryOptionTest, AMissingOrShortConfigurationIsNamedWithItsFullPath) {
  const std::string empty = tmp_ / "empty";
  const std::string shortCfg = tmp_ / "short";
  fs::create_directories(empty);
  fs::create_directories(shortCfg);
  WriteFile(shortCfg + "/MELKA.CFG", std::string(12, 'x'));
  struct Case {
    const char* program;
    std::string dir;
    std::vector<std::string> rest;
    std::string says;
  };
  const Case cases[] = {
      {"MELKACMD", empty, {"list", "a"}, "MELKACMD: " + empty + "/MELKA.CFG is missing"},
      {"MELKACMD", shortCfg, {"list", "a"},
       "MELKACMD: " + shortCfg + "/MELKA.CFG is 12 bytes long; a valid one is 256"},
      // MELKA leaves a missing one created empty, as before: it comes last.
      {"MELKA", empty, {"NET\\IN.PKT"}, "MELKA: " + empty + "/MELKA.CFG is missing"},
      {"MELKA", shortCfg, {"NET\\IN.PKT"}, "MELKA: " + shortCfg + "/MELKA.CFG is 12 bytes long; a valid one is 256"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{Bin(c.program), "-C", c.dir};
    argv.insert(argv.end(), c.rest.begin(), c.rest.end());
    const RunResult r = RunProgram(argv, tmp_.path());
    SCOPED_TRACE(std::string(c.program) + " in " + c.dir + ":\n" + r.out);
    EXPECT_EQ(r.status, 78);
    EXPECT_NE(r.out.find(c.says + "\n"), std::string::npos);
  }
}

TEST_F(DirectoryOptionTest, ADirectoryThatCannotBeEnteredIsRefusedWith64) {
  for (const char* program : {"MELKA", "MELKACMD", "MELKAM", "MELKACFG"}) {
    SCOPED_TRACE(program);
    const RunResult missing = RunProgram({Bin(program), "-C", tmp_ / "nowhere", "list", "a"}, tmp_.path());
    EXPECT_EQ(missing.status, 64) << missing.out;
    EXPECT_NE(missing.out.find(std::string(program) + ": cannot enter the directory " + (tmp_ / "nowhere") +
                               " (-C): no such file or directory"),
              std::string::npos)
        << missing.out;
    const RunResult bare = RunProgram({Bin(program), "-C"}, tmp_.path());
    EXPECT_EQ(bare.status, 64) << bare.out;
    EXPECT_NE(bare.out.find("-C needs a directory"), std::string::npos) << bare.out;
  }
}

TEST_F(DirectoryOptionTest, MelkamFindsItsConfigurationAndNetworksInTheDirectoryGiven) {
  auto pty = Start("MELKAM", tmp_.path(), {"-C", Sys(1)});
  PtySession& p = *pty;
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Type("L");
  ASSERT_TRUE(p.WaitForText("TRAVONET", kWait)) << "NETWORKS.DAT of the system was read\n" << p.Screen();
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Type("q");
  ASSERT_TRUE(p.WaitExit(kWait)) << p.Screen();
  EXPECT_EQ(p.ExitStatus(), 0);
}

TEST_F(DirectoryOptionTest, MelkacfgWritesTheConfigurationInTheDirectoryGiven) {
  const std::string dir = tmp_ / "fresh";
  fs::create_directories(dir);
  auto pty = Start("MELKACFG", tmp_.path(), {"-C", dir});
  PtySession& p = *pty;
  ASSERT_TRUE(p.WaitForRow(3, kConfigMessage, kWait)) << p.Screen();
  p.Type("x");
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Type("c");
  const std::pair<int, const char*> fields[] = {{5, "Path To Network Data Directory:"},
                                                {7, "Path To Sysop Upload Directory:"},
                                                {9, "Path To Network Hold Directory:"},
                                                {10, "Path TRAVO Shareware Directory:"}};
  for (const auto& [row, label] : fields) {
    ASSERT_TRUE(p.WaitForRow(row, label, kWait)) << p.Screen();
    p.Settle();
    p.Type(kEnter);
  }
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  // DLOADS was not there: it is made for the shareware directory, in the
  // directory given, and the menu has nothing to say.
  EXPECT_EQ(Trimmed(p.Row(12)), "") << p.Screen();
  p.Type("q");
  ASSERT_TRUE(p.WaitExit(kWait)) << p.Screen();
  EXPECT_EQ(FileSize(dir + "/MELKA.CFG"), 256u);
  EXPECT_TRUE(fs::is_directory(dir + "/MELKHOLD"));
  EXPECT_TRUE(fs::is_directory(dir + "/DLOADS/TRAVO"));
  EXPECT_FALSE(fs::exists(tmp_ / "MELKA.CFG"));
  EXPECT_FALSE(fs::exists(tmp_ / "DLOADS"));
}

}  // namespace
}  // namespace melka::tools::test
