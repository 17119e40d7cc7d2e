// The README's mailer hook example, run as it is written there (its system
// directory and spool replaced by temporary ones) on a system directory
// made by hand: a good packet is moved into the packet directory, its file
// delivered and the packet removed; a damaged one is kept aside; one that
// could not be handled for a local failure is kept and its re-run, the
// README's command too, completes it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tools/testsupport/configfile.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/packetreader.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/standin.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"
#include "tools/testsupport/waiting.h"

namespace melka::tools::test {
namespace {

namespace fs = std::filesystem;
using namespace melka::testpkt;

// The README's line that starts with the words given, within its shell blocks.
std::string ReadmeCommand(const std::string& start) {
  std::istringstream in(ReadFile(std::string(MELKA_SOURCE_DIR) + "/README.md"));
  bool inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) {
      inBlock = line == "```sh";
      continue;
    }
    if (inBlock && line.rfind(start, 0) == 0) return line;
  }
  return "";
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

class HookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys_ = tmp_ / "bbs/melka";
    spool_ = tmp_ / "spool";
    WriteFile(sys_ + "/MELKA.CFG", ConfigBytes({}));
    for (const char* d : {"MELKHOLD", "DLOADS/SYSOP", "DLOADS/TRAVO", "NET"}) fs::create_directories(sys_ + "/" + d);
    fs::create_directories(spool_);
  }
  // Runs a README command with its places replaced; gives the status.
  int Run(std::string command) {
    ReplaceAll(command, "/bbs/melka", sys_);
    ReplaceAll(command, "/var/spool/bbs", spool_);
    const std::string line = "PATH='" + BinDir() + "':\"$PATH\"; " + command + " >'" + (tmp_ / "out") + "' 2>'" +
                             (tmp_ / "err") + "' </dev/null";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Err() const { return ReadFile(tmp_ / "err"); }
  std::string Log() const { return ReadFile(sys_ + "/NET/MELKA.LOG"); }

  TempDir tmp_;
  std::string sys_, spool_;
};

TEST_F(HookTest, ReadmeExampleDeliversAFileAndKeepsADamagedPacketAside) {
  const std::string command = ReadmeCommand("melka-hook.sh /bbs/melka NET /var/spool/bbs/in0001.pkt");
  ASSERT_FALSE(command.empty()) << "the README shows the hook";
  const std::string content = Pattern(50000);
  std::string good;
  for (const Block& b : FileBlocks("REPORT.DAT", content, 34337.25)) good += Message(b);
  WriteFile(spool_ + "/in0001.pkt", good);
  ASSERT_EQ(Run(command), 0) << Err();
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/REPORT.DAT"), content);
  EXPECT_FALSE(fs::exists(spool_ + "/in0001.pkt"));
  EXPECT_FALSE(fs::exists(sys_ + "/NET/in0001.pkt")) << "a packet walked with 0 is removed";
  EXPECT_EQ(ReadPosted(WaitingBytes(sys_ + "/NET")).size(), 2u) << "the receipt and the letter notice";
  EXPECT_NE(Log().find("start, packet NET/IN0001.PKT"), std::string::npos) << Log();

  const std::string damaged = Message(FileBlocks("OTHER.DAT", "x", 34337.5)[0]).substr(0, 60);
  WriteFile(spool_ + "/in0001.pkt", damaged);
  ASSERT_EQ(Run(command), 65);
  EXPECT_FALSE(fs::exists(spool_ + "/in0001.pkt"));
  EXPECT_EQ(ReadFile(sys_ + "/NET/KEPT/in0001.pkt"), damaged);
  EXPECT_EQ(Err(), "melka-hook.sh: MELKA ended with status 65; the packet is kept as " + sys_ + "/NET/KEPT/in0001.pkt\n");
  EXPECT_FALSE(fs::exists(sys_ + "/DLOADS/SYSOP/OTHER.DAT"));
  EXPECT_NE(Log().find("exit status 65"), std::string::npos) << Log();
}

TEST_F(HookTest, PacketKeptForALocalFailureIsCompletedByTheReadmesRerun) {
  const std::string first = ReadmeCommand("melka-hook.sh /bbs/melka NET /var/spool/bbs/in0001.pkt");
  ASSERT_FALSE(first.empty());
  const std::string content = "a one-block file";
  const std::string packet = Message(FileBlocks("NOTE.TXT", content, 34337.75)[0]);
  WriteFile(spool_ + "/in0001.pkt", packet);
  fs::create_directories(sys_ + "/NET/MELKATMP.REC");  // the hold list cannot be opened
  ASSERT_EQ(Run(first), 75);
  EXPECT_EQ(ReadFile(sys_ + "/NET/KEPT/in0001.pkt"), packet);
  EXPECT_FALSE(fs::exists(sys_ + "/DLOADS/SYSOP/NOTE.TXT"));

  fs::remove(sys_ + "/NET/MELKATMP.REC");
  // The README gives the re-run in its text: find it there.
  const std::string readme = ReadFile(std::string(MELKA_SOURCE_DIR) + "/README.md");
  const std::string rerunText = "melka-hook.sh /bbs/melka NET /bbs/melka/NET/KEPT/in0001.pkt";
  ASSERT_NE(readme.find("`" + rerunText + "`"), std::string::npos);
  ASSERT_EQ(Run(rerunText), 0) << Err();
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/NOTE.TXT"), content);
  EXPECT_FALSE(fs::exists(sys_ + "/NET/KEPT/in0001.pkt"));
}

// A packet that holds other mail besides this system's messages (a notice
// for the sysop, another program's message) is walked, but never removed:
// it is kept aside for the host's mail software, and the hook says so.
TEST_F(HookTest, APacketWithOtherMailIsKeptAsideEvenWhenWalkedWhole) {
  const std::string command = ReadmeCommand("melka-hook.sh /bbs/melka NET /var/spool/bbs/in0001.pkt");
  ASSERT_FALSE(command.empty());
  const std::string content = "a file beside other mail";
  const std::string ours = Message(FileBlocks("MIXED.TXT", content, 34338.5)[0]);
  const std::string notice = Header(3, 1, 12, 15, 0, 0, 34337, 5) + "hello";
  const std::string other = Header(3, 0, 12, 27, 399, 0, 34337, 10) + std::string(10, 'o');
  for (const std::string& foreign : {notice, other}) {
    SCOPED_TRACE(Get16(foreign, 8));
    fs::remove_all(sys_ + "/NET/KEPT");
    const std::string packet = ours + foreign;
    WriteFile(spool_ + "/in0001.pkt", packet);
    ASSERT_EQ(Run(command), 0) << Err();
    EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/MIXED.TXT"), content);
    EXPECT_EQ(ReadFile(sys_ + "/NET/KEPT/in0001.pkt"), packet) << "never removed";
    EXPECT_EQ(Err(), "melka-hook.sh: the packet holds other mail than this system's (a message of kind " +
                         std::to_string(Get16(foreign, 8)) + " (appNumber " + std::to_string(Get16(foreign, 10)) +
                         ") at byte " + std::to_string(ours.size()) + "); it is kept as " + sys_ +
                         "/NET/KEPT/in0001.pkt for the host's mail software\n");
  }
}

// A packet that is not there ends the hook with 66 before anything is made;
// a packet kept in an absolute packet directory is named by its own path.
TEST_F(HookTest, AMissingPacketEndsWith66AndAKeptOneIsNamedByItsPath) {
  ASSERT_EQ(Run("melka-hook.sh /bbs/melka NET /var/spool/bbs/none.pkt"), 66);
  EXPECT_EQ(Err(), "melka-hook.sh: the packet " + spool_ + "/none.pkt is missing or not a regular file\n");
  EXPECT_FALSE(fs::exists(sys_ + "/NET/KEPT"));
  EXPECT_FALSE(fs::exists(sys_ + "/NET/MELKA.LOG"));

  WriteFile(spool_ + "/in0002.pkt", Message(FileBlocks("OTHER.DAT", "x", 34337.5)[0]).substr(0, 60));
  ASSERT_EQ(Run("melka-hook.sh /bbs/melka /bbs/melka/NET /var/spool/bbs/in0002.pkt"), 65);
  EXPECT_EQ(Err(), "melka-hook.sh: MELKA ended with status 65; the packet is kept as " + sys_ + "/NET/KEPT/in0002.pkt\n");
}

// A packet whose name is one of the packet directory's own files, or an
// earlier packet's in another case, is moved in under a free name: the send
// list and the earlier packet stay as they were.
TEST_F(HookTest, APacketNamedLikeAFileOfThePacketDirectoryGetsAFreeName) {
  WriteFile(sys_ + "/NET/MELKATMP.SND", std::string(256, 'S'));
  WriteFile(sys_ + "/NET/IN0003.PKT", std::string("earlier"));
  const std::string packet = Message(FileBlocks("NOTE.TXT", "a one-block file", 34337.75)[0]);
  struct Case {
    std::string name, movedAs;
  } cases[] = {{"melkatmp.snd", "1-melkatmp.snd"}, {"P398.NET", "1-P398.NET"}, {"in0003.pkt", "1-in0003.pkt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(sys_ + "/DLOADS/SYSOP/NOTE.TXT");
    WriteFile(spool_ + "/" + c.name, packet.substr(0, 60));  // damaged, so that it is kept
    ASSERT_EQ(Run("melka-hook.sh /bbs/melka NET " + spool_ + "/" + c.name), 65) << Err();
    EXPECT_EQ(ReadFile(sys_ + "/NET/KEPT/" + c.movedAs), packet.substr(0, 60));
    EXPECT_EQ(ReadFile(sys_ + "/NET/MELKATMP.SND"), std::string(256, 'S'));
    EXPECT_EQ(ReadFile(sys_ + "/NET/IN0003.PKT"), "earlier");
  }
}

// The hook gives MELKA the options that melka-host.sh gives it: those of
// MELKA_OPTIONS when it is set (also empty), else those of MELKA.OPT in the
// system directory (in any case), word by word and unexpanded, in front of
// the packet; a MELKA beside it that shows its arguments stands in here.
TEST_F(HookTest, TheHookPassesTheOptionsOfMelkaOptionsOrOfTheSystemsOptionFile) {
  const std::string hook = ScriptBesideArgumentShowingMelka("melka-hook.sh", tmp_ / "bin", 65);
  WriteFile(sys_ + "/Melka.Opt", std::string("# the options of every run\r\n--quiet  --ask-after 3\r\n*\n"));
  WriteFile(tmp_ / "MELKA.OPT", std::string("--not-these\n"));
  struct Case {
    std::string environment, shown;
  } cases[] = {
      {"", "[--quiet][--ask-after][3][*][NET/in0001.pkt]\n"},
      {"MELKA_OPTIONS= ", "[NET/in0001.pkt]\n"},
      {"MELKA_OPTIONS='--ask-after 5 $HOME' ", "[--ask-after][5][$HOME][NET/in0001.pkt]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    fs::remove_all(sys_ + "/NET/KEPT");
    WriteFile(spool_ + "/in0001.pkt", std::string("x"));
    const std::string line = "cd '" + tmp_.path() + "' && " + c.environment + "'" + hook + "' '" + sys_ +
                             "' NET '" + spool_ + "/in0001.pkt' >'" + (tmp_ / "out") + "' 2>/dev/null";
    const int status = std::system(line.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 65) << status;
    EXPECT_EQ(ReadFile(tmp_ / "out"), c.shown);
  }
}

}  // namespace
}  // namespace melka::tools::test
