// The built program MELKA run from a shell as a mailer hook runs it: no
// terminal, no standard input, its screen lines as plain text on standard
// output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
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

// Each test lays out a fresh temporary directory with a configuration, the directories MELKHOLD
// and DLOADS/SYSOP and a packet built from test messages, runs the real executable in it and
// judges the run by what it leaves behind. Exit status, both output streams, the delivered file,
// the log and the posted messages are all read back from that directory. Setup has to come before
// the run, and the output files must be read before the next run in the same directory.
class ProgramTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return tmp_.Host(name); }
  void Write(const std::string& name, const std::string& bytes) const { tmp_.Write(name, bytes); }
  std::string Read(const std::string& name) const { return tmp_.Read(name); }
  // Runs MELKA with the arguments in the directory; gives its exit status.
  int Melka(const std::vector<std::string>& args) const {
    // Both output streams go to files beside the program's own, which is why Entries has to leave
    // those two names out.
    return WaitFor(StartProgram(Bin("MELKA"), args, dir_, Path("out.txt"), kNoLimit, Path("err.txt")), 60);
  }
  std::vector<std::string> Lines(const std::string& name) const {
    std::vector<std::string> lines;
    std::istringstream in(Read(name));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The names in the directory, sorted, without the run's own output files.
  std::vector<std::string> Entries(const std::string& sub = "") const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Path(sub))) {
      const std::string name = e.path().filename().string();
      if (name != "out.txt" && name != "err.txt") names.push_back(name);
    }
    // Directory iteration has no fixed order, so only sorted names can be compared with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir tmp_{"melka-prog"};
  // Members are initialised in the order they are declared, so this must stay below tmp_, whose
  // path it takes.
  const std::string dir_ = tmp_.path();
};

TEST_F(ProgramTest, ReceivesAPacketAndWritesItsScreenLinesAsPlainText) {
  Write("MELKA.CFG", ConfigBytes({}));
  std::filesystem::create_directories(Path("MELKHOLD"));
  std::filesystem::create_directories(Path("DLOADS/SYSOP"));
  // Blocks carry 32000 bytes, so 70000 bytes make three: 32000, 32000 and 6000. The expected
  // screen lines below depend on that count.
  const std::string content = Pattern(70000);
  std::string packet;
  for (const auto& b : FileBlocks("REPORT.TXT", content, 34337.25)) packet += Message(b);
  packet += PollRequest(3, 12);
  Write("net/P1.PKT", packet);
  // The argument differs from the name on disk in its backslash and in the case of the file name,
  // so the run also shows that such a name is found.
  ASSERT_EQ(Melka({"net\\p1.pkt"}), 0);
  EXPECT_EQ(Read("DLOADS/SYSOP/REPORT.TXT"), content);
  const std::string out = Read("out.txt");
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape sequences";
  const auto lines = Lines("out.txt");
  ASSERT_GE(lines.size(), 2u) << out;
  // Finding the text at position 0 is a test for a prefix; the rest of the banner is left open.
  EXPECT_EQ(lines[0].rfind("* MELKA System v 6", 0), 0u) << lines[0];
  const std::vector<std::string> rest(lines.begin() + 1, lines.end());
  // The first block of a file is handled as case 1, later blocks as case 2 and the poll request as
  // case 10.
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
  // Then the event line the log holds for the file, whole: where it went.
  ASSERT_EQ(rest.size(), expected.size() + 1) << out;
  // The last line is compared on its own below, because the text after its "(transfer " is not
  // fixed here.
  EXPECT_EQ(std::vector<std::string>(rest.begin(), rest.end() - 1), expected) << out;
  EXPECT_EQ(rest.back().rfind("Received File 'REPORT.TXT' From System @ 12 As DLOADS\\SYSOP\\REPORT.TXT (transfer ", 0),
            0u)
      << out;
  // The closing bracket of the stamp before it and the newline after it make this a match of the
  // whole log text, not of a part.
  EXPECT_NE(Read("net/MELKA.LOG").find("] " + rest.back() + "\n"), std::string::npos) << "the log's own line";
  // The receipt, the letter notice and the poll answer.
  const auto posted = ReadPosted(Read("net/P398.NET"));
  ASSERT_EQ(posted.size(), 3u);
  // The receipt and the poll answer share kind 27, so here only their places around the letter
  // tell them apart.
  EXPECT_EQ(posted[0].msgKind, 27);
  EXPECT_EQ(posted[1].msgKind, 2);
  EXPECT_EQ(posted[2].msgKind, 27);
  // The run leaves its packet in place, byte for byte.
  EXPECT_EQ(Read("net/P1.PKT"), packet);
}

TEST_F(ProgramTest, InAnEmptyDirectoryCreatesAnEmptyConfigurationAndEnds) {
  ASSERT_EQ(Melka({"P1.PKT"}), 78);
  ASSERT_TRUE(std::filesystem::exists(Path("MELKA.CFG")));
  EXPECT_EQ(std::filesystem::file_size(Path("MELKA.CFG")), 0u);
  EXPECT_NE(Read("out.txt").find("MELKA.CFG CONFIGURATION CORRUPTED OR NOT FOUND!!!--Please Configure Now!"),
            std::string::npos)
      << Read("out.txt");
  // Naming a packet that does not exist must not create it.
  EXPECT_FALSE(std::filesystem::exists(Path("P1.PKT")));
}

TEST_F(ProgramTest, WithoutArgumentsEndsSilently) {
  // With a configuration present, status 64 can only come from the absent argument and not from
  // the check that gives 78.
  Write("MELKA.CFG", ConfigBytes({}));
  ASSERT_EQ(Melka({}), 64);
  EXPECT_EQ(Read("out.txt"), "");
}

TEST_F(ProgramTest, EachExitStatus) {
  struct Case {
    const char* what;
    bool config;
    std::vector<std::string> args;
    int status;
    std::string stderrSays;  // "" for nothing
    // Compared as an exact list, so the names must be in sorted order and any additional file
    // fails the case.
    std::vector<std::string> netAfter;  // what NET/ holds after the run
  } cases[] = {
      {"a packet walked to its end", true, {"net\\p1.pkt"}, 0, "",
       {"MELKA.LOG", "MELKA.RUN", "MELKATMP.REC", "P1.PKT", "P398.NET"}},
      {"no packet named", true, {}, 64, "", {"P1.PKT"}},
      {"a message cut short", true, {"net\\cut.pkt"}, 65, "",
       {"CUT.PKT", "MELKA.LOG", "MELKA.RUN", "MELKATMP.REC", "P1.PKT", "P398.NET"}},
      {"a missing packet", true, {"net\\p9.pkt"}, 66,
       "MELKA: cannot read the packet NET\\P9.PKT: no such file or directory\n", {"P1.PKT"}},
      {"a FIFO", true, {"net/fifo.pkt"}, 66,
       "MELKA: cannot read the packet NET/FIFO.PKT: it is a FIFO, not a regular file\n", {"FIFO.PKT", "P1.PKT"}},
      {"a directory", true, {"net"}, 66, "MELKA: cannot read the packet NET: it is a directory, not a regular file\n",
       {"P1.PKT"}},
      {"a hold list that cannot be opened", true, {"net/p1.pkt"}, 75, "",
       {"MELKA.LOG", "MELKA.RUN", "MELKATMP.REC", "P1.PKT"}},
      {"no MELKA.CFG", false, {"net/p1.pkt"}, 78, "MELKA: " + Path("MELKA.CFG") + " is missing\n", {"P1.PKT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one directory, so whatever the last run left, its output files included,
    // goes first.
    for (const auto& e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(e.path());
    std::filesystem::create_directories(Path("MELKHOLD"));
    std::filesystem::create_directories(Path("DLOADS/SYSOP"));
    if (c.config) Write("MELKA.CFG", ConfigBytes({}));
    Write("NET/P1.PKT", PollRequest(3, 12));
    // The 50 bytes hold the whole 24-byte header but only 26 bytes of the 64-byte body, so the
    // message ends inside its body.
    if (c.status == 65) Write("NET/CUT.PKT", PollRequest(3, 12).substr(0, 50));
    // Three cases end with 66; the argument picks out the one that needs a FIFO.
    if (c.status == 66 && !c.args.empty() && c.args[0] == "net/fifo.pkt") {
      // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang instead
      // of ending with 66.
      ASSERT_EQ(mkfifo(Path("NET/FIFO.PKT").c_str(), 0600), 0);
    }
    // A directory under the list's name makes opening it as a file fail. It is also the
    // MELKATMP.REC expected in NET afterwards.
    if (c.status == 75) std::filesystem::create_directories(Path("NET/MELKATMP.REC"));
    EXPECT_EQ(Melka(c.args), c.status) << Read("out.txt") << Read("err.txt");
    EXPECT_EQ(Read("err.txt"), c.stderrSays);
    EXPECT_EQ(Entries("NET"), c.netAfter);
    // MELKA.CFG is expected even in the case that starts without it, since that run creates it
    // empty.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"DLOADS", "MELKA.CFG", "MELKHOLD", "NET"}))
        << "nothing else is made";
    if (!c.config) {
      EXPECT_EQ(std::filesystem::file_size(Path("MELKA.CFG")), 0u);
    }
    if (c.status == 75) {
      EXPECT_NE(Read("NET/MELKA.LOG").find("exit status 75"), std::string::npos);
    }
  }
}

// A packet as a real network delivers it: a notice, another program's
// message with a destination list, then a file of this system, one of
// whose blocks is refused. The file is delivered; the log holds the
// refusal and the end, each line whole and with its time; the plain lines
// on standard output are not cut at 80 columns either.
TEST_F(ProgramTest, MixedPacketDeliversTheFileAndLogsWhatWasRefused) {
  Write("MELKA.CFG", ConfigBytes({}));
  std::filesystem::create_directories(Path("MELKHOLD"));
  std::filesystem::create_directories(Path("DLOADS/SYSOP"));
  // The header declares 20 bytes of text but the text has 21, so the packet takes only the first
  // 44 bytes, 24 of header and 20 of text.
  const std::string notice = Header(3, 1, 44, 15, 0, 0, 34337, 20) + "A notice of the host.";
  // The 6 zero bytes are room for three destinations of 2 bytes each, filled in below at offsets
  // 24, 26 and 28, directly after the header.
  std::string foreign = Header(0, 0, 44, 5, 123, 3, 34337, 200) + std::string(6, '\0') + std::string(200, 'f');
  Put16(foreign, 24, 3);
  Put16(foreign, 26, 7);
  Put16(foreign, 28, 9);
  const std::string content = Pattern(40000);
  auto blocks = FileBlocks("LONGNAME.TXT", content, 34337.25);
  // A copy of block 2 that differs only in its sender, placed before the real one. Its data is the
  // same, so the delivered content could not show whether it was accepted; the refusal line does.
  Block intruder = blocks[1];
  intruder.from = 13;
  const std::string packet =
      notice.substr(0, 44) + foreign + Message(blocks[0]) + Message(intruder) + Message(blocks[1]);
  Write("net/IN0001.PKT", packet);
  // One refused block is enough for status 65, although the file itself is completed.
  ASSERT_EQ(Melka({"net/in0001.pkt"}), 65) << Read("out.txt") << Read("err.txt");
  EXPECT_EQ(Read("DLOADS/SYSOP/LONGNAME.TXT"), content);

  const std::string refusal =
      "Refused Block # 2 Of File 'LONGNAME.TXT' From System @ 13: the file comes from system @ 12";
  const auto out = Lines("out.txt");
  // The refusal is 90 characters long, so finding it as a whole line shows that it was not cut at
  // 80.
  EXPECT_NE(std::find(out.begin(), out.end(), refusal), out.end()) << Read("out.txt");
  const auto log = Lines("net/MELKA.LOG");
  ASSERT_GE(log.size(), 3u) << Read("net/MELKA.LOG");
  const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d MELKA\[\d+\] .*)");
  for (const std::string& line : log) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  // Cuts at the first "] ", the end of the stamp, so a later bracket in the message stays in the
  // text.
  const auto text = [](const std::string& line) { return line.substr(line.find("] ") + 2); };
  EXPECT_EQ(text(log.front()), "start, packet NET/IN0001.PKT, " + std::to_string(packet.size()) + " bytes");
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return text(l) == refusal; }), 1);
  // The five are the notice, the foreign message and three blocks. The refused block counts as a
  // message but not among the two passed over.
  EXPECT_EQ(text(log.back()), "end, 5 messages, 2 of other programs passed over, exit status 65");
}

}  // namespace
}  // namespace melka
