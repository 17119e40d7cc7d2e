// "--help" and "--version" of the three built programs: printed to standard
// output, status 0, before anything else happens: in an empty directory
// nothing is created (no MELKA.CFG either), with or without a terminal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tools/ptyharness/ptyharness.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace melka::tools::test {
namespace {

namespace fs = std::filesystem;

bool IsEmpty(const std::string& dir) { return fs::is_empty(dir); }

struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs the program in dir without a terminal; output and errors go to files
// outside dir.
Ran RunIn(const std::string& dir, const std::string& outDir, const std::string& program, const std::string& args) {
  const std::string command = "cd '" + dir + "' && timeout 60 '" + Bin(program) + "' " + args + " >'" + outDir +
                              "/out' 2>'" + outDir + "/err' </dev/null";
  const int status = std::system(command.c_str());
  Ran r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(outDir + "/out");
  r.err = ReadFile(outDir + "/err");
  return r;
}

const char* const kPrograms[] = {"MELKA", "MELKAM", "MELKACFG"};

// An empty directory to run in, and one beside it for the output.
class About : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(run_);
    fs::create_directories(out_);
  }
  Ran Run(const std::string& program, const std::string& args) const { return RunIn(run_, out_, program, args); }
  TempDir tmp_;
  const std::string run_ = tmp_ / "run", out_ = tmp_ / "out";
};

TEST_F(About, HelpPrintsUsageAndExitStatusesAndCreatesNothing) {
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    for (const char* args : {"--help", "--help extra words"}) {
      const Ran r = Run(program, args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out.rfind(std::string("Usage: ") + program, 0), 0u) << r.out;
      EXPECT_NE(r.out.find("Exit status:"), std::string::npos) << r.out;
      EXPECT_TRUE(IsEmpty(run_)) << args;
    }
  }
  // Each status of the receiver and of the sender is explained.
  const Ran melka = Run("MELKA", "--help");
  for (const char* status : {"   0  ", "  64  ", "  65  ", "  66  ", "  75  ", "  78  "})
    EXPECT_NE(melka.out.find(std::string("\n") + status), std::string::npos) << status;
  const Ran melkam = Run("MELKAM", "--help");
  for (const char* status : {"   0  ", "  78  "})
    EXPECT_NE(melkam.out.find(std::string("\n") + status), std::string::npos) << status;
}

TEST_F(About, VersionPrintsTheVersionAndCreatesNothing) {
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    const Ran r = Run(program, "--version");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(program) +
                         " (MELKA System) 6\n* MELKA System v 6 - File Transfer for BBS Networks *\n");
    EXPECT_TRUE(IsEmpty(run_));
  }
}

TEST_F(About, OnATerminalNoScreenIsStarted) {
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    PtySession pty(90, 80);  // the whole help text on one screen
    ASSERT_TRUE(pty.Start(Bin(program), {"--help"}, run_)) << pty.Error();
    ASSERT_TRUE(pty.WaitExit());
    EXPECT_EQ(pty.ExitStatus(), 0);
    EXPECT_EQ(pty.Row(1).rfind(std::string("Usage: ") + program, 0), 0u) << pty.Screen();
    EXPECT_TRUE(IsEmpty(run_));
  }
}

TEST_F(About, AnyOtherArgumentKeepsItsOldMeaning) {
  // MELKA takes it as a packet path (and ends at the missing MELKA.CFG).
  const Ran r = Run("MELKA", "-h");
  EXPECT_EQ(r.status, 78);
  EXPECT_TRUE(fs::exists(run_ + "/MELKA.CFG"));
}

// The statuses listed under "Exit status:" in a --help text.
std::set<int> HelpStatuses(const std::string& help) {
  std::set<int> statuses;
  const std::regex entry(R"(^ +(\d+)  \S.*)");
  std::istringstream in(help.substr(help.find("Exit status:")));
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, entry)) statuses.insert(std::stoi(m[1]));
  }
  return statuses;
}

// The statuses of a manual page's EXIT STATUS section (".TP" then ".B n").
std::set<int> ManualStatuses(const std::string& page) {
  std::set<int> statuses;
  const size_t from = page.find(".SH EXIT STATUS");
  const size_t to = page.find(".SH", from + 1);
  std::istringstream in(page.substr(from, to - from));
  const std::regex entry(R"(^\.B (\d+)$)");
  std::string previous;
  for (std::string line; std::getline(in, line); previous = line) {
    std::smatch m;
    if (previous == ".TP" && std::regex_match(line, m, entry)) statuses.insert(std::stoi(m[1]));
  }
  return statuses;
}

TEST_F(About, ManualPagesGiveTheStatusesThatHelpGives) {
  const std::set<int> expected[] = {{0, 64, 65, 66, 70, 75, 78}, {0, 1, 64, 70, 78}, {0, 1, 64, 70}};
  int i = 0;
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    const std::set<int> help = HelpStatuses(Run(program, "--help").out);
    EXPECT_EQ(help, expected[i++]);
    const std::string page = ReadFile(std::string(MELKA_SOURCE_DIR) + "/doc/" + program + ".1");
    ASSERT_NE(page.find(".SH EXIT STATUS"), std::string::npos);
    EXPECT_EQ(ManualStatuses(page), help);
  }
}

// MELKACMD gives its statuses as one paragraph: "Exit status: 0 done; 64 ...".
std::set<int> ParagraphStatuses(const std::string& help) {
  std::set<int> statuses;
  std::string text = help.substr(help.find("Exit status:"));
  text = text.substr(0, text.find("\n\n"));
  const std::regex entry(R"((?:^Exit status:|;)\s+(\d+)\s)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it)
    statuses.insert(std::stoi((*it)[1]));
  return statuses;
}

TEST_F(About, TheCommandLinesManualPageGivesTheStatusesThatItsHelpGives) {
  const Ran r = Run("MELKACMD", "--help");
  EXPECT_EQ(r.status, 0);
  const std::set<int> help = ParagraphStatuses(r.out);
  EXPECT_EQ(help, (std::set<int>{0, 1, 64, 65, 66, 70, 75, 78})) << r.out;
  const std::string page = ReadFile(std::string(MELKA_SOURCE_DIR) + "/doc/MELKACMD.1");
  ASSERT_NE(page.find(".SH EXIT STATUS"), std::string::npos);
  EXPECT_EQ(ManualStatuses(page), help);
}

// On a terminal the receiver's message for a packet it cannot read comes
// after the screen is put back, so that it stays readable.
TEST_F(About, ReceiverOnATerminalSaysWhyItRefusedThePacketAfterItsScreen) {
  WriteFile(run_ + "/MELKA.CFG", std::string(256, ' '));
  PtySession pty;
  pty.StopAtFullScreenEnd();
  ASSERT_TRUE(pty.Start(Bin("MELKA"), {"NET/P9.PKT"}, run_)) << pty.Error();
  ASSERT_TRUE(pty.WaitExit());
  EXPECT_EQ(pty.ExitStatus(), 66);
  EXPECT_NE(pty.After().find("MELKA: cannot read the packet NET/P9.PKT: no such file or directory"), std::string::npos)
      << pty.After();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(run_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"MELKA.CFG"});
}

}  // namespace
}  // namespace melka::tools::test
