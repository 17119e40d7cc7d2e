// MELKACMD in-process beside MELKAM on the same temporary system: a send
// from the command line and one from the menu, with the same inputs and the
// same clock, write the same bytes; the refusals are the dialogue's.
#include <sstream>

#include "command/melkacmd.h"
#include "sender/tests/melkam_harness.h"
#include "toolkit/runlog.h"
#include "tools/testsupport/waiting.h"

namespace melka::test {
namespace {

// Command and the harness's Run both work on the current directory, so a test can call one after
// the other and compare what TakeWritten collects from PKT.
class CommandSendTest : public SenderTest {
 protected:
  // The first argument is the command word, with no program name before it. Both streams are
  // emptied first, so the checks after a call see the output of that run alone.
  int Command(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    return CommandMain(args, out, err);
  }
  // Everything the send wrote, then gone again for the next one.
  std::string TakeWritten() {
    // Read before the loop below deletes the files. The bar keeps a byte that moved from the end
    // of the packet to the start of the send list from going unnoticed.
    const std::string written = Packet() + "|" + SendList();
    for (const auto& e : std::filesystem::directory_iterator("PKT")) {
      const std::string name = e.path().filename().string();
      // With position 0, rfind can match only at the start of the name, so the BBSDATA. files stay
      // for the next send.
      if (name.rfind("BBSDATA.", 0) != 0) std::filesystem::remove(e.path());
    }
    return written;
  }
  std::ostringstream out, err;
};

TEST_F(CommandSendTest, CommandLineAndMenuWriteTheSameBytes) {
  std::string content(70000, '\0');
  // The second term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is 1
  // and byte 32000 is 127, so data taken from a wrong offset shows.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  WriteFile("DOCS/REPORT.TXT", content);
  struct Case {
    const char* what;
    std::string menuKeys;
    std::vector<std::string> args;
  };
  // Each row names the same systems in the same order on both sides: "ABC BBS" and "bbs one" have
  // to resolve to 57 and 40.
  const Case cases[] = {
      {"one system", SendKeys("57\r", "DOCS\\REPORT.TXT"), {"send", "a", "DOCS\\REPORT.TXT", "57"}},
      {"three systems, by name and number", SendKeys("57\r40\r12\r", "DOCS\\REPORT.TXT"),
       {"send", "WILDNET", "DOCS\\REPORT.TXT", "ABC BBS", "bbs one", "12"}},
      {"scrambled", SendKeys("57\r", "DOCS\\REPORT.TXT", "Y"), {"send", "--scramble", "a", "DOCS\\REPORT.TXT", "57"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clock = StepClock{};
    Run(c.menuKeys + "Q");
    const std::string menu = TakeWritten();
    // Two empty results would compare equal, so the menu's send must first be shown to have
    // written the whole file.
    ASSERT_GT(menu.size(), 70000u);
    // Set back again, or the second send would go on from the time where the first one stopped.
    clock = StepClock{};
    ASSERT_EQ(Command(c.args), kExitOk) << err.str();
    // Only the row with three systems has more than five arguments (six); the scrambled one has
    // five.
    EXPECT_EQ(out.str(), "File 'DOCS\\REPORT.TXT' Sent!!! On WILDNET To System(s):" +
                             std::string(c.args.size() > 5 ? " 57 40 12" : " 57") + "\n");
    const std::string command = TakeWritten();
    // Compared inside EXPECT_TRUE so that a failure prints this sentence and not 70000 bytes of
    // content.
    EXPECT_TRUE(command == menu) << "the command line's send differs from the menu's";
  }
}

TEST_F(CommandSendTest, RefusalsAreClearWithAStatusAndWriteNothing) {
  WriteFile("DOCS/REPORT.TXT", "report");
  WriteFile("DOCS/A-LONG-NAME.TEXT", "x");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // The row with many systems names eleven, one more than the limit.
  const Case cases[] = {
      {{"send", "a", "DOCS\\NONE.TXT", "57"}, kExitNoInput, "File Path/Name Not Found...."},
      {{"send", "a", "DOCS\\A-LONG-NAME.TEXT", "57"}, kExitDamaged, "File Name Too Long To Send"},
      {{"send", "a", "DOCS\\REPORT.TXT", "77"}, kExitDamaged, "System Doesn't Exist Or UnConnected!"},
      {{"send", "a", "DOCS\\REPORT.TXT", "1"}, kExitDamaged, "Can't Send To Yourself!!!"},
      {{"send", "a", "DOCS\\REPORT.TXT", "BBS"}, kExitDamaged, "is part of several system names"},
      {{"send", "nonet", "DOCS\\REPORT.TXT", "57"}, kExitDamaged, "no network \"nonet\""},
      {{"send", "d", "DOCS\\REPORT.TXT", "57"}, kExitDamaged, "no network \"d\""},
      {{"send", "a", "DOCS\\REPORT.TXT"}, kExitUsage, "send needs"},
      {{"send", "a", "DOCS\\REPORT.TXT", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "12"}, kExitUsage,
       "at most 10 systems"},
      {{"sned", "a"}, kExitUsage, "unknown command"},
      {{"send", "--fast", "a", "X", "57"}, kExitUsage, "unknown option --fast"},
      {{"request", "a", "57", "A-LONG-NAME.TEXT"}, kExitDamaged, "longer than 12 characters"},
      {{"poll", "a"}, kExitUsage, "poll needs"},
      {{"drop", "a", "send", "XYZ"}, kExitUsage, "is not a KEY"},
      {{"drop", "a", "send", "0000000000000000"}, kExitDamaged, "no send list entry"},
      {{"purge", "a"}, kExitUsage, "--older-than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    EXPECT_EQ(Command(c.args), c.status);
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
    // Nothing is cleared between rows, so a file left by one refusal also fails the rows after it.
    EXPECT_FALSE(AnyWaiting("PKT"));
    EXPECT_FALSE(Exists("PKT/MELKATMP.SND"));
  }
}

TEST_F(CommandSendTest, AnInvalidConfigurationEndsWith78AndCreatesNothing) {
  std::filesystem::remove("MELKA.CFG");
  EXPECT_EQ(Command({"list", "a"}), kExitConfig);
  EXPECT_NE(err.str().find("CONFIGURATION CORRUPTED OR NOT FOUND"), std::string::npos);
  EXPECT_FALSE(Exists("MELKA.CFG"));
  // One byte short of the 256 that MELKACFG writes.
  WriteFile("MELKA.CFG", std::string(255, ' '));
  EXPECT_EQ(Command({"poll", "a", "57"}), kExitConfig);
  EXPECT_FALSE(AnyWaiting("PKT"));
}

TEST_F(CommandSendTest, HelpAndVersionTouchNothing) {
  // With no configuration a list ends with kExitConfig, so kExitOk below shows that help and
  // version do not depend on one.
  std::filesystem::remove("MELKA.CFG");
  EXPECT_EQ(Command({"--help"}), kExitOk);
  EXPECT_NE(out.str().find("Usage: MELKACMD"), std::string::npos);
  // The option wins even after a command word whose own arguments are missing.
  EXPECT_EQ(Command({"send", "--version"}), kExitOk);
  EXPECT_NE(out.str().find("MELKACMD 6"), std::string::npos);
  EXPECT_FALSE(Exists("MELKA.CFG"));
}

}  // namespace
}  // namespace melka::test
