// Start-up, the main menu and the exit of MELKAM, run in-process on the
// in-memory console.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sender/tests/melkam_harness.h"
#include "toolkit/product.h"
#include "toolkit/runlog.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/waiting.h"

namespace melka::test {
namespace {

using MelkamMenu = SenderTest;

// Gives the text with the blanks in front that centring puts there and none behind it. An odd
// remainder is rounded down, so the spare column falls on the right. The text must not be longer
// than 80 characters, because the subtraction is unsigned and would wrap to a huge count.
std::string Centred(const std::string& text) { return std::string((80 - text.size()) / 2, ' ') + text; }

// Checks the whole menu, including the rows that must be blank, so that remains of an earlier
// screen are noticed when a dialogue has returned here.
void ExpectMenu(const MemoryConsole& c) {
  EXPECT_EQ(c.RowText(1), Centred(TitleLine()));
  EXPECT_EQ(c.Attr(1, (80 - static_cast<int>(TitleLine().size())) / 2 + 1), 31);
  const struct {
    int row;
    const char* text;
    int attr;
  } rows[] = {
      {6, "[L]  List Files Still Incomplete", 11},
      {7, "[R]  Request A File From System", 13},
      {8, "[S]  Send File(s) On Network", 15},
      {12, "[Q or ESC] Quit To DOS", 10},
  };
  for (const auto& r : rows) {
    const int col = r.row == 12 ? 30 : 25;
    EXPECT_EQ(c.RowText(r.row), std::string(col - 1, ' ') + r.text) << r.row;
    EXPECT_EQ(c.Attr(r.row, col), r.attr) << r.row;
  }
  // The padded texts keep their attribute over the trailing blanks too.
  EXPECT_EQ(c.Attr(7, 25 + 31), 13);
  // The widest entry, the L line, has 32 characters; the others are padded to that width, so their
  // colour reaches column 25 + 31 = 56.
  EXPECT_EQ(c.Attr(8, 25 + 31), 15);
  EXPECT_EQ(c.RowText(15), "Enter Choice:");
  EXPECT_EQ(c.Attr(15, 1), 7);
  EXPECT_EQ(c.cursorRow, 15);
  EXPECT_EQ(c.cursorCol, 15);
  for (int row : {2, 3, 4, 5, 9, 10, 11, 13, 14, 16, 25}) EXPECT_EQ(c.RowText(row), "") << row;
}

// Holds for each way out of the program: the screen is blank in attribute 7 over its full width,
// with the cursor at the top left, visible and in its normal shape.
void ExpectExitScreen(const MemoryConsole& c) {
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(c.RowText(row), "") << row;
    EXPECT_EQ(c.Attr(row, 1), 7) << row;
    EXPECT_EQ(c.Attr(row, 80), 7) << row;
  }
  EXPECT_EQ(c.cursorRow, 1);
  EXPECT_EQ(c.cursorCol, 1);
  EXPECT_TRUE(c.cursorVisible);
  EXPECT_EQ(c.shapeStart, 6);
  EXPECT_EQ(c.shapeEnd, 7);
}

TEST_F(MelkamMenu, ShowsTitleEntriesAndPrompt) {
  EXPECT_EQ(Run(""), -1);
  ExpectMenu(console);
  // A result of 0 from rfind with start position 0 means that the title begins with this text;
  // whatever follows the 6 is left open.
  EXPECT_EQ(TitleLine().rfind("* MELKA System v 6", 0), 0u);
  EXPECT_EQ(console.bells, 0);
}

TEST_F(MelkamMenu, EscAtTheNetworkOfListAndRequestRedrawsTheMenuAndOtherKeysAreIgnored) {
  // L and R each open a network choice, in either case, and Esc closes it again. The last four
  // keys belong to no menu entry and must cause neither a bell nor a change of screen.
  EXPECT_EQ(Run("L\x1bl\x1bR\x1br\x1bxZ1\r"), -1);
  ExpectMenu(console);
  EXPECT_EQ(console.bells, 0);
  EXPECT_FALSE(AnyWaiting("PKT"));
}

TEST_F(MelkamMenu, QuitKeysEndWithClearedScreen) {
  for (const std::string keys : {"Q", "q", "\x1b", "L\x1bQ"}) {
    SCOPED_TRACE(keys);
    // The S that each round leaves unread would otherwise be the first key of the next round and
    // open the send dialogue.
    console.keys.clear();
    EXPECT_EQ(Run(keys + "S"), 0);
    ExpectExitScreen(console);
    EXPECT_EQ(console.keys.size(), 1u);  // the S after the quit key is never read
    EXPECT_EQ(OpenHandleCount(), 0);
  }
}

// The program gives up before it reads a key, so the S is still queued, and it returns 0 rather
// than an error status.
TEST_F(MelkamMenu, CommandLineTextEndsAtOnceSilently) {
  EXPECT_EQ(Run("S", "anything"), 0);
  ExpectExitScreen(console);
  EXPECT_EQ(console.keys.size(), 1u);
  EXPECT_EQ(console.bells, 0);
}

TEST_F(MelkamMenu, BlankCommandLineShowsMenu) {
  EXPECT_EQ(Run("", "   "), -1);
  ExpectMenu(console);
}

TEST_F(MelkamMenu, InvalidConfigurationShowsMessageWaitsForKeyAndEnds) {
  // A valid configuration is exactly 256 bytes long. An empty file and lengths one below and one
  // above must all be refused.
  for (const std::string& content : {std::string(), std::string(255, 'x'), std::string(257, 'x')}) {
    SCOPED_TRACE(content.size());
    WriteFile("MELKA.CFG", content);
    console.bells = 0;
    console.keys.clear();
    EXPECT_EQ(Run("", "with text"), -1);  // the message comes first, whatever the command line
    const std::string message = std::string("MELKA.CFG") + kConfigCorrupted;
    EXPECT_EQ(console.RowText(3), Centred(message));
    EXPECT_EQ(console.Attr(3, static_cast<int>(80 - message.size()) / 2 + 1), 14);
    EXPECT_EQ(console.bells, 1);
    // This is a second start of the program: the first ran out of keys while the message was up,
    // and here x dismisses it.
    EXPECT_EQ(Run("x"), kExitConfig);
    ExpectExitScreen(console);
  }
}

TEST_F(MelkamMenu, MissingConfigurationIsCreatedEmpty) {
  std::filesystem::remove("MELKA.CFG");
  EXPECT_EQ(Run("x"), kExitConfig);
  // Saw is needed because the screen has been cleared by the time the program ends. The empty file
  // just created is itself not a valid configuration, so the run still ends with the error status.
  EXPECT_TRUE(Saw(3, 5, std::string("MELKA.CFG") + kConfigCorrupted, 14));
  EXPECT_TRUE(Exists("MELKA.CFG"));
  EXPECT_EQ(std::filesystem::file_size("MELKA.CFG"), 0u);
}

// A send stopped half-way (send/tests/send_engine_test.cpp) on any network
// of the list is undone before the menu shows.
TEST_F(MelkamMenu, TheStartUndoesUnfinishedSendsOnEveryListedNetwork) {
  mkdir("ZPKT", 0755);
  LeaveUnfinishedSend("PKT");
  LeaveUnfinishedSend("ZPKT");
  // Q is the only key, so whatever is put back in the two directories was put back without a
  // network being chosen.
  EXPECT_EQ(Run("Q"), 0);
  for (const std::string dir : {"PKT", "ZPKT"}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(ReadFile(dir + "/P398.NET"), "earlier");
    EXPECT_EQ(ReadFile(dir + "/MELKATMP.SND"), std::string(256, 'r'));
    EXPECT_FALSE(Exists(dir + "/MELKATMP.JNL"));
  }
}

}  // namespace
}  // namespace melka::test

namespace melka::test {
namespace {

// The built program, run as a user runs it but without a terminal.
TEST_F(MelkamMenu, WithoutTerminalEndsWithOneLineAndStatusOne) {
  EXPECT_EQ(WaitFor(StartProgram(Bin("MELKAM"), {}, dir_, dir_ + "/out.txt", kNoLimit, dir_ + "/err.txt"), 60), 1);
  EXPECT_EQ(ReadFile("out.txt"), "");
  const std::string err = ReadFile("err.txt");
  // This has to stop the test on an empty text: find would give npos, and 0 - 1 in size_t is the
  // same value, so the next check would pass. On a non-empty text that check proves exactly one
  // newline, at the very end.
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_FALSE(AnyWaiting("PKT"));
}

}  // namespace
}  // namespace melka::test
