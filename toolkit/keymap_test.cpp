/*
 * Checks the key mapping from tables of literal codes, so a changed toolkit constant fails here
 * too. One table feeds MapCursesKey characters, named curses keys and keys above the private base.
 * The sequence tests walk the list from ExtraKeySequences, one looking up known sequences and
 * passing their codes through MapCursesKey, the other checking the list itself.
 */
#include "toolkit/keymap.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace melka {
namespace {

struct Case {
  int key;
  const char* name;  // keyname() of the key, for keys above 255
  // 0 where the toolkit has no such key, as for KEY_F(13).
  int code;
};

// The key values above 255 stand for whatever ncurses assigns; the mapping
// goes by name for them.
constexpr Case kCases[] = {
    {'a', "", 'a'},
    {'Z', "", 'Z'},
    {' ', "", ' '},
    {1, "", 1},
    {3, "", 3},        // Ctrl-C as a key
    {9, "", 9},        // Tab
    {27, "", 27},      // Esc
    {13, "", 13},      // Enter as carriage return
    {10, "", 13},      // Enter as line feed
    {8, "", 8},        // Backspace as Ctrl-H
    {127, "", 8},      // Backspace as DEL
    {224, "", 224},
    {255, "", 255},
    {0, "", 0},
    {-1, "", 0},       // ERR: no key
    {263, "KEY_BACKSPACE", 8},
    {343, "KEY_ENTER", 13},
    {262, "KEY_HOME", 327},
    {362, "KEY_FIND", 327},
    {259, "KEY_UP", 328},
    {339, "KEY_PPAGE", 329},
    {260, "KEY_LEFT", 331},
    {261, "KEY_RIGHT", 333},
    {360, "KEY_END", 335},
    {385, "KEY_SELECT", 335},
    {258, "KEY_DOWN", 336},
    {338, "KEY_NPAGE", 337},
    {331, "KEY_IC", 338},
    {330, "KEY_DC", 339},
    {348, "KEY_A1", 327},
    {350, "KEY_C1", 335},
    {265, "KEY_F(1)", 315},
    {266, "KEY_F(2)", 316},
    {269, "KEY_F(5)", 319},
    {274, "KEY_F(10)", 324},
    {275, "KEY_F(11)", 389},
    {276, "KEY_F(12)", 390},
    {560, "kLFT5", 371},
    {575, "kRIT5", 372},
    {530, "kEND5", 373},
    {561, "kLFT3", 0},  // Alt-Left: no key of the toolkit
    {410, "KEY_RESIZE", 0},
    {409, "KEY_MOUSE", 0},
    {277, "KEY_F(13)", 0},
    {600, "", 0},
    {kPrivateKeyBase + 331, "", 331},
    {kPrivateKeyBase + 373, "", 373},
    {kPrivateKeyBase + 315, "", 315},
};

TEST(MapCursesKey, MapsTable) {
  for (const Case& c : kCases) {
    EXPECT_EQ(MapCursesKey(c.key, c.name), c.code) << "key " << c.key << " name " << c.name;
  }
}

// 'x' is below 256, so it is returned before the name table is searched; the name alone would give
// 331.
TEST(MapCursesKey, CharacterCodesIgnoreTheName) {
  EXPECT_EQ(MapCursesKey('x', "KEY_LEFT"), 'x');
}

struct SequenceCase {
  std::string bytes;
  int code;
};

TEST(ExtraKeySequences, BindTheCommonTerminalsSequences) {
  const SequenceCase cases[] = {
      {"\033[1;5D", 371}, {"\033[1;5C", 372}, {"\033[1;5F", 373}, {"\033[5D", 371},
      {"\033[5C", 372},   {"\033Od", 371},    {"\033Oc", 372},    {"\033[1~", 327},
      {"\033[4~", 335},   {"\033[7~", 327},   {"\033[8~", 335},   {"\033[H", 327},
      {"\033[F", 335},    {"\033OH", 327},    {"\033OF", 335},    {"\033[2~", 338},
      {"\033[3~", 339},   {"\033[11~", 315},  {"\033[15~", 319},  {"\033[17~", 320},
      {"\033[21~", 324},  {"\033OP", 315},    {"\033OS", 318},    {"\033[[A", 315},
      {"\033[[E", 319},   {"\033[A", 328},    {"\033OD", 331},    {"\033[6~", 337},
  };
  for (const SequenceCase& c : cases) {
    // Stays 0 when the sequence is not in the list; no case expects 0, so the check then fails.
    int found = 0;
    for (const KeySequence& s : ExtraKeySequences()) {
      // The std::string makes this a comparison of bytes, not of pointers. The code makes a round
      // trip: 371 goes in as 0x6000 + 371 and comes back as 371.
      if (c.bytes == s.bytes) found = MapCursesKey(kPrivateKeyBase + s.code, "");
    }
    EXPECT_EQ(found, c.code) << "sequence ESC" << c.bytes.substr(1);
  }
}

TEST(ExtraKeySequences, EachSequenceOnceAndAKnownCode) {
  std::set<std::string> seen;
  for (const KeySequence& s : ExtraKeySequences()) {
    // A sequence listed twice could carry two different codes, so insert must find each one new.
    EXPECT_TRUE(seen.insert(s.bytes).second) << "twice: ESC" << (s.bytes + 1);
    EXPECT_EQ(s.bytes[0], '\033') << s.bytes + 1;
    EXPECT_GE(s.code, 256) << s.bytes + 1;
    // MapCursesKey takes the base off only for offsets below 512; a larger code would not come
    // back.
    EXPECT_LT(s.code, 512) << s.bytes + 1;
  }
}

}  // namespace
}  // namespace melka
