// What another system may write at this one, on the built programs: every
// completed file goes to the sysop's upload directory whatever directory
// its sender asks for, and never under a name that this system or the host
// uses, in any case and in any directory.
#include "formats/configrecord.h"
#include "toolkit/bytes.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/tests/commandsupport.h"
#include "tools/testsupport/waiting.h"

namespace melka::tools::test {
namespace {

using testpkt::Block;
using testpkt::FileBlocks;

class RemoteWritesTest : public CommandFixture {
 protected:
  // A file of one block from system 2 to system 1.
  static std::string FileFrom2(const std::string& name, const std::string& content, int targetDir, double id) {
    std::vector<Block> blocks = FileBlocks(name, content, id, targetDir);
    for (Block& b : blocks) {
      b.from = 2;
      b.to = 1;
    }
    std::string packet;
    for (const Block& b : blocks) packet += testpkt::Message(b);
    return packet;
  }
  RunResult Receive(const std::string& packet) {
    WriteFile(Sys(1, "NET/IN.PKT"), packet);
    return RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(1));
  }
  // A send journal that, taken for a crashed send of this system, would cut
  // both the packet file and the send list to nothing.
  static std::string CuttingJournal() {
    std::string j(32, '\0');
    j.replace(0, 4, "SEND");
    return j;
  }
  void SetUploadDir(const std::string& dir) {
    std::vector<uint8_t> cfg = ReadFileBytes(Sys(1, "MELKA.CFG"));
    ASSERT_EQ(cfg.size(), 256u);
    PutText(cfg.data() + ConfigRecord::kSysopUploadDir, ConfigRecord::kPathWidth, dir);
    WriteFile(Sys(1, "MELKA.CFG"), cfg);
  }
};

// A send of system 1 is waiting for its receipt when system 2's file named
// MELKATMP.JNL, asking for the packet directory, arrives.
TEST_F(RemoteWritesTest, AFileNamedAsTheSendJournalNeverUndoesASend) {
  WriteFile(Sys(1, "DATA.BIN"), PatternBytes(5000));
  ASSERT_EQ(Command(1, {"send", "a", "DATA.BIN", "3"}).status, 0);
  const std::vector<uint8_t> packet = WaitingFileBytes(Sys(1, "NET"));
  const std::vector<uint8_t> sendList = ReadFileBytes(Sys(1, "NET/MELKATMP.SND"));
  ASSERT_EQ(sendList.size(), 256u);

  const RunResult r = Receive(FileFrom2("MELKATMP.JNL", CuttingJournal(), -1, 46000.5));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists(Sys(1, "NET/MELKATMP.JNL")));
  EXPECT_EQ(ReadFile(Sys(1, "DLOADS/SYSOP/1-MELKATMP.JNL")), CuttingJournal());
  std::vector<uint8_t> now = WaitingFileBytes(Sys(1, "NET"));
  ASSERT_GT(now.size(), packet.size()) << "the receipt was appended";
  now.resize(packet.size());
  EXPECT_EQ(now, packet) << "the send's blocks are all there";
  EXPECT_EQ(ReadFileBytes(Sys(1, "NET/MELKATMP.SND")), sendList);
  // The next start of a program finds no journal to undo.
  ASSERT_EQ(Command(1, {"list", "a"}).status, 0);
  EXPECT_EQ(ReadFileBytes(Sys(1, "NET/MELKATMP.SND")), sendList);
  const std::string log = ReadFile(Sys(1, "NET/MELKA.LOG"));
  EXPECT_NE(log.find("File 'MELKATMP.JNL' From System @ 2 Asked For the packet directory NET\\ (targetDir -1), Put "
                     "In DLOADS\\SYSOP\\ Instead"),
            std::string::npos)
      << log;
  // The mail carries the send to system 3 whole, and its receipt back.
  ASSERT_EQ(CarryMail().status, 0);
  EXPECT_EQ(ReadFileBytes(Sys(3, "DLOADS/SYSOP/DATA.BIN")), PatternBytes(5000));
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u);
}

// Even with the upload directory set to the packet directory, or the
// system directory, no received file takes a name of this system or the
// host, in any case.
TEST_F(RemoteWritesTest, NoReceivedFileTakesAReservedNameInAnyDirectory) {
  struct Case {
    const char* name;
    const char* stored;
  } cases[] = {
      {"MELKATMP.JNL", "1-MELKATMP.JNL"}, {"melkatmp.snd", "1-melkatmp.snd"}, {"Melka.Cfg", "1-Melka.Cfg"},
      {"P398.NET", "1-P398.NET"},         {"p1.net", "1-p1.net"},             {"TEMP7.NET", "1-TEMP7.NET"},
      {"EPROGS.NET", "1-EPROGS.NET"},     {"bbsdata.net", "1-bbsdata.net"},   {"NETWORKS.DAT", "1-NETWORKS.DAT"},
      {"MELKAREQ.DAT", "1-MELKAREQ.DAT"}, {"MELKA.LOG", "1-MELKA.LOG"},
  };
  double id = 46000.5;  // a transfer of its own for each file
  for (const std::string& dir : {std::string("NET\\"), Sys(1) + "/", std::string("DATA\\")}) {
    SetUploadDir(dir);
    const std::string where = dir == "NET\\" ? "NET/" : dir == "DATA\\" ? "DATA/" : "";
    for (const Case& c : cases) {
      SCOPED_TRACE(dir + c.name);
      // The files of this system that a receive does not write itself stay as they were.
      const bool written = std::string(c.name) == "P398.NET" || std::string(c.name) == "MELKA.LOG";
      const std::string before =
          !written && fs::exists(Sys(1, where + c.name)) ? ReadFile(Sys(1, where + c.name)) : "";
      const std::string content = std::string("from system 2 as ") + c.name;
      id += 1.0 / 86400;
      const RunResult r = Receive(FileFrom2(c.name, content, 0, id));
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(ReadFile(Sys(1, where + c.stored)), content) << r.out;
      if (!before.empty()) EXPECT_EQ(ReadFile(Sys(1, where + c.name)), before) << "the system's own stays";
      fs::remove(Sys(1, where + c.stored));
    }
  }
  EXPECT_FALSE(fs::exists(Sys(1, "NET/MELKATMP.JNL")));
  EXPECT_FALSE(fs::exists(Sys(1, "MELKATMP.JNL")));
}

// A file of several blocks with a reserved name is gathered in the hold
// directory under a name of its own, not its own name.
TEST_F(RemoteWritesTest, AReservedNameIsNeverAHoldFile) {
  std::vector<Block> blocks = FileBlocks("MELKATMP.REC", Pattern(70000, 5), 46000.5, -1);
  for (Block& b : blocks) {
    b.from = 2;
    b.to = 1;
  }
  ASSERT_EQ(Receive(testpkt::Message(blocks[0])).status, 0);
  EXPECT_FALSE(fs::exists(Sys(1, "MELKHOLD/MELKATMP.REC")));
  ASSERT_EQ(Receive(testpkt::Message(blocks[1]) + testpkt::Message(blocks[2])).status, 0);
  EXPECT_EQ(ReadFile(Sys(1, "DLOADS/SYSOP/1-MELKATMP.REC")), Pattern(70000, 5));
  EXPECT_TRUE(fs::is_empty(Sys(1, "MELKHOLD")));
}

}  // namespace
}  // namespace melka::tools::test
