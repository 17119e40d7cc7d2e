/*
 * Checks the text searches, number reading, list editing and block scramble against literal
 * tables, so a changed edge case shows up as one named row. The tables fix conventions that
 * callers meet as plain numbers: text positions count from 1 with 0 for no match, while list
 * indexes count from 0 with -1 for none. The scramble is checked both as a round trip over
 * generated blocks and against bytes worked out by hand, since a round trip alone would accept a
 * different permutation.
 */
#include "toolkit/strings.h"

#include <gtest/gtest.h>

#include <vector>

#include "tools/testsupport/content.h"

namespace melka {
namespace {

TEST(FirstAsc, EmptyAndZeroCharacter) {
  EXPECT_EQ(FIRSTASC(""), -1);
  // The NUL is built by count because a literal starting with it would convert to an empty string
  // and give -1.
  EXPECT_EQ(FIRSTASC(std::string(1, '\0') + "A"), 0);
  EXPECT_EQ(FIRSTASC("A"), 65);
  // Where char is signed, this byte would come out as -23 without the cast through uint8_t.
  EXPECT_EQ(FIRSTASC("\xE9"), 0xE9);
}

struct SearchCase {
  const char* source;
  const char* search;
  int16_t start;
  int16_t expected;
};

// From start 3 in ABCABC, positions 3 and 4 fail and 5 matches; from 6 the two letters no longer
// fit, so the loop never runs.
TEST(FindStr, Table) {
  const SearchCase cases[] = {
      {"ABCABC", "BC", 1, 2}, {"ABCABC", "BC", 3, 5}, {"ABCABC", "BC", 7, 0}, {"ABC", "CD", 1, 0},
      {"ABCABC", "BC", 0, 2}, {"ABCABC", "BC", -4, 2}, {"ABCABC", "bc", 1, 0}, {"ABCABC", "ABC", 4, 4},
      {"ABCABC", "BC", 6, 0}, {"", "A", 1, 0},        {"AB", "ABC", 1, 0},
      // An empty search text: found at max(start, 1) up to length + 1.
      {"ABC", "", 1, 1}, {"ABC", "", 0, 1}, {"ABC", "", 3, 3}, {"ABC", "", 4, 4}, {"ABC", "", 5, 0}, {"", "", 1, 1},
      {"", "", 2, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FINDSTR(c.source, c.search, c.start), c.expected)
        << "FINDSTR(" << c.source << ", " << c.search << ", " << c.start << ")";
  }
}

// Here start limits where a match ends, not where it begins: BC at 5 ends at 6, so start 5 falls
// back to the one at 2.
TEST(FindLast, Table) {
  const SearchCase cases[] = {
      {"C:\\DIR\\FILE.TXT", "\\", 15, 7}, {"C:\\DIR\\FILE.TXT", "\\", 6, 3}, {"FILE.TXT", "\\", 8, 0},
      {"C:\\DIR\\FILE.TXT", "\\", 99, 7}, {"C:\\DIR\\FILE.TXT", "\\", 0, 0},  {"C:\\DIR\\FILE.TXT", "\\", 2, 0},
      {"ABCABC", "BC", 5, 2},             {"ABCABC", "BC", 6, 5},            {"ABCABC", "BC", 2, 0},
      {"ABCABC", "BC", 3, 2},             {"", "A", 5, 0},
      {"ABC", "", 2, 2},                  {"ABC", "", 9, 3},                 {"ABC", "", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FINDLAST(c.source, c.search, c.start), c.expected)
        << "FINDLAST(" << c.source << ", " << c.search << ", " << c.start << ")";
  }
}

TEST(TrimLen, TrailingBlanksOnly) {
  EXPECT_EQ(TRIMLEN("ABC   "), 3);
  EXPECT_EQ(TRIMLEN("   "), 0);
  EXPECT_EQ(TRIMLEN(""), 0);
  EXPECT_EQ(TRIMLEN("  A B"), 5);
  EXPECT_EQ(TRIMLEN("AB\t"), 3);  // only code 32 counts
  EXPECT_EQ(Trimmed("NAME.TXT    "), "NAME.TXT");
  EXPECT_EQ(Trimmed("  "), "");
}

TEST(Upcase, AsciiLettersOnly) {
  // The brace and the backquote are the ASCII neighbours of z and a, so a range one too wide would
  // alter them.
  std::string text = "abc xyz-09\xE9{}`";
  UPCASE(text);
  EXPECT_EQ(text, "ABC XYZ-09\xE9{}`");
}

// 70000 wraps to 4464 without any step reaching 32768, so -70000 is still negated to -4464; -40000
// does reach it and keeps the bit pattern -25536.
TEST(IntValue, Table) {
  const struct {
    const char* text;
    int16_t expected;
  } cases[] = {
      {"12", 12},       {"x-5", -5},      {"a-b7", 7},        {"1,234", 1234},     {"- 5", 5},
      {"70000", 4464},  {"40000", -25536}, {"-40000", -25536}, {"", 0},            {"abc", 0},
      {"-", 0},         {"+7", 7},        {"32767", 32767},   {"-32767", -32767}, {"32768", -32768},
      {"-32768", -32768}, {"65535", -1},  {"12ab34", 12},     {"  42  ", 42},     {"--3", -3},
      {"0", 0},         {"-0", 0},        {",5", 5},          {"5,", 5},          {"-70000", -4464},
  };
  for (const auto& c : cases) EXPECT_EQ(INTVALUE(c.text), c.expected) << "INTVALUE(\"" << c.text << "\")";
}

// Both bounds are inclusive: index 2 with last 2 only zeroes that slot, and a last below index
// changes nothing.
TEST(ArrDel, Table) {
  const struct {
    int16_t index, last;
    std::vector<int16_t> expected;
  } cases[] = {
      {1, 3, {10, 30, 40, 0}},
      {0, 3, {20, 30, 40, 0}},
      {3, 3, {10, 20, 30, 0}},
      {2, 2, {10, 20, 0, 40}},
      {2, 1, {10, 20, 30, 40}},
      {0, 1, {20, 0, 30, 40}},
  };
  for (const auto& c : cases) {
    std::vector<int16_t> a = {10, 20, 30, 40};
    ARRDEL(a.data(), c.index, c.last);
    EXPECT_EQ(a, c.expected) << "index " << c.index << " last " << c.last;
  }
}

TEST(ArrFind, Table) {
  const int16_t a[] = {10, 20, 30, 20};
  EXPECT_EQ(ARRFIND(a, 3, 30), 2);
  // The 30 sits at index 2, just outside a count of 2.
  EXPECT_EQ(ARRFIND(a, 2, 30), -1);
  EXPECT_EQ(ARRFIND(a, 4, 20), 1);
  EXPECT_EQ(ARRFIND(a, 0, 10), -1);
  EXPECT_EQ(ARRFIND(a, -1, 10), -1);
}

TEST(Scramble, UnscrambleUndoesItAtEveryLength) {
  for (size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 255u, 31999u, 32000u}) {
    const std::string original = Pattern(length);
    std::string block = original;
    SCRAMBLE(block);
    // An empty block has nothing to change. For one byte the result depends on the content: 0xF0
    // swaps to 0x0F and complements back to 0xF0.
    if (length > 0) {
      EXPECT_NE(block, original) << "length " << length;
    }
    EXPECT_EQ(block.size(), length);
    UNSCRAMB(block);
    EXPECT_EQ(block, original) << "length " << length;
  }
}

// Twice exchanges the bytes of every pair (and leaves an odd last byte as it
// was), so a one-byte block does come back.
TEST(Scramble, TwiceDoesNotGiveTheBlockBack) {
  for (size_t length : {2u, 3u, 32000u}) {
    const std::string original = Pattern(length);
    std::string block = original;
    SCRAMBLE(block);
    SCRAMBLE(block);
    EXPECT_NE(block, original) << "length " << length;
    for (size_t i = 0; i + 1 < length; i += 2) {
      // ASSERT leaves the test at the first wrong pair instead of reporting thousands.
      ASSERT_EQ(block[i], original[i + 1]) << "length " << length << " byte " << i;
      ASSERT_EQ(block[i + 1], original[i]) << "length " << length << " byte " << i;
    }
  }
  std::string one = "A";
  // 0x41 becomes 0xEB, then 0x41 again.
  SCRAMBLE(one);
  SCRAMBLE(one);
  EXPECT_EQ(one, "A");
}

TEST(Scramble, FixedPermutations) {
  // Pair 0x12 0x34 is the word 0x3412; rotated left by 4: 0x4123 -> bytes
  // 0x23 0x41, complemented 0xDC 0xBE. Odd byte 0x56: nibbles swapped 0x65,
  // complemented 0x9A.
  uint8_t block[] = {0x12, 0x34, 0x56};
  SCRAMBLE(block, 3);
  EXPECT_EQ(block[0], 0xDC);
  EXPECT_EQ(block[1], 0xBE);
  EXPECT_EQ(block[2], 0x9A);
  // Backwards, 0xDC 0xBE is the word 0xBEDC, rotated to 0xEDCB; its bytes 0xCB 0xED complement to
  // 0x34 0x12, and the final exchange restores the order.
  UNSCRAMB(block, 3);
  EXPECT_EQ(block[0], 0x12);
  EXPECT_EQ(block[1], 0x34);
  EXPECT_EQ(block[2], 0x56);
}

TEST(Scramble, PointerAndStringFormsAgree) {
  // The odd length takes both forms through the pair loop and the last-byte step.
  std::string text = Pattern(101);
  std::string viaPointer = text;
  SCRAMBLE(text);
  SCRAMBLE(reinterpret_cast<uint8_t*>(viaPointer.data()), viaPointer.size());
  EXPECT_EQ(text, viaPointer);
}

TEST(PrintableText, EveryByteOutsidePrintableAsciiIsAQuestionMark) {
  // The fields are std::string so that the row with a NUL, built with its length, is not cut short
  // there.
  const struct {
    std::string in, out;
  } cases[] = {
      {"NOTES.TXT", "NOTES.TXT"},
      {"caf\xc3\xa9.txt", "caf??.txt"},          // UTF-8: one per byte
      {"A\x1b[2JB", "A?[2JB"},                     // an escape sequence loses its ESC
      {"A\x9b" "31mB", "A?31mB"},                   // the 8-bit CSI
      {std::string("N\0\t\r\n\x7f", 6), "N?????"},
      {" ~", " ~"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PrintableText(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace melka
