/*
 * Turns 1-based rows and columns into cell numbers counted from 0 and writes runs of characters,
 * with one attribute each, to the console installed at the time of the call. Printing and clearing
 * meet in PutCells, which clips at the last cell and presents the result. Since cells are numbered
 * straight through the rows, a text too long for its row goes on in the next. ColourTable is the
 * only state kept here; it holds zeros until CLRINIT has run with the console in place.
 */
#include "toolkit/screen.h"

#include "toolkit/console.h"

namespace melka {

std::array<int16_t, 256> ColourTable{};

int ScreenRows() {
  const int r = CurrentConsole().Rows();
  return r <= 11 ? 25 : r;
}

int ScreenColumns() { return CurrentConsole().Columns(); }

std::string FitRow(const std::string& text, int16_t col) {
  if (!CurrentConsole().FixedWidth()) return text;
  // With 80 columns, column 71 leaves 80 - 70 = 10 cells and column 81 leaves none.
  const long room = static_cast<long>(ScreenColumns()) - (col - 1);
  if (room <= 0) return "";
  return static_cast<long>(text.size()) > room ? text.substr(0, static_cast<size_t>(room)) : text;
}

namespace {

// Writes at a 0-based cell index, clipped at the screen's last cell.
void PutCells(long first, std::string_view chars, int16_t attr) {
  const long cells = static_cast<long>(ScreenRows()) * ScreenColumns();
  if (first < 0 || first >= cells || chars.empty()) return;
  // On 25 rows of 80 there are 2000 cells: 8 characters from cell 1996 are cut to 4.
  if (first + static_cast<long>(chars.size()) > cells) chars = chars.substr(0, static_cast<size_t>(cells - first));
  Console& con = CurrentConsole();
  con.Put(static_cast<int>(first), chars, static_cast<uint8_t>(attr & 0xFF));
  con.Present();
}

long CellIndex(int row, int col) { return static_cast<long>(row - 1) * ScreenColumns() + (col - 1); }

}  // namespace

void PRINTAT(const std::string& text, int16_t row, int16_t col, int16_t attr) {
  if (text.empty()) return;
  PutCells(CellIndex(row, col), text, attr);
}

void PRINTCTR(const std::string& text, int16_t row, int16_t attr) {
  if (text.empty()) return;
  const int cols = ScreenColumns();
  const long len = static_cast<long>(text.size());
  // A text of 9 on 80 columns has 71 / 2 = 35 blanks before it and starts at column 36. A text
  // wider than the screen starts at column 1.
  const int col = len > cols ? 1 : static_cast<int>((cols - len) / 2) + 1;
  PutCells(CellIndex(row, col), text, attr);
}

void PRINTEOL(const std::string& text, int16_t row, int16_t col, int16_t attr) {
  PRINTAT(text, row, col, attr);
  const long cols = ScreenColumns();
  // Without this the loop below would never end on a console that reports no columns.
  if (cols <= 0) return;
  // The blanks reach the end of the row in which the text ends: 10 characters from column 75 give
  // 80 - 74 - 10 = -4, and one row more makes 76.
  long n = cols - (col - 1) - static_cast<long>(text.size());
  while (n < 0) n += cols;
  if (n > 0) PutCells(CellIndex(row, col) + static_cast<long>(text.size()), std::string(static_cast<size_t>(n), ' '), attr);
}

void CLEARSCR(int16_t attr) {
  const long cells = static_cast<long>(ScreenRows()) * ScreenColumns();
  PutCells(0, std::string(static_cast<size_t>(cells), ' '), attr);
}

void SETCURS(int16_t row, int16_t col) {
  CurrentConsole().SetCursor(row, col);
  CurrentConsole().Present();
}

void GETCURS(int16_t& row, int16_t& col) {
  int r = 1, c = 1;
  CurrentConsole().GetCursor(r, c);
  row = static_cast<int16_t>(r);
  col = static_cast<int16_t>(c);
}

int16_t MAKEATTR(int16_t foreground, int16_t background) {
  // Both colours are cut to 0-15 first: 14 on 1 gives 16 + 14 = 30, and so does 30 on 17.
  return static_cast<int16_t>((background & 15) * 16 + (foreground & 15));
}

void VIDEOTYP(int16_t& code) { code = CurrentConsole().Colour() ? 3 : 0; }

void FILLWORD(int16_t* array, int16_t start, int16_t count, int16_t value) {
  for (int i = 0; i < count; ++i) array[start + i] = value;
}

void CLRINIT() {
  int16_t code = 0;
  VIDEOTYP(code);
  if (code != 0) {
    for (int i = 0; i < 256; ++i) ColourTable[static_cast<size_t>(i)] = static_cast<int16_t>(i);
  } else {
    FILLWORD(ColourTable.data(), 0, 128, 7);
    FILLWORD(ColourTable.data(), 128, 128, MAKEATTR(0, 7));
  }
}

void KCLS(int16_t attr) {
  CLEARSCR(attr);
  SETCURS(1, 1);
}

void ShowCursor(bool visible) {
  CurrentConsole().ShowCursor(visible);
  CurrentConsole().Present();
}

void CursorShape(int startLine, int endLine) { CurrentConsole().CursorShape(startLine, endLine); }

void Bell() { CurrentConsole().Bell(); }

}  // namespace melka
