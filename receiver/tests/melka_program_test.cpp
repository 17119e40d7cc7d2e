// The built program MELKA run from a shell as a mailer hook runs it: no
// terminal, no standard input, its screen lines as plain text on standard
// output.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/testsupport/configfile.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/packetreader.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/tempdir.h"

namespace melka {
namespace {

using namespace testpkt;

class ProgramTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return tmp_.Host(name); }
  void Write(const std::string& name, const std::string& bytes) const { tmp_.Write(name, bytes); }
  std::string Read(const std::string& name) const { return tmp_.Read(name); }
  // Runs MELKA with the arguments in the directory; gives its exit status.
  int Melka(const std::vector<std::string>& args) const {
    return WaitFor(StartProgram(Bin("MELKA"), args, dir_, Path("out.txt"), kNoLimit, Path("err.txt")), 60);
  }
  std::vector<std::string> Lines(const std::string& name) const {
    std::vector<std::string> lines;
    std::istringstream in(Read(name));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  TempDir tmp_{"melka-prog"};
  const std::string dir_ = tmp_.path();
};

TEST_F(ProgramTest, ReceivesAPacketAndWritesItsScreenLinesAsPlainText) {
  Write("MELKA.CFG", ConfigBytes({}));
  std::filesystem::create_directories(Path("MELKHOLD"));
  std::filesystem::create_directories(Path("DLOADS/SYSOP"));
  const std::string content = Pattern(70000);
  std::string packet;
  for (const auto& b : FileBlocks("REPORT.TXT", content, 34337.25)) packet += Message(b);
  packet += PollRequest(3, 12);
  Write("net/P1.PKT", packet);
  ASSERT_EQ(Melka({"net\\p1.pkt"}), 0);
  EXPECT_EQ(Read("DLOADS/SYSOP/REPORT.TXT"), content);
  const std::string out = Read("out.txt");
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape sequences";
  const auto lines = Lines("out.txt");
  ASSERT_GE(lines.size(), 2u) << out;
  EXPECT_EQ(lines[0].rfind("* MELKA System v 6", 0), 0u) << lines[0];
  const std::vector<std::string> rest(lines.begin() + 1, lines.end());
  const std::vector<std::string> expected = {
      "Receiving TRAVO Packet File And Disassembling....",
      "Handling TRAVO Type: 12  Case: 1",
      "UnPacking File 'REPORT.TXT' Block # 1",
      "Handling TRAVO Type: 12  Case: 2",
      "UnPacking File 'REPORT.TXT' Block # 2",
      "Handling TRAVO Type: 12  Case: 2",
      "UnPacking File 'REPORT.TXT' Block # 3",
      "Handling TRAVO Type: 12  Case: 10",
  };
  EXPECT_EQ(rest, expected) << out;
  // The receipt, the letter notice and the poll answer.
  const auto posted = ReadPosted(Read("net/P398.NET"));
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0].msgKind, 27);
  EXPECT_EQ(posted[1].msgKind, 2);
  EXPECT_EQ(posted[2].msgKind, 27);
  EXPECT_EQ(Read("net/P1.PKT"), packet);
}

TEST_F(ProgramTest, InAnEmptyDirectoryCreatesAnEmptyConfigurationAndEnds) {
  ASSERT_EQ(Melka({"P1.PKT"}), 0);
  ASSERT_TRUE(std::filesystem::exists(Path("MELKA.CFG")));
  EXPECT_EQ(std::filesystem::file_size(Path("MELKA.CFG")), 0u);
  EXPECT_NE(Read("out.txt").find("MELKA.CFG CONFIGURATION CORRUPTED OR NOT FOUND!!!--Please Configure Now!"),
            std::string::npos)
      << Read("out.txt");
  EXPECT_FALSE(std::filesystem::exists(Path("P1.PKT")));
}

TEST_F(ProgramTest, WithoutArgumentsEndsSilently) {
  Write("MELKA.CFG", ConfigBytes({}));
  ASSERT_EQ(Melka({}), 0);
  EXPECT_EQ(Read("out.txt"), "");
}

}  // namespace
}  // namespace melka
