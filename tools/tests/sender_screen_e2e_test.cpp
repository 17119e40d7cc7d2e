// MELKAM in a real pseudo-terminal: its menu texts, rows and colours, the keys
// it takes, its start-up cases, and the terminal as it leaves it.
#include <signal.h>

#include "tools/tests/e2esupport.h"
#include "tools/testsupport/waiting.h"

namespace melka::tools::test {

using namespace testpkt;
namespace {

class SenderScreenTest : public NetworkFixture {};

// Shared by the tests that return to the menu, so that it is checked in full each time. The three
// entries are filled up with blanks to 32 characters each; centred, they start in the same column.
// The prompt has 14 characters from column 1, which puts the cursor at column 15.
void ExpectMenu(const PtySession& pty) {
  EXPECT_TRUE(TitleLine(pty));
  EXPECT_TRUE(Centred(pty, 6, "[L]  List Files Still Incomplete", 11));
  EXPECT_TRUE(Centred(pty, 7, "[R]  Request A File From System ", 13));
  EXPECT_TRUE(Centred(pty, 8, "[S]  Send File(s) On Network    ", 15));
  EXPECT_TRUE(Centred(pty, 12, "[Q or ESC] Quit To DOS", 10));
  EXPECT_TRUE(TextAt(pty, 15, 1, "Enter Choice: ", 7));
  EXPECT_EQ(pty.CursorRow(), 15);
  EXPECT_EQ(pty.CursorCol(), 15);
}

TEST_F(SenderScreenTest, MenuShowsItsEntriesInTheirColours) {
  auto pty = Start("MELKAM", Sys(1));
  ASSERT_TRUE(pty->WaitForRow(15, "Enter Choice:", kWait)) << pty->Screen();
  pty->Settle();
  ExpectMenu(*pty);
  EXPECT_EQ(Trimmed(pty->Row(2)), "");
  // Row 2 holds no text, so its attribute comes from the clearing of the screen and not from a
  // line drawn there.
  EXPECT_EQ(pty->Attr(2, 1), 7) << "the screen is cleared in attribute 7";
  pty->Type("q");
  ASSERT_TRUE(pty->WaitExit(kWait)) << pty->Screen();
}

TEST_F(SenderScreenTest, OtherKeysAndArrowsAreIgnoredAndQuitRestoresTheTerminal) {
  struct Case {
    const char* what;
    const char* quit;
  };
  // Each way of quitting needs a session of its own, since the program ends with it.
  for (const Case c : {Case{"q", "q"}, Case{"Q", "Q"}, Case{"Esc", kEsc}}) {
    SCOPED_TRACE(c.what);
    auto pty = Start("MELKAM", Sys(1));
    ASSERT_TRUE(pty->WaitForRow(15, "Enter Choice:", kWait)) << pty->Screen();
    pty->Type("x7 ");
    // Terminals send these keys as sequences that begin with the Esc byte. A program that took
    // that byte alone for Esc would quit here, as Esc does at the menu.
    pty->Press(Key::kUp);
    pty->Press(Key::kLeft);
    pty->Press(Key::kF1);
    // L and R ask for the network first; Esc there leads back to the menu.
    for (const char* key : {"l", "R"}) {
      pty->Type(key);
      ASSERT_TRUE(pty->WaitForRow(24, "Enter Letter Of Network", kWait)) << pty->Screen();
      pty->Type(kEsc);
      ASSERT_TRUE(pty->WaitForRow(15, "Enter Choice:", kWait)) << pty->Screen();
    }
    pty->Settle();
    // Checked before the menu, since the last screen of a program that had already ended could
    // mislead.
    EXPECT_TRUE(pty->Running()) << pty->Screen();
    ExpectMenu(*pty);
    EXPECT_EQ(Trimmed(pty->Row(15)), "Enter Choice:") << "no echo of ignored keys";
    pty->Type(c.quit);
    ASSERT_TRUE(pty->WaitExit(kWait)) << pty->Screen();
    EXPECT_EQ(pty->ExitStatus(), 0);
    // The dump of the screen may hold row numbers, bars and line ends; a character outside that
    // set is text left by the program.
    EXPECT_EQ(Trimmed(pty->Screen()).find_first_not_of(" 0123456789|\n"), std::string::npos)
        << "the screen is cleared\n" << pty->Screen();
    EXPECT_TRUE(pty->CursorVisible());
    EXPECT_TRUE(pty->CanonicalWithEcho()) << "the terminal is left in canonical mode with echo";
  }
}

TEST_F(SenderScreenTest, EscInTheSendDialogueLeadsBackToTheMenu) {
  auto pty = Start("MELKAM", Sys(1));
  PtySession& p = *pty;
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Type("S");
  ASSERT_TRUE(p.WaitForRow(24, "Enter Letter Of Network", kWait)) << p.Screen();
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << "Esc at the network prompt\n" << p.Screen();
  p.Settle();
  ExpectMenu(p);
  p.Type("s");
  ASSERT_TRUE(p.WaitForRow(24, "Enter Letter Of Network", kWait)) << p.Screen();
  p.Type("a");
  p.Type(kEnter);
  ASSERT_TRUE(p.WaitForRow(3, "To System:", kWait)) << p.Screen();
  // Each refusal sounds the bell; its message on row 2 may be blanked by the
  // next system entry at once, so it is checked while it is there.
  struct Refusal {
    const char* entry;
    const char* message;
  };
  // Three kinds of refusal: system 1 is the sender itself, 9 is a number not on the network, and
  // "abc" is no number at all but gets the same message as an unknown system.
  for (const Refusal r : {Refusal{"1", "Can't Send To Yourself!!!"}, Refusal{"9", "System Doesn't Exist Or UnConnected!"},
                          Refusal{"abc", "System Doesn't Exist Or UnConnected!"}}) {
    SCOPED_TRACE(r.entry);
    // The count is taken before typing, so that the wait looks for a new bell and not one from an
    // earlier refusal.
    const int bells = p.Bells();
    p.Type(r.entry);
    p.Type(kEnter);
    ASSERT_TRUE(p.WaitFor([&] { return p.Bells() > bells; }, kWait)) << p.Screen();
    if (!Trimmed(p.Row(2)).empty()) {
      EXPECT_TRUE(TextAt(p, 2, 1, r.message, 14));
    }
    ASSERT_TRUE(p.WaitForRow(3, "To System:", kWait)) << p.Screen();
    // Row 11 stays empty: a refused system must not be taken up among the destinations.
    EXPECT_EQ(Trimmed(p.Row(11)), "") << "nothing is listed";
  }
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << "Esc at the system prompt\n" << p.Screen();
  p.Settle();
  ExpectMenu(p);
  EXPECT_EQ(WaitingBytes(Sys(1, "NET")).size(), 0u) << "nothing is sent";
  // The same key that led back from the prompts ends the program once the menu is showing.
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitExit(kWait)) << p.Screen();
}

TEST_F(SenderScreenTest, TerminalIsRestoredAfterASignal) {
  // The default action of both signals would end the process at once and leave the terminal in the
  // mode it had set, so the program itself has to see to the restoring.
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    auto pty = Start("MELKAM", Sys(1));
    ASSERT_TRUE(pty->WaitForRow(15, "Enter Choice:", kWait)) << pty->Screen();
    // Without this check the one at the end would also pass for a program that had not changed the
    // terminal at all.
    EXPECT_FALSE(pty->CanonicalWithEcho()) << "the program reads keys one by one";
    pty->Signal(sig);
    ASSERT_TRUE(pty->WaitExit(kWait)) << pty->Screen();
    EXPECT_TRUE(pty->CanonicalWithEcho());
  }
}

TEST_F(SenderScreenTest, ReceiverShowsItsProgressAndLeavesTheTerminalAsItWas) {
  NetSpec block;
  block.toSystem = 2;
  block.fromSystem = 1;
  // The 5 matches the five bytes of "hello" appended next; the file is complete with this one
  // block and is delivered in the same run.
  block.after = BuildEntryAndNote("HELLO.TXT", 5, 45000.25, 1, 1);
  Append(block.after, {'h', 'e', 'l', 'l', 'o'});
  WriteFile(Sys(2, "NET/IN.PKT"), BuildMessage(NetMessage(2, 1, BuildNetBody(block))));
  // Built by hand instead of through Start, because the stop at the end of the full screen has to
  // be set before the program runs.
  auto pty = std::make_unique<PtySession>();
  pty->StopAtFullScreenEnd();  // the screen as drawn, not the lines it leaves behind
  // The path is given in lower case with a backslash while the file was written as NET/IN.PKT: the
  // program has to find it although the file system tells the cases apart.
  ASSERT_TRUE(pty->Start(Bin("MELKA"), {"net\\in.pkt"}, Sys(2))) << pty->Error();
  ASSERT_TRUE(pty->WaitExit(kWait)) << "it never waits for a key\n" << pty->Screen();
  EXPECT_EQ(pty->ExitStatus(), 0);
  EXPECT_TRUE(TitleLine(*pty));
  EXPECT_TRUE(TextAt(*pty, 3, 1, "Receiving TRAVO Packet File And Disassembling....", 15));
  EXPECT_TRUE(TextAt(*pty, 5, 1, "Handling TRAVO Type: 12  Case: 1", 10));
  EXPECT_TRUE(TextAt(*pty, 7, 1, "UnPacking File 'HELLO.TXT' Block # 1", 10));
  // The text on row 5 ends at column 32, so column 40 shows how the remainder was filled.
  EXPECT_EQ(pty->Attr(5, 40), 10) << "the rest of the row is blanked in the same attribute";
  EXPECT_TRUE(pty->CanonicalWithEcho());
  EXPECT_NE(pty->After().find("UnPacking File 'HELLO.TXT' Block # 1"), std::string::npos)
      << "the lines stay readable after the run\n" << pty->After();
  EXPECT_EQ(ReadFile(Sys(2, "DLOADS/SYSOP/HELLO.TXT")), "hello");
}

TEST_F(SenderScreenTest, WithoutConfigurationTheMessageWaitsForAKey) {
  // A directory of its own, with no MELKA.CFG, instead of the network the fixture has made.
  TempDir empty;
  auto pty = Start("MELKAM", empty.path());
  ASSERT_TRUE(pty->WaitForRow(3, kConfigMessage, kWait)) << pty->Screen();
  EXPECT_TRUE(Centred(*pty, 3, kConfigMessage, 14));
  pty->Settle();
  EXPECT_TRUE(pty->Running()) << "it waits for a key";
  EXPECT_GE(pty->Bells(), 1);
  EXPECT_EQ(FileSize(empty / "MELKA.CFG"), 0u) << "an empty file is left behind";
  // Any key will do, so a plain blank is sent; MELKAM then ends without showing its menu.
  pty->Type(" ");
  ASSERT_TRUE(pty->WaitExit(kWait)) << pty->Screen();
  EXPECT_TRUE(pty->CanonicalWithEcho());
}

TEST_F(SenderScreenTest, ValidConfigurationAndAnArgumentEndAtOnce) {
  for (const char* program : {"MELKAM", "MELKACFG"}) {
    SCOPED_TRACE(program);
    // The argument's wording has no meaning: its mere presence makes both programs check the
    // configuration and end, with neither menu nor key.
    auto pty = Start(program, Sys(1), {"anything"});
    ASSERT_TRUE(pty->WaitExit(kWait)) << "it ends without a key\n" << pty->Screen();
    EXPECT_EQ(pty->Screen().find("Enter Choice"), std::string::npos) << pty->Screen();
    EXPECT_TRUE(pty->CanonicalWithEcho());
  }
}

TEST_F(SenderScreenTest, ConfigProgramWithoutConfigurationShowsTheMessageThenItsMenu) {
  TempDir empty;
  auto pty = Start("MELKACFG", empty.path());
  ASSERT_TRUE(pty->WaitForRow(3, kConfigMessage, kWait)) << pty->Screen();
  EXPECT_TRUE(Centred(*pty, 3, kConfigMessage, 14));
  pty->Settle();
  EXPECT_TRUE(pty->Running());
  EXPECT_GE(pty->Bells(), 1);
  // The key is used up by the message. Unlike MELKAM, this program goes on to its menu afterwards,
  // since it is the one that makes the missing configuration.
  pty->Type("z");
  ASSERT_TRUE(pty->WaitForRow(15, "Enter Choice:", kWait)) << pty->Screen();
  pty->Settle();
  EXPECT_TRUE(TitleLine(*pty));
  EXPECT_TRUE(Centred(*pty, 7, "[C]  Configure MELKA System!!!  ", 12));
  EXPECT_TRUE(Centred(*pty, 10, "[Q or ESC] Quit To DOS", 10));
  pty->Type(kEsc);
  ASSERT_TRUE(pty->WaitExit(kWait)) << pty->Screen();
  EXPECT_TRUE(pty->CanonicalWithEcho());
}

}  // namespace
}  // namespace melka::tools::test
