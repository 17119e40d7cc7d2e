#include "toolkit/strings.h"

#include <algorithm>
#include <utility>

namespace melka {

int16_t FIRSTASC(const std::string& text) {
  if (text.empty()) return -1;
  return static_cast<uint8_t>(text[0]);
}

// An empty search text is found at max(start, 1) as long as that is at most
// length + 1, so an empty name search matches every name, an empty one too.
int16_t FINDSTR(const std::string& source, const std::string& search, int16_t start) {
  const size_t from = start < 1 ? 1 : static_cast<size_t>(start);
  if (search.empty()) return from <= source.size() + 1 ? static_cast<int16_t>(from) : 0;
  if (source.size() < search.size()) return 0;
  for (size_t p = from; p + search.size() - 1 <= source.size(); ++p) {
    if (source.compare(p - 1, search.size(), search) == 0) return static_cast<int16_t>(p);
  }
  return 0;
}

// An empty search text is found at the (clamped) start, 0 when that is
// below 1.
int16_t FINDLAST(const std::string& source, const std::string& search, int16_t start) {
  if (start < 1) return 0;
  const size_t end = std::min(static_cast<size_t>(start), source.size());
  if (search.empty()) return static_cast<int16_t>(end);
  if (end < search.size()) return 0;
  for (size_t p = end - search.size() + 1; p >= 1; --p) {
    if (source.compare(p - 1, search.size(), search) == 0) return static_cast<int16_t>(p);
  }
  return 0;
}

int16_t TRIMLEN(const std::string& text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return static_cast<int16_t>(n);
}

void UPCASE(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// The first number in the text, read in 16-bit arithmetic. A sign counts
// only when a digit follows it directly; commas inside the number are
// skipped. Of the two overflow marks of the reading (value * 10 beyond 16
// bits unsigned; value 32768 or more after a digit) only the second decides
// the result: a negative number that never reached 32768 is negated, any
// other number is its 16-bit pattern, so 40000 and -40000 both give -25536.
int16_t INTVALUE(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && !IsDigit(text[i]) && !((text[i] == '+' || text[i] == '-') && i + 1 < n && IsDigit(text[i + 1]))) ++i;
  if (i >= n) return 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }
  uint16_t value = 0;
  bool reached32768 = false;
  for (; i < n; ++i) {
    if (text[i] == ',') continue;
    if (!IsDigit(text[i])) break;
    value = static_cast<uint16_t>(value * 10 + (text[i] - '0'));
    if (value >= 32768) reached32768 = true;
  }
  if (negative && !reached32768) return static_cast<int16_t>(-static_cast<int32_t>(value));
  return static_cast<int16_t>(value);
}

// The two fixed permutations of the scramble:
// - a pair of bytes, read as a little-endian 16-bit word, is rotated left by
//   4 bits; done twice that is a rotation by 8, which exchanges the bytes;
// - an odd last byte is rotated by 4 bits (its nibbles swapped); done twice
//   that gives the byte back.
// Both commute with the complement, so UNSCRAMB (the same permutations, the
// complement, then each pair's bytes exchanged) undoes SCRAMBLE.
namespace {

void PermutePairs(uint8_t* block, size_t length) {
  for (size_t i = 0; i + 1 < length; i += 2) {
    const uint16_t word = static_cast<uint16_t>(block[i] | (block[i + 1] << 8));
    const uint16_t rotated = static_cast<uint16_t>((word << 4) | (word >> 12));
    block[i] = static_cast<uint8_t>(rotated & 0xFF);
    block[i + 1] = static_cast<uint8_t>(rotated >> 8);
  }
  if (length % 2 == 1) {
    uint8_t& last = block[length - 1];
    last = static_cast<uint8_t>((last << 4) | (last >> 4));
  }
}

void Complement(uint8_t* block, size_t length) {
  for (size_t i = 0; i < length; ++i) block[i] = static_cast<uint8_t>(~block[i]);
}

uint8_t* Bytes(std::string& block) { return reinterpret_cast<uint8_t*>(block.data()); }

}  // namespace

void SCRAMBLE(uint8_t* block, size_t length) {
  PermutePairs(block, length);
  Complement(block, length);
}

void UNSCRAMB(uint8_t* block, size_t length) {
  PermutePairs(block, length);
  Complement(block, length);
  for (size_t i = 0; i + 1 < length; i += 2) std::swap(block[i], block[i + 1]);
}

void SCRAMBLE(std::string& block) { SCRAMBLE(Bytes(block), block.size()); }
void UNSCRAMB(std::string& block) { UNSCRAMB(Bytes(block), block.size()); }

void ARRDEL(int16_t* array, int16_t index, int16_t last) {
  if (last < index) return;
  for (int i = index; i < last; ++i) array[i] = array[i + 1];
  array[last] = 0;
}

int16_t ARRFIND(const int16_t* array, int16_t count, int16_t value) {
  for (int16_t i = 0; i < count; ++i) {
    if (array[i] == value) return i;
  }
  return -1;
}

std::string Trimmed(const std::string& text) { return text.substr(0, static_cast<size_t>(TRIMLEN(text))); }

std::string PrintableText(std::string text) {
  for (char& c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 32 || b >= 127) c = '?';
  }
  return text;
}

}  // namespace melka
