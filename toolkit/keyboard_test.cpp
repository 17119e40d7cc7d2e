/*
 * Checks the keyboard module from its pure key table up to the full prompt. The table tests hand
 * EditStep a text, cursor, flags and key and compare what comes back, with no console involved.
 * The other key and editor tests install an in-memory console, queue a script of keys and let the
 * real functions consume it, then look at the text, the exit key, the screen cells and the keys
 * left over. A recording console adds a picture of the screen at each wait for a key. The edit
 * start position outlives a single test, so the fixtures reset it before each one.
 */
#include "toolkit/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/memconsole.h"
#include "toolkit/screen.h"

namespace melka {
namespace {

// 32768 does not fit a signed 16-bit flag word, so the same bit pattern becomes -32768. The editor
// converts back to unsigned to test the bit, while PROMPT compares the signed value, where this
// flag alone counts as below 128.
constexpr int16_t kSoft = static_cast<int16_t>(kEditSoftCursor);

// ---------------------------------------------------------------------------
// The key table, step by step.

struct StepCase {
  const char* name;
  // The length is the field's width: EditStep never makes the text longer or shorter, so wantText
  // has the same length.
  std::string text;
  int cursor;
  // A sum of EditFlag bits, for instance 35 = 32 + 3 (edge exit, numeric) and 7 = 4 + 3 (numeric
  // with the extra characters).
  int flags;
  bool insert;
  // Below 256 a plain character or control key; from 256 up an extended key, 256 plus its scan
  // code.
  int key;
  std::string wantText;
  int wantCursor;
  bool wantLeave;
};

// Lets a failed expectation that streams the case show its name, which is what identifies the row
// in a loop over the table.
std::ostream& operator<<(std::ostream& os, const StepCase& c) { return os << c.name; }

// Each row runs by itself on a fresh copy. Backspace at 3 in "ABCDEF" steps to 2, drops the C and
// adds a blank at the end: "ABDEF ". Ctrl-Right from 4 in "ONE TWO   " passes TWO to 7 and the
// blanks to 10, then is limited to the End position, 7. The rows with 67 pin an order: the numeric
// filter drops 'a' before flag 64 is looked at, so only '5' leaves. Flag 32 ends the edit on a
// cursor key only when the cursor did not move, and Home is exempt from it.
const StepCase kStepCases[] = {
    // Tab, Ctrl-C, Enter, Esc
    {"tab with 16384 leaves", "ABC       ", 1, 16384, false, 9, "ABC       ", 1, true},
    {"tab without 16384 is a character", "ABC       ", 1, 0, false, 9, "A\tC       ", 2, false},
    {"ctrl-c leaves", "ABC       ", 1, 0, false, 3, "ABC       ", 1, true},
    {"enter leaves", "ABC       ", 1, 0, false, 13, "ABC       ", 1, true},
    {"esc leaves", "ABC       ", 1, 0, false, 27, "ABC       ", 1, true},
    {"enter leaves under a filter", "ABC       ", 1, 3, false, 13, "ABC       ", 1, true},
    {"enter leaves with flag 64", "ABC       ", 1, 64, false, 13, "ABC       ", 1, true},
    // Backspace
    {"backspace at 3", "ABCDEF", 3, 0, false, 8, "ABDEF ", 2, false},
    {"backspace at 0", "ABCDEF", 0, 32, false, 8, "ABCDEF", 0, false},
    {"backspace at last", "ABCDEF", 5, 0, true, 8, "ABCDF ", 4, false},
    // Characters
    {"overwrite", "ABC       ", 0, 0, false, 'x', "xBC       ", 1, false},
    {"insert", "ABC       ", 0, 0, true, 'x', "xABC      ", 1, false},
    {"insert into full field loses last", "ABCDEFGHIJ", 0, 0, true, 'x', "xABCDEFGHI", 1, false},
    {"insert in the middle", "ABCDEFGHIJ", 4, 0, true, 'x', "ABCDxEFGHI", 5, false},
    {"insert at last position", "ABCDEFGHIJ", 9, 0, true, 'x', "ABCDEFGHIx", 9, false},
    {"last position stays", "ABCDEFGHIJ", 9, 0, false, 'x', "ABCDEFGHIx", 9, false},
    {"last position with 32 stores and leaves", "ABCDEFGHIJ", 9, 32, false, 'x', "ABCDEFGHIx", 9, true},
    {"not last with 32 moves on", "ABCDEFGHIJ", 8, 32, false, 'x', "ABCDEFGHxJ", 9, false},
    {"width 1 insert", "A", 0, 0, true, 'x', "x", 0, false},
    {"as typed", "   ", 0, 0, false, 'a', "a  ", 1, false},
    {"lower", "   ", 0, 1, false, 'A', "a  ", 1, false},
    {"lower leaves digits", "   ", 0, 1, false, '5', "5  ", 1, false},
    {"upper", "   ", 0, 2, false, 'z', "Z  ", 1, false},
    {"upper leaves upper", "   ", 0, 2, false, 'Q', "Q  ", 1, false},
    {"numeric ignores a", "   ", 0, 3, false, 'a', "   ", 0, false},
    {"numeric ignores a even with 32 at last", "   ", 2, 35, false, 'a', "   ", 2, false},
    {"numeric takes 5", "   ", 0, 3, false, '5', "5  ", 1, false},
    {"numeric takes 0", "   ", 0, 3, false, '0', "0  ", 1, false},
    {"numeric ignores dollar", "   ", 0, 3, false, '$', "   ", 0, false},
    {"numeric extra takes dollar", "   ", 0, 7, false, '$', "$  ", 1, false},
    {"numeric extra ignores blank", "   ", 0, 7, false, ' ', "   ", 0, false},
    {"numeric extra ignores a", "   ", 0, 7, false, 'a', "   ", 0, false},
    {"flag 4 alone has no effect", "   ", 0, 4, false, 'a', "a  ", 1, false},
    {"flag 64 leaves unentered", "ABC", 1, 64, false, 'x', "ABC", 1, true},
    {"flags 67 ignore a", "ABC", 1, 67, false, 'a', "ABC", 1, false},
    {"flags 67 leave on 5", "ABC", 1, 67, false, '5', "ABC", 1, true},
    {"224 is a character", "   ", 0, 0, false, 224, "\xE0  ", 1, false},
    {"character 1 is a character", "   ", 0, 0, false, 1, "\x01  ", 1, false},
    // Left, Right
    {"left", "ABCDEF", 3, 32, false, 331, "ABCDEF", 2, false},
    {"left at 0", "ABCDEF", 0, 0, false, 331, "ABCDEF", 0, false},
    {"left at 0 with 32", "ABCDEF", 0, 32, false, 331, "ABCDEF", 0, true},
    {"right", "ABCDEF", 3, 32, false, 333, "ABCDEF", 4, false},
    {"right at last", "ABCDEF", 5, 0, false, 333, "ABCDEF", 5, false},
    {"right at last with 32", "ABCDEF", 5, 32, false, 333, "ABCDEF", 5, true},
    // Delete
    {"delete at 3", "ABCDEF", 3, 0, false, 339, "ABCEF ", 3, false},
    {"delete at last with 32", "ABCDEF", 5, 32, false, 339, "ABCDE ", 5, false},
    // Home
    {"home", "ABCDEF", 4, 0, false, 327, "ABCDEF", 0, false},
    {"home at 0 never leaves", "ABCDEF", 0, 32, false, 327, "ABCDEF", 0, false},
    // End
    {"end after AB", "AB        ", 0, 0, false, 335, "AB        ", 2, false},
    {"end back to AB", "AB        ", 7, 32, false, 335, "AB        ", 2, false},
    {"end on full field", "ABCDEFGHIJ", 0, 0, false, 335, "ABCDEFGHIJ", 9, false},
    {"end on blanks", "          ", 5, 0, false, 335, "          ", 0, false},
    {"end not moving with 32", "AB        ", 2, 32, false, 335, "AB        ", 2, true},
    {"end on blanks at 0 with 32", "          ", 0, 32, false, 335, "          ", 0, true},
    // Ctrl-Right
    {"ctrl-right 0 to 4", "ONE TWO   ", 0, 0, false, 372, "ONE TWO   ", 4, false},
    {"ctrl-right 4 to 7", "ONE TWO   ", 4, 0, false, 372, "ONE TWO   ", 7, false},
    {"ctrl-right inside a word", "ONE TWO   ", 1, 0, false, 372, "ONE TWO   ", 4, false},
    {"ctrl-right at end", "ONE TWO   ", 7, 0, false, 372, "ONE TWO   ", 7, false},
    {"ctrl-right at end with 32", "ONE TWO   ", 7, 32, false, 372, "ONE TWO   ", 7, true},
    {"ctrl-right on full word", "ABCDEFGHIJ", 0, 0, false, 372, "ABCDEFGHIJ", 9, false},
    {"ctrl-right on blanks", "          ", 0, 32, false, 372, "          ", 0, true},
    // Ctrl-Left
    {"ctrl-left 7 to 4", "ONE TWO   ", 7, 0, false, 371, "ONE TWO   ", 4, false},
    {"ctrl-left 4 to 0", "ONE TWO   ", 4, 0, false, 371, "ONE TWO   ", 0, false},
    {"ctrl-left inside a word", "ONE TWO   ", 6, 0, false, 371, "ONE TWO   ", 4, false},
    {"ctrl-left from trailing blanks", "ONE TWO   ", 9, 0, false, 371, "ONE TWO   ", 4, false},
    {"ctrl-left at 0", "ONE TWO   ", 0, 0, false, 371, "ONE TWO   ", 0, false},
    {"ctrl-left at 0 with 32", "ONE TWO   ", 0, 32, false, 371, "ONE TWO   ", 0, true},
    {"ctrl-left over blanks only", "   ABC", 2, 0, false, 371, "   ABC", 2, false},
    {"ctrl-left over blanks only with 32", "   ABC", 3, 32, false, 371, "   ABC", 3, true},
    {"ctrl-left moving with 32", "   ABC", 5, 32, false, 371, "   ABC", 3, false},
    // Ctrl-End
    {"ctrl-end", "ABCDEF", 3, 0, false, 373, "ABC   ", 3, false},
    {"ctrl-end with 32", "ABCDEF", 3, 32, false, 373, "ABC   ", 3, true},
    {"ctrl-end at 0", "ABCDEF", 0, 0, false, 373, "      ", 0, false},
    // Other extended keys
    {"up ignored", "ABC", 1, 0, false, 328, "ABC", 1, false},
    {"up with 128", "ABC", 1, 128, false, 328, "ABC", 1, true},
    {"up with 32", "ABC", 1, 32, false, 328, "ABC", 1, true},
    {"insert key with 128", "ABC", 1, 128, false, 338, "ABC", 1, true},
    {"insert key ignored", "ABC", 1, 0, true, 338, "ABC", 1, false},
    {"f1 with 128", "ABC", 1, 128, false, 315, "ABC", 1, true},
    {"pgdn with 160", "ABC", 1, 160, false, 337, "ABC", 1, true},
    {"down with soft cursor only", "ABC", 1, kSoft, false, 336, "ABC", 1, false},
    {"down with 256 only", "ABC", 1, 256, false, 336, "ABC", 1, false},
    {"down with 16384 only", "ABC", 1, 16384, false, 336, "ABC", 1, false},
    {"down with 8 only", "ABC", 1, 8, false, 336, "ABC", 1, false},
};

TEST(EditStepTest, KeyTable) {
  for (const StepCase& c : kStepCases) {
    // EditStep changes text and cursor in place, so each row works on copies and the table stays
    // constant.
    std::string text = c.text;
    int cursor = c.cursor;
    const bool leave = EditStep(text, cursor, static_cast<int16_t>(c.flags), c.insert, static_cast<int16_t>(c.key));
    EXPECT_EQ(text, c.wantText) << c;
    EXPECT_EQ(cursor, c.wantCursor) << c;
    EXPECT_EQ(leave, c.wantLeave) << c;
  }
}

// Flags 7 switch on the numeric filter and its extra set: 10 digits plus the 8 characters . , % $
// + - * / make 18.
TEST(EditStepTest, NumericExtraTakesEighteenCharacters) {
  int taken = 0;
  for (int k = 1; k < 256; ++k) {
    // A new one-blank field for each key, so that any change comes from this key alone. Enter, Esc
    // and Ctrl-C end the edit and Backspace at 0 has nothing to remove, so they leave the blank as
    // it was.
    std::string text = " ";
    int cursor = 0;
    EditStep(text, cursor, 7, false, static_cast<int16_t>(k));
    if (text != " ") {
      ++taken;
      // Membership alone would miss a refused character and the count alone a wrong one; 18
      // different keys, each found in a set of 18, prove the exact set.
      EXPECT_NE(std::string("1234567890.,%$+-*/").find(static_cast<char>(k)), std::string::npos) << k;
    }
  }
  EXPECT_EQ(taken, 18);
}

// Feeds each resulting cursor into the next step, which the single-step table does not do. To the
// right it goes 0, 4, 7 and then stays at 7, just after TWO; back to the left it goes 4, 0 and
// stays at 0.
TEST(EditStepTest, CtrlWordWalks) {
  std::string text = "ONE TWO   ";
  int cursor = 0;
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) {
    EditStep(text, cursor, 0, false, kKeyCtrlRight);
    seen.push_back(cursor);
  }
  for (int i = 0; i < 3; ++i) {
    EditStep(text, cursor, 0, false, kKeyCtrlLeft);
    seen.push_back(cursor);
  }
  EXPECT_EQ(seen, (std::vector<int>{4, 7, 7, 4, 0, 0}));
}

// ---------------------------------------------------------------------------
// Key reads and key lists.

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallConsole(&con);
    // Position 1 stores a pending start of 0. EDITSTRT(0) would not do, since positions below 1
    // are ignored.
    EDITSTRT(1);  // clears anything a previous test left pending
  }
  // The console is a member of the fixture and is destroyed after TearDown, so it is taken out of
  // use here first.
  void TearDown() override { InstallConsole(nullptr); }
  MemoryConsole con;
};

TEST_F(KeyboardTest, PollAndWait) {
  con.Type({'a', 315});
  EXPECT_EQ(POLLKEY(), 'a');
  EXPECT_EQ(WAITKEY(), 315);
  // With the script used up, a poll reports 0 for no key, whereas a wait throws. That throw is
  // what stops a test whose editor asks for more keys than expected, instead of leaving it
  // hanging.
  EXPECT_EQ(POLLKEY(), 0);
  EXPECT_THROW(WAITKEY(), KeysExhausted);
}

// The flip sits in the read shared by POLLKEY and WAITKEY, and ANYKEY goes through WAITKEY. Three
// Insert keys through the three functions therefore give on, off, on, and each caller still
// receives 338.
TEST_F(KeyboardTest, InsertKeyFlipsTheToggle) {
  con.Type({338, 338, 338});
  EXPECT_EQ(WAITKEY(), 338);
  EXPECT_TRUE(con.insert);
  EXPECT_EQ(POLLKEY(), 338);
  EXPECT_FALSE(con.insert);
  int16_t k = 0;
  ANYKEY(k);
  EXPECT_EQ(k, 338);
  EXPECT_TRUE(con.insert);
}

TEST_F(KeyboardTest, AnyKeyTakesTheFirstKey) {
  con.Type({'z', 'y'});
  int16_t k = 0;
  ANYKEY(k);
  EXPECT_EQ(k, 'z');
  // Only one key was consumed; the 'y' is still queued.
  ASSERT_EQ(con.keys.size(), 1u);
}

// The key's size picks the list, and only its low byte is searched for. F1 is 315 = 256 + 59, so
// character 59 in the extended list matches it, while a plain 59 is looked up in the other list
// and fails. Likewise 328 gives 72 (0x48) and 336 gives 80 (0x50). The 224 rows check that a byte
// above 127 still matches as a char.
TEST(KeyInListTest, Cases) {
  struct Case {
    std::string plain, extended;
    int key, want;
  } cases[] = {
      {"LlQq", "", 113, 113},
      {"LlQq", "", 'L', 'L'},
      {"LlQq", "", 'x', 0},
      {"LlQq", std::string(1, 59), 315, 315},
      {"LlQq", "", 315, 0},
      {"", "", 'q', 0},
      {"LlQq", std::string(1, 59), 59, 0},  // a plain 59 (;) is not F1
      {";", "", 315, 0},
      {"\x3b\x44", "\x48\x50", 328, 328},
      {"", "\x48\x50", 336, 336},
      {"", "\xE0", 224, 0},
      {"\xE0", "", 224, 224},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KEYINLST(c.plain, c.extended, static_cast<int16_t>(c.key)), c.want)
        << "plain '" << c.plain << "' key " << c.key;
  }
}

// 'x' is in neither list and 316 meets an empty extended list, so both are swallowed and 'Q' is
// returned, leaving 'L' queued. The prompt's eight characters fill columns 10 to 17, which puts
// the cursor on 18.
TEST_F(KeyboardTest, OneKeyPromptWaitsForAListedKey) {
  SETCURS(5, 10);
  con.Type({'x', 316, 'Q', 'L'});
  EXPECT_EQ(KEY1PRPT("Choice? ", 15, "LlQq", ""), 'Q');
  EXPECT_EQ(con.RowText(5), std::string(9, ' ') + "Choice?");
  EXPECT_EQ(con.Attr(5, 10), 15);
  // Column 17 is the prompt's trailing blank. RowText does not show it, so its attribute proves
  // that it was written.
  EXPECT_EQ(con.Attr(5, 17), 15);
  EXPECT_EQ(con.Char(5, 18), ' ');  // the key is not shown
  EXPECT_EQ(con.Attr(5, 18), 7);
  EXPECT_EQ(con.cursorRow, 5);
  EXPECT_EQ(con.cursorCol, 18);
  EXPECT_EQ(con.keys.size(), 1u);
}

// 316 looks for character 60 and 315 for 59, so only the second is found. The two-character prompt
// from column 1 leaves the cursor on 3.
TEST_F(KeyboardTest, OneKeyPromptTakesExtendedKeys) {
  SETCURS(1, 1);
  con.Type({'a', 316, 315});
  EXPECT_EQ(KEY1PRPT("F1", 14, "", std::string(1, 59)), 315);
  EXPECT_EQ(con.cursorCol, 3);
}

// ---------------------------------------------------------------------------
// The editor on screen.

// Records, whenever the editor waits for a key, how the cursor and one row
// of the screen look.
class WatchingConsole : public MemoryConsole {
 public:
  struct Snapshot {
    bool visible;
    int row, col, shapeStart, shapeEnd;
    std::vector<int> attrs;  // attributes of the watched row, columns 1..20
    std::string text;
  };
  int ReadKey(bool wait) override {
    // Only waiting reads are recorded, so the number of shots equals the number of keys the editor
    // asked for. The shot comes before the base call, which may throw when the script is empty, so
    // that last state is kept as well.
    if (wait) {
      // The values are in the order of Snapshot's fields. The row is cut to 20 characters to cover
      // the same columns as the attributes added below.
      Snapshot s{cursorVisible, cursorRow, cursorCol, shapeStart, shapeEnd, {}, Row(watchRow).substr(0, 20)};
      for (int c = 1; c <= 20; ++c) s.attrs.push_back(Attr(watchRow, c));
      shots.push_back(s);
    }
    return MemoryConsole::ReadKey(wait);
  }
  bool AltHeld() override {
    // Each question uses up one of altTimes, which lets Alt end a set number of edits and then be
    // released. Once it reaches 0 the steady altHeld answers.
    if (altTimes > 0) {
      --altTimes;
      return true;
    }
    return altHeld;
  }
  int watchRow = 3;
  int altTimes = 0;
  std::vector<Snapshot> shots;
};

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallConsole(&con);
    EDITSTRT(1);
  }
  void TearDown() override { InstallConsole(nullptr); }
  // Columns of the watched row (1-based) whose attribute is attr.
  static std::vector<int> ColumnsIn(const WatchingConsole::Snapshot& s, int attr) {
    std::vector<int> cols;
    // Index 0 holds column 1, hence the + 1 on the result.
    for (size_t i = 0; i < s.attrs.size(); ++i)
      if (s.attrs[i] == attr) cols.push_back(static_cast<int>(i) + 1);
    return cols;
  }
  WatchingConsole con;
};

TEST_F(EditorTest, TypingAndEnter) {
  std::string text(10, ' ');
  int16_t exitKey = 0;
  con.Type("ABC");
  con.Key(13);
  EDITFLD(text, 3, 5, 30, 0, exitKey);
  EXPECT_EQ(text, "ABC       ");
  EXPECT_EQ(exitKey, 13);
  // The cursor stops at 3 after three characters, and EDITPOS counts from 1.
  EXPECT_EQ(EDITPOS(), 4);
  EXPECT_FALSE(con.cursorVisible);
  EXPECT_EQ(con.Row(3).substr(0, 14), "    ABC       ");
  for (int c = 5; c <= 14; ++c) EXPECT_EQ(con.Attr(3, c), 30) << c;
  // The field covers columns 5 to 14, so column 15 must keep the attribute it had.
  EXPECT_EQ(con.Attr(3, 15), 7);
}

// The editor reads the insert state before it waits, so the Insert key shows in the next shot. 'A'
// overwrites; then 'B' is inserted at 1, Left goes back to 1 and 'C' pushes B right, giving "ACB".
// The cursor columns are 5 plus the positions 0, 1, 1, 2, 1, 2.
TEST_F(EditorTest, HardwareCursorFollowsTheEditAndInsertShape) {
  std::string text(10, ' ');
  int16_t exitKey = 0;
  con.Type({'A', 338, 'B', 331, 'C', 13});
  EDITFLD(text, 3, 5, 112, 0, exitKey);
  EXPECT_EQ(text, "ACB       ");
  EXPECT_TRUE(con.insert);
  ASSERT_EQ(con.shots.size(), 6u);
  const int wantCol[] = {5, 6, 6, 7, 6, 7};
  const int wantShape[] = {6, 6, 3, 3, 3, 3};
  for (size_t i = 0; i < con.shots.size(); ++i) {
    const auto& s = con.shots[i];
    EXPECT_TRUE(s.visible) << i;
    EXPECT_EQ(s.row, 3) << i;
    EXPECT_EQ(s.col, wantCol[i]) << i;
    EXPECT_EQ(s.shapeStart, wantShape[i]) << i;
    EXPECT_EQ(s.shapeEnd, 7) << i;
    // 240 is the soft cursor's attribute in insert mode. The other one, 112, could not be told
    // from this field's own colour.
    EXPECT_TRUE(ColumnsIn(s, 240).empty()) << i;
  }
  EXPECT_FALSE(con.cursorVisible);
}

// The toggle belongs to the console, not to the edit. Insert from the first edit makes 'x' push
// ABC right in the second; in the third, Insert switches it off and 'y' overwrites the x.
TEST_F(EditorTest, InsertStatePersistsAcrossEdits) {
  std::string text = "ABC       ";
  int16_t exitKey = 0;
  con.Type({338, 13});
  EDITFLD(text, 3, 1, 7, 0, exitKey);
  ASSERT_TRUE(con.insert);
  con.Type({'x', 13});
  EDITFLD(text, 3, 1, 7, 0, exitKey);
  EXPECT_EQ(text, "xABC      ");
  EXPECT_EQ(con.shots.back().shapeStart, 3);
  con.Type({338, 'y', 13});
  EDITFLD(text, 3, 1, 7, 0, exitKey);
  EXPECT_EQ(text, "yABC      ");
  EXPECT_FALSE(con.insert);
}

// The field starts at column 2, and two Rights put the cursor on column 4. Insert changes that
// cell from 112 to 240, and 'x' goes in at position 2, pushing the F out of the full field and
// moving the cursor to column 5.
TEST_F(EditorTest, SoftCursorCell) {
  std::string text = "ABCDEF";
  int16_t exitKey = 0;
  con.Type({333, 333, 338, 'x', 13});
  EDITFLD(text, 3, 2, 30, kSoft, exitKey);
  ASSERT_EQ(con.shots.size(), 5u);
  struct Want {
    int col, attr;
  } want[] = {{2, 112}, {3, 112}, {4, 112}, {4, 240}, {5, 240}};
  for (size_t i = 0; i < con.shots.size(); ++i) {
    const auto& s = con.shots[i];
    EXPECT_FALSE(s.visible) << i;
    EXPECT_EQ(ColumnsIn(s, want[i].attr), std::vector<int>{want[i].col}) << i;
    // Five of the six cells keep the field's colour: each redraw of the field removes the previous
    // soft cursor before the new one is painted.
    EXPECT_EQ(ColumnsIn(s, 30).size(), 5u) << i;
  }
  EXPECT_EQ(con.shots[4].text.substr(1, 6), "ABxCDE");
  // After the edit the soft cursor is gone.
  for (int c = 2; c <= 7; ++c) EXPECT_EQ(con.Attr(3, c), 30) << c;
  EXPECT_EQ(text, "ABxCDE");
  EXPECT_FALSE(con.cursorVisible);
}

// Without an Enter the wait throws out of EDITFLD, which skips the final redraw. The screen then
// stays as a user would see it in the middle of an edit: A and B in columns 10 and 11 and the soft
// cursor on 12.
TEST_F(EditorTest, SoftCursorShowsWhenTheScriptStopsMidEdit) {
  MemoryConsole plain;
  InstallConsole(&plain);
  std::string text = "      ";
  int16_t exitKey = 0;
  plain.Type("AB");
  EXPECT_THROW(EDITFLD(text, 4, 10, 7, kSoft, exitKey), KeysExhausted);
  EXPECT_EQ(plain.RowText(4), std::string(9, ' ') + "AB");
  EXPECT_EQ(plain.Attr(4, 11), 7);
  EXPECT_EQ(plain.Attr(4, 12), 112);
  EXPECT_EQ(plain.Attr(4, 13), 7);
  EXPECT_FALSE(plain.cursorVisible);
}

// Flag 8 takes precedence over the soft cursor flag, so the cursor is visible and all six cells
// keep attribute 30.
TEST_F(EditorTest, TtyFlagUsesTheHardwareCursorEvenWithSoftCursor) {
  std::string text = "ABCDEF";
  int16_t exitKey = 0;
  con.Type({333, 13});
  EDITFLD(text, 3, 2, 30, static_cast<int16_t>(kEditSoftCursor | kEditTty), exitKey);
  ASSERT_EQ(con.shots.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(con.shots[i].visible) << i;
    EXPECT_EQ(con.shots[i].col, static_cast<int>(2 + i)) << i;
    EXPECT_EQ(ColumnsIn(con.shots[i], 30).size(), 6u) << i;
    EXPECT_EQ(con.shots[i].text.substr(1, 6), "ABCDEF") << i;
  }
}

// Alt is asked about after the field is drawn and before a key is read, so 'x' and Enter stay
// queued and the text is untouched. The second edit, without the flag, consumes both although Alt
// is still held.
TEST_F(EditorTest, AltLeavesWithoutReadingAKey) {
  std::string text = "ABC";
  int16_t exitKey = 0;
  con.altHeld = true;
  con.Type({'x', 13});
  EDITFLD(text, 3, 1, 7, 256, exitKey);
  EXPECT_EQ(exitKey, 256);
  EXPECT_EQ(con.keys.size(), 2u);
  EXPECT_EQ(text, "ABC");
  // Without flag 256 a held Alt is not looked at.
  EDITFLD(text, 3, 1, 7, 0, exitKey);
  EXPECT_EQ(exitKey, 13);
  EXPECT_EQ(text, "xBC");
}

// The filter converts only what is stored, never the exit key. With flag 64 the character ends the
// edit before it is stored; with flag 32 it is stored first, and the last position of the two-cell
// field then ends the edit without an Enter.
TEST_F(EditorTest, ExitKeyIsTheCodeAsRead) {
  std::string text = "   ";
  int16_t exitKey = 0;
  con.Type("a");
  EDITFLD(text, 3, 1, 7, 2 | 64, exitKey);
  EXPECT_EQ(exitKey, 'a');
  EXPECT_EQ(text, "   ");
  // Typed into the last position with flag 32: stored (upper-cased), and the
  // exit key is the lower-case code as read.
  text = "  ";
  con.Type("ab");
  EDITFLD(text, 3, 1, 7, 2 | 32, exitKey);
  EXPECT_EQ(exitKey, 'b');
  EXPECT_EQ(text, "AB");
}

TEST_F(EditorTest, StartPositionAndEndPosition) {
  std::string text = "ABCDEFGHIJ";
  int16_t exitKey = 0;
  EDITSTRT(5);
  EDITSTRT(0);   // ignored: 5 stays pending
  EDITSTRT(-3);  // ignored too
  con.Type({'x', 13});
  EDITFLD(text, 3, 1, 7, 0, exitKey);
  // Position 5 is index 4, the E. After the 'x' the cursor is on index 5, which EDITPOS reports as
  // 6.
  EXPECT_EQ(text, "ABCDxFGHIJ");
  EXPECT_EQ(EDITPOS(), 6);
  // The pending value was consumed: the next edit starts at 0.
  con.Type({'y', 13});
  EDITFLD(text, 3, 1, 7, 0, exitKey);
  EXPECT_EQ(text, "yBCDxFGHIJ");
  EXPECT_EQ(EDITPOS(), 2);
  // Past the field: limited to the last position.
  EDITSTRT(40);
  con.Type({13});
  EDITFLD(text, 3, 1, 7, 0, exitKey);
  // 40 becomes index 39 and is limited to 9, the last of ten cells, shown in column 10 as the
  // field starts in column 1.
  EXPECT_EQ(con.shots.back().col, 10);
  EXPECT_EQ(EDITPOS(), 10);
}

// A field of no width returns before any key is read, so 'x' stays queued. The exit key is Enter,
// which lets a caller that repeats until Enter or Esc stop.
TEST_F(EditorTest, EmptyTextEndsAtOnce) {
  std::string text;
  int16_t exitKey = 0;
  con.Type({'x'});
  EDITFLD(text, 3, 1, 7, 0, exitKey);
  EXPECT_EQ(exitKey, 13);
  EXPECT_EQ(con.keys.size(), 1u);
  EXPECT_FALSE(con.cursorVisible);
}

// ---------------------------------------------------------------------------
// PROMPT.

TEST_F(EditorTest, PromptLayoutAndTrim) {
  // Fills the screen with attribute 1, so that cells PROMPT leaves alone can be told from those it
  // writes.
  CLEARSCR(1);
  SETCURS(3, 4);
  std::string text = "OLD       ";
  con.Type({373, 'H', 'I', 13});  // Ctrl-End at 0 blanks the old value
  EXPECT_EQ(PROMPT("Name:", 15, text, 112, 0), 13);
  EXPECT_EQ(text, "HI");
  EXPECT_EQ(con.RowText(3), "   Name: HI");
  EXPECT_EQ(con.Attr(3, 4), 15);
  EXPECT_EQ(con.Attr(3, 8), 15);
  EXPECT_EQ(con.Attr(3, 9), 1);  // the gap is not written
  // The prompt takes columns 4 to 8 and one column is skipped, so the field runs from 4 + 5 + 1 =
  // 10 to 19.
  EXPECT_EQ(con.Attr(3, 10), 112);
  EXPECT_EQ(con.Attr(3, 19), 112);
  EXPECT_EQ(con.Attr(3, 20), 1);
  EXPECT_EQ(con.shots.front().col, 10);
}

// Ctrl-C ends the inner edit, but PROMPT starts it again at the same position. After "AB" the four
// Rights go 3, 4, 5, 5, so the Tab lands in the last cell. The final trim removes blanks only, so
// the Tab keeps the text at six characters.
TEST_F(EditorTest, PromptFlagsZeroEndsOnlyOnEnterOrEsc) {
  SETCURS(3, 1);
  std::string text(6, ' ');
  // Ctrl-C, Left at 0, Right at the end, Up, Tab (taken as a character).
  con.Type({3, 331, 'A', 'B', 3, 333, 333, 333, 333, 328, 9, 27});
  EXPECT_EQ(PROMPT("P", 15, text, 112, 0), 27);
  EXPECT_EQ(text, "AB   \t");
}

// Each early exit must resume at the position where it happened. In the edge case Left at 0 exits,
// A and B are stored, C fills the last cell and exits, D replaces C there and exits, Right exits,
// and Enter ends it with "ABD". With flag 64 a character exits unstored, so "OLD" survives.
TEST_F(EditorTest, PromptContinuesBelow128WhereTheCursorWas) {
  struct Case {
    const char* name;
    int flags;
    std::vector<int> keys;
    std::string want;
  } cases[] = {
      {"ctrl-c", 0, {'A', 3, 'B', 13}, "ABD"},
      {"edge exits", 32, {331, 'A', 'B', 'C', 'D', 333, 13}, "ABD"},
      {"character exits", 64, {'A', 'B', 13}, "OLD"},
      {"ctrl-end with 32", 32, {333, 373, 'X', 13}, "OX"},
      {"numeric character exits", 67, {'a', '5', 13}, "OLD"},
      {"soft cursor alone is negative", kSoft, {'A', 3, 328, 'B', 13}, "ABD"},
  };
  for (const Case& c : cases) {
    SETCURS(3, 1);
    std::string text = "OLD";
    con.shots.clear();
    con.keys.assign(c.keys.begin(), c.keys.end());
    EXPECT_EQ(PROMPT("", 15, text, 112, static_cast<int16_t>(c.flags)), 13) << c.name;
    EXPECT_EQ(text, c.want) << c.name;
    // An empty queue shows that PROMPT went on past each earlier exit as far as the Enter.
    EXPECT_TRUE(con.keys.empty()) << c.name;
  }
}

// The two flags together are negative as a signed number, so an Alt exit does not end PROMPT. Alt
// ends two edits, the third question finds it released, and X and Enter are read.
TEST_F(EditorTest, PromptContinuesOnAltBelow128) {
  SETCURS(3, 1);
  std::string text = "   ";
  con.altTimes = 2;
  con.Type({'X', 13});
  EXPECT_EQ(PROMPT("", 15, text, 112, static_cast<int16_t>(kEditSoftCursor | kEditAltExit)), 13);
  EXPECT_EQ(text, "X");
}

// Flags 16384 and 256 are also at least 128, so Tab and Alt end the prompt just as the exits of
// flag 128 do. Apart from the last row no script holds an Enter; a PROMPT that went round again
// would run out of keys and throw. The text is trimmed on these exits too, "OLD   " to "OLD".
TEST_F(EditorTest, PromptEndsOnEveryExitFrom128) {
  struct Case {
    const char* name;
    int flags;
    std::vector<int> keys;
    int altTimes;
    int wantKey;
    std::string wantText;
  } cases[] = {
      {"extended", 128, {'A', 328}, 0, 328, "ALD"},
      {"ctrl-c", 128, {'A', 3}, 0, 3, "ALD"},
      {"edge", 128 | 32, {331}, 0, 331, "OLD"},
      {"character", 128 | 64, {'z'}, 0, 'z', "OLD"},
      {"tab", 16384, {'A', 9}, 0, 9, "ALD"},
      {"alt", 256, {}, 1, 256, "OLD"},
      {"last position", 128 | 32, {'A', 'B', 'C', 'D', 'E', 'F'}, 0, 'F', "ABCDEF"},
      {"enter", 128, {13}, 0, 13, "OLD"},
  };
  for (const Case& c : cases) {
    SETCURS(3, 1);
    std::string text = "OLD   ";
    con.keys.assign(c.keys.begin(), c.keys.end());
    con.altTimes = c.altTimes;
    EXPECT_EQ(PROMPT("Q?", 15, text, 112, static_cast<int16_t>(c.flags)), c.wantKey) << c.name;
    EXPECT_EQ(text, c.wantText) << c.name;
    EXPECT_TRUE(con.keys.empty()) << c.name;
  }
}

TEST_F(EditorTest, WatchDropsOrChangesKeys) {
  SETCURS(3, 1);
  std::string text(5, ' ');
  std::vector<std::string> seen;
  // Drops every x, takes Ctrl-C as Esc; sees the text before each key.
  const KeyWatch watch = [&](const std::string& t, int cursor, bool insert, int16_t key) -> int16_t {
    // Records the state before the key is handled. The dropped 'x' therefore leaves two equal
    // entries, "A    |1", one for the x and one for the B after it.
    seen.push_back(t + "|" + std::to_string(cursor) + (insert ? "i" : ""));
    if (key == 'x') return 0;
    return key == kKeyCtrlC ? int16_t{kKeyEsc} : key;
  };
  con.Type({'A', 'x', 'B', 3, 'C'});
  EXPECT_EQ(PROMPT("", 15, text, 112, 0, watch), kKeyEsc);
  EXPECT_EQ(text, "AB");
  EXPECT_EQ(seen, (std::vector<std::string>{"     |0", "A    |1", "A    |1", "AB   |2"}));
  EXPECT_EQ(con.keys.size(), 1u) << "the key after the Ctrl-C is left";
  // Without a watch Ctrl-C goes on with the edit, as before.
  SETCURS(3, 1);
  // PROMPT trimmed the text to "AB", and the text's length is the field's width, so the five
  // blanks have to be put back.
  text = "     ";
  con.keys.clear();
  con.Type({'A', 3, 13});
  EXPECT_EQ(PROMPT("", 15, text, 112, 0, nullptr), 13);
  EXPECT_EQ(text, "A");
}

// Only the last cell decides whether something would be lost, so the blanks inside "A   E" do not
// count as room. In overwrite mode the cursor must also stand on that cell: index 4 of "ABCDE" is
// full, index 3 is not.
TEST(FieldFullTest, Cases) {
  struct Case {
    std::string text;
    int cursor;
    bool insert;
    bool full;
  } cases[] = {
      {"ABCD ", 4, false, false},  // the last position is free
      {"ABCD ", 2, true, false},
      {"ABCDE", 4, false, true},   // typing there would overwrite E
      {"ABCDE", 3, false, false},  // overwriting D leaves the length
      {"ABCDE", 0, true, true},    // E would be pushed out
      {"A   E", 1, true, true},
      {"", 0, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FieldFull(c.text, c.cursor, c.insert), c.full)
        << "'" << c.text << "' at " << c.cursor << (c.insert ? " insert" : "");
}

}  // namespace
}  // namespace melka
