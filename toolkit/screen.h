// Text screen output and the colour table: printing texts into cells with one
// attribute per call (never moving the cursor), clearing, the cursor, and the
// ColourTable that screens index their attributes by. All operations work on
// the installed console (toolkit/console.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace melka {

// 256 attributes filled once by CLRINIT: the identity on a colour display,
// 7 for 0-127 and 112 for 128-255 on a monochrome one.
extern std::array<int16_t, 256> ColourTable;

void PRINTAT(const std::string& text, int16_t row, int16_t col, int16_t attr);
void PRINTCTR(const std::string& text, int16_t row, int16_t attr);
void PRINTEOL(const std::string& text, int16_t row, int16_t col, int16_t attr);
void CLEARSCR(int16_t attr);
void SETCURS(int16_t row, int16_t col);
void GETCURS(int16_t& row, int16_t& col);
int16_t MAKEATTR(int16_t foreground, int16_t background);
void VIDEOTYP(int16_t& code);
void FILLWORD(int16_t* array, int16_t start, int16_t count, int16_t value);
void CLRINIT();
void KCLS(int16_t attr);

// The screen's size as the operations use it: the display's columns, and its
// rows or 25 when it reports 11 or fewer.
int ScreenRows();
int ScreenColumns();

// The part of text that fits its row from column col on, so that it does not
// run on into the next row; all of it on a console of plain lines, which
// writes every text in full.
std::string FitRow(const std::string& text, int16_t col);

// Cursor visibility and shape (scan lines of an 8-line cell), and the bell.
void ShowCursor(bool visible);
void CursorShape(int startLine, int endLine);
void Bell();

}  // namespace melka
