// Character and text searches on fixed-width texts, the integer value of a
// typed number, 16-bit list editing and the keyless block scramble. Texts are
// byte strings; letters are the ASCII letters only; positions are 1-based.
#pragma once

#include <cstdint>
#include <string>

namespace melka {

int16_t FIRSTASC(const std::string& text);  // code of the first character, -1 when empty
// First occurrence of search at or after start (1-based); 0 when none. An
// empty search text is found at max(start, 1) when that is at most the
// length + 1 (so at 1 in an empty source), else 0.
int16_t FINDSTR(const std::string& source, const std::string& search, int16_t start);
// Last occurrence ending at or before position start; 0 when none. An empty
// search text is found at start (clamped to the length); 0 when start < 1.
int16_t FINDLAST(const std::string& source, const std::string& search, int16_t start);
int16_t TRIMLEN(const std::string& text);  // length without trailing blanks (32)
void UPCASE(std::string& text);
int16_t INTVALUE(const std::string& text);

// In-place keyless transforms over a block of any length (up to 32000 bytes);
// UNSCRAMB(SCRAMBLE(x)) == x.
void SCRAMBLE(std::string& block);
void UNSCRAMB(std::string& block);
void SCRAMBLE(uint8_t* block, size_t length);
void UNSCRAMB(uint8_t* block, size_t length);

void ARRDEL(int16_t* array, int16_t index, int16_t last);
int16_t ARRFIND(const int16_t* array, int16_t count, int16_t value);

// The text without its trailing blanks.
std::string Trimmed(const std::string& text);

// A text as it may be shown on a terminal: every byte that is not printable
// ASCII (a control character, DEL, any byte from 128 on, so also each byte
// of a UTF-8 character) becomes "?", so that a name given by a remote can
// neither move the cursor nor start a terminal's escape sequence.
std::string PrintableText(std::string text);

}  // namespace melka
