/*
 * Checks the screen operations against a console in memory, whose cells, attributes, cursor and
 * bell count can be read back. The fixture's tests share its 25 by 80 console; those that try
 * several cases or sizes install consoles of their own. The console under test is reached through
 * a global installation, so it must be taken out, or the fixture's put back, before it goes out of
 * scope. Many checks also look at the cells just outside the written range, to show that nothing
 * more was touched.
 */
#include "toolkit/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "toolkit/memconsole.h"

namespace melka {
namespace {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallConsole(&con); }
  // The console is a member of the fixture and ends with it, so it may not stay installed.
  void TearDown() override { InstallConsole(nullptr); }

  // Fills the grid with dots so that written blanks are told from untouched
  // cells.
  void Dots() {
    // Goes to the console directly, by cell number, so that the background does not depend on the
    // functions being tested. Attribute 7 marks these cells as untouched.
    for (int r = 1; r <= 25; ++r) con.Put((r - 1) * 80, std::string(80, '.'), 7);
  }

  MemoryConsole con;
};

TEST_F(ScreenTest, PrintAtWritesCellsAndLeavesTheCursor) {
  // An unusual position, so that a cursor moved by the printing or sent home would be noticed.
  con.SetCursor(5, 6);
  PRINTAT("HELLO", 3, 10, 30);
  EXPECT_EQ(con.Row(3).substr(9, 5), "HELLO");
  EXPECT_EQ(con.Char(3, 9), ' ');
  EXPECT_EQ(con.Char(3, 15), ' ');
  EXPECT_EQ(con.Attr(3, 10), 30);
  EXPECT_EQ(con.Attr(3, 14), 30);
  EXPECT_EQ(con.Attr(3, 15), 7);
  EXPECT_EQ(con.cursorRow, 5);
  EXPECT_EQ(con.cursorCol, 6);
}

TEST_F(ScreenTest, PrintAtUsesTheAttributesLowByte) {
  PRINTAT("X", 1, 1, 0x1F4E);
  EXPECT_EQ(con.Attr(1, 1), 0x4E);
}

// A carriage return, a line feed and an escape each fill one cell like a letter; none of them
// moves the text or starts a control sequence.
TEST_F(ScreenTest, PrintAtWritesControlCodesAsCharacters) {
  PRINTAT(std::string("A\r\nB\x1b", 5), 2, 1, 7);
  EXPECT_EQ(con.Row(2).substr(0, 5), std::string("A\r\nB\x1b", 5));
}

TEST_F(ScreenTest, PrintAtWrapsOntoTheNextRow) {
  // Columns 77 to 80 take four characters, and the other four go on at column 1 of the next row.
  PRINTAT("ABCDEFGH", 4, 77, 14);
  EXPECT_EQ(con.Row(4).substr(76), "ABCD");
  EXPECT_EQ(con.Row(5).substr(0, 4), "EFGH");
  EXPECT_EQ(con.Attr(5, 4), 14);
}

TEST_F(ScreenTest, PrintAtClipsAtTheLastCell) {
  Dots();
  PRINTAT("ABCDEFGH", 25, 77, 14);
  EXPECT_EQ(con.Row(25).substr(76), "ABCD");
  // The clipped rest must not come round to the top of the screen.
  EXPECT_EQ(con.RowText(1), std::string(80, '.'));
}

TEST_F(ScreenTest, EmptyTextWritesNothing) {
  Dots();
  PRINTAT("", 1, 1, 30);
  PRINTCTR("", 1, 30);
  EXPECT_EQ(con.Row(1), std::string(80, '.'));
  // The row alone would not show a write that changed just the attribute.
  EXPECT_EQ(con.Attr(1, 1), 7);
}

TEST_F(ScreenTest, PrintCtrStartColumn) {
  struct Case {
    int length;
    int column;
  } cases[] = {{3, 39}, {9, 36}, {10, 36}, {79, 1}, {80, 1}, {100, 1}};
  // The odd blank goes to the right: length 3 leaves 77, so 38 stand before the text and it starts
  // at column 39. Length 79 leaves one blank, at the end, and 100 starts at column 1 like 80.
  for (const Case& c : cases) {
    // A new console for each case: an X left by an earlier case would mislead the search for the
    // first one.
    MemoryConsole fresh;
    InstallConsole(&fresh);
    PRINTCTR(std::string(static_cast<size_t>(c.length), 'X'), 2, 31);
    const std::string row = fresh.Row(2);
    EXPECT_EQ(static_cast<int>(row.find('X')) + 1, c.column) << "length " << c.length;
    // Counts what fits on the row itself: for length 100 from column 1 that is 80, the rest being
    // on the next row.
    const int onRow = std::min(c.length, 81 - c.column);
    EXPECT_EQ(row.substr(static_cast<size_t>(c.column - 1), static_cast<size_t>(onRow)),
              std::string(static_cast<size_t>(onRow), 'X'))
        << "length " << c.length;
    EXPECT_EQ(fresh.Attr(2, c.column), 31) << "length " << c.length;
  }
  // The last console of the loop is gone by now, so the fixture's is installed again before
  // anything uses the pointer.
  InstallConsole(&con);
}

TEST_F(ScreenTest, PrintCtrOfALongTextRunsOntoTheNextRow) {
  PRINTCTR(std::string(100, 'X'), 2, 31);
  EXPECT_EQ(con.Row(2), std::string(80, 'X'));
  // RowText leaves out the blanks at the end of a row, which Row keeps.
  EXPECT_EQ(con.RowText(3), std::string(20, 'X'));
}

// The dots tell a written blank from a cell left alone, and the rows above and below the two
// expected ones must keep all of theirs.
TEST_F(ScreenTest, PrintEol) {
  struct Case {
    std::string text;
    int column;
    std::string row5;  // the written row, '.' for untouched cells
    std::string row6;
  } cases[] = {
      // Ends exactly at the last column: no blanks.
      {"0123456789", 71, std::string(70, '.') + "0123456789", std::string(80, '.')},
      // Runs onto the next row: blanks to the end of that row.
      {"0123456789", 75, std::string(74, '.') + "012345", "6789" + std::string(76, ' ')},
      // Empty text: blanks from the column to the end of its row.
      {"", 1, std::string(80, ' '), std::string(80, '.')},
      {"", 41, std::string(40, '.') + std::string(40, ' '), std::string(80, '.')},
      {"AB", 1, "AB" + std::string(78, ' '), std::string(80, '.')},
  };
  for (const Case& c : cases) {
    MemoryConsole fresh;
    InstallConsole(&fresh);
    for (int r = 1; r <= 25; ++r) fresh.Put((r - 1) * 80, std::string(80, '.'), 7);
    PRINTEOL(c.text, 5, static_cast<int16_t>(c.column), 78);
    EXPECT_EQ(fresh.Row(4), std::string(80, '.')) << "'" << c.text << "' at " << c.column;
    EXPECT_EQ(fresh.Row(5), c.row5) << "'" << c.text << "' at " << c.column;
    EXPECT_EQ(fresh.Row(6), c.row6) << "'" << c.text << "' at " << c.column;
    EXPECT_EQ(fresh.Row(7), std::string(80, '.')) << "'" << c.text << "' at " << c.column;
    // A dot in the last cell would mean that it was not written and still has attribute 7; a
    // written one, blank or not, has 78.
    EXPECT_EQ(fresh.Attr(5, 80), c.row5[79] == '.' ? 7 : 78) << "'" << c.text << "' at " << c.column;
  }
  InstallConsole(&con);
}

TEST_F(ScreenTest, PrintEolBlanksInTheAttribute) {
  PRINTEOL("HI", 1, 1, 31);
  EXPECT_EQ(con.Attr(1, 3), 31);
  EXPECT_EQ(con.Attr(1, 80), 31);
  EXPECT_EQ(con.Attr(2, 1), 7);
}

TEST_F(ScreenTest, PrintEolOnTheLastRowClipsAtTheLastCell) {
  // The text starts at cell 1994 and would end past cell 1999, so it is cut to six characters. The
  // blanks after it would start at cell 2004, off the screen, and are dropped whole.
  PRINTEOL("0123456789", 25, 75, 78);
  EXPECT_EQ(con.Row(25).substr(74), "012345");
}

TEST_F(ScreenTest, ClearScrBlanksEveryCellAndLeavesTheCursor) {
  Dots();
  con.SetCursor(7, 9);
  CLEARSCR(31);
  // The first and the last column of each row are checked for the attribute, the places where a
  // wrong count of cells would show.
  for (int r = 1; r <= 25; ++r) {
    EXPECT_EQ(con.Row(r), std::string(80, ' ')) << "row " << r;
    EXPECT_EQ(con.Attr(r, 1), 31) << "row " << r;
    EXPECT_EQ(con.Attr(r, 80), 31) << "row " << r;
  }
  EXPECT_EQ(con.cursorRow, 7);
  EXPECT_EQ(con.cursorCol, 9);
}

TEST_F(ScreenTest, KclsClearsAndPutsTheCursorHome) {
  Dots();
  con.SetCursor(7, 9);
  KCLS(7);
  EXPECT_EQ(con.RowText(1), "");
  EXPECT_EQ(con.RowText(25), "");
  EXPECT_EQ(con.cursorRow, 1);
  EXPECT_EQ(con.cursorCol, 1);
}

TEST_F(ScreenTest, SetAndGetCursor) {
  SETCURS(12, 34);
  EXPECT_EQ(con.cursorRow, 12);
  EXPECT_EQ(con.cursorCol, 34);
  int16_t row = 0, col = 0;
  GETCURS(row, col);
  EXPECT_EQ(row, 12);
  EXPECT_EQ(col, 34);
}

TEST(MakeAttr, Values) {
  struct Case {
    // 15 on 12 gives 12 * 16 + 15 = 207. The last pair is out of range and is cut to 14 on 1,
    // which gives 30 again.
    int16_t fg, bg, attr;
  } cases[] = {{14, 1, 30}, {0, 7, 112}, {15, 12, 207}, {15, 1, 31}, {7, 0, 7}, {30, 17, 30}};
  for (const Case& c : cases) {
    EXPECT_EQ(MAKEATTR(c.fg, c.bg), c.attr) << c.fg << "," << c.bg;
  }
}

TEST(FillWord, SetsTheRange) {
  int16_t a[6] = {1, 1, 1, 1, 1, 1};
  // Sets indexes 1 to 3; the ones on both sides keep their 1, so a count taken as an end index
  // would be caught.
  FILLWORD(a, 1, 3, -5);
  const int16_t want[6] = {1, -5, -5, -5, 1, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], want[i]) << i;
}

TEST(ClrInit, ColourDisplayGetsTheIdentity) {
  MemoryConsole con(25, 80, true);
  InstallConsole(&con);
  // Starts at the value that would be wrong here, so that a VIDEOTYP that sets nothing fails the
  // test. The monochrome test starts from 1 for the same reason.
  int16_t code = 0;
  VIDEOTYP(code);
  EXPECT_NE(code, 0);
  CLRINIT();
  for (int i : {0, 10, 14, 31, 78, 112, 200, 255}) EXPECT_EQ(ColourTable[static_cast<size_t>(i)], i) << i;
  InstallConsole(nullptr);
}

TEST(ClrInit, MonochromeDisplayGetsNormalAndReverse) {
  MemoryConsole con(25, 80, false);
  InstallConsole(&con);
  int16_t code = 1;
  VIDEOTYP(code);
  EXPECT_EQ(code, 0);
  CLRINIT();
  // 127 and 128 are the two sides of the border between normal and reverse.
  for (int i : {0, 14, 31, 112, 127}) EXPECT_EQ(ColourTable[static_cast<size_t>(i)], 7) << i;
  for (int i : {128, 200, 255}) EXPECT_EQ(ColourTable[static_cast<size_t>(i)], 112) << i;
  InstallConsole(nullptr);
}

TEST(ScreenSize, ElevenRowsOrFewerCountAsTwentyFive) {
  struct Case {
    int reported, used;
  } cases[] = {{0, 25}, {1, 25}, {11, 25}, {12, 12}, {25, 25}, {43, 43}, {50, 50}};
  for (const Case& c : cases) {
    MemoryConsole con(50, 80);
    // The grid keeps 50 rows whatever number is reported, so a clear that goes too far can still
    // be seen in it.
    con.ReportRows(c.reported);
    InstallConsole(&con);
    EXPECT_EQ(ScreenRows(), c.used) << "reported " << c.reported;
    EXPECT_EQ(ScreenColumns(), 80);
    // CLEARSCR covers exactly the rows in use.
    CLEARSCR(31);
    EXPECT_EQ(con.Attr(c.used, 80), 31) << "reported " << c.reported;
    // The row after the last one in use keeps its 7. With all 50 in use, row 51 lies outside the
    // grid and reads as 0.
    EXPECT_EQ(con.Attr(c.used + 1, 1), c.used < 50 ? 7 : 0) << "reported " << c.reported;
    InstallConsole(nullptr);
  }
}

TEST(ScreenSize, FortyThreeRowsPrintOnTheLastRow) {
  MemoryConsole con(43, 80);
  InstallConsole(&con);
  PRINTEOL("BOTTOM", 43, 1, 14);
  EXPECT_EQ(con.RowText(43), "BOTTOM");
  // Row 43, column 79 is cell 3438 of 3440, so there is room for two characters and the Z is
  // clipped.
  PRINTAT("XYZ", 43, 79, 14);
  EXPECT_EQ(con.Row(43).substr(78), "XY");
  InstallConsole(nullptr);
}

TEST(CursorAndBell, GoThroughTheConsole) {
  MemoryConsole con;
  InstallConsole(&con);
  ShowCursor(false);
  EXPECT_FALSE(con.cursorVisible);
  CursorShape(3, 7);
  EXPECT_EQ(con.shapeStart, 3);
  EXPECT_EQ(con.shapeEnd, 7);
  Bell();
  Bell();
  // Rung twice so that each call is seen to reach the console; one ring could not tell a count
  // from a flag.
  EXPECT_EQ(con.bells, 2);
  InstallConsole(nullptr);
}

}  // namespace
}  // namespace melka
