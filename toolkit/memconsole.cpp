/*
 * Keeps the screen as two parallel arrays, characters and attributes, which Put fills by 0-based
 * cell index and the row and cell helpers read by 1-based position. Keys queued by Type are handed
 * out in order by ReadKey, which throws once the script has run dry.
 */
#include "toolkit/memconsole.h"

namespace melka {

MemoryConsole::MemoryConsole(int rows, int columns, bool colour)
    : rows_(rows), columns_(columns), reportedRows_(rows), colour_(colour),
      chars_(static_cast<size_t>(rows * columns), ' '),
      attrs_(static_cast<size_t>(rows * columns), 7) {}

// Text running past a row's end goes on in the next row. Cells outside the grid are dropped: at
// -2, "abcd" leaves "cd" in cells 0 and 1.
void MemoryConsole::Put(int first, std::string_view chars, uint8_t attr) {
  const int cells = rows_ * columns_;
  for (size_t i = 0; i < chars.size(); ++i) {
    const long idx = static_cast<long>(first) + static_cast<long>(i);
    if (idx < 0) continue;
    if (idx >= cells) break;
    chars_[static_cast<size_t>(idx)] = chars[i];
    attrs_[static_cast<size_t>(idx)] = attr;
  }
}

void MemoryConsole::SetCursor(int row, int col) {
  cursorRow = row;
  cursorCol = col;
}

void MemoryConsole::GetCursor(int& row, int& col) const {
  row = cursorRow;
  col = cursorCol;
}

void MemoryConsole::CursorShape(int startLine, int endLine) {
  shapeStart = startLine;
  shapeEnd = endLine;
}

int MemoryConsole::ReadKey(bool wait) {
  if (!keys.empty()) {
    idlePolls_ = 0;
    const int k = keys.front();
    keys.pop_front();
    return k;
  }
  // With a limit of 2, two idle polls in a row return 0 and the third throws; a waiting read
  // throws at once.
  if (wait || ++idlePolls_ > idlePollLimit) throw KeysExhausted{};
  return 0;
}

void MemoryConsole::Type(std::initializer_list<int> list) {
  for (int k : list) keys.push_back(k);
}

void MemoryConsole::Type(const std::string& text) {
  // Unsigned, so that bytes above 127 do not become negative key codes.
  for (unsigned char c : text) keys.push_back(c);
}

std::string MemoryConsole::Row(int r) const {
  if (r < 1 || r > rows_) return std::string();
  return std::string(chars_.begin() + (r - 1) * columns_, chars_.begin() + r * columns_);
}

std::string MemoryConsole::RowText(int r) const {
  std::string s = Row(r);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

uint8_t MemoryConsole::Attr(int r, int c) const {
  if (r < 1 || r > rows_ || c < 1 || c > columns_) return 0;
  return attrs_[static_cast<size_t>((r - 1) * columns_ + (c - 1))];
}

char MemoryConsole::Char(int r, int c) const {
  if (r < 1 || r > rows_ || c < 1 || c > columns_) return 0;
  return chars_[static_cast<size_t>((r - 1) * columns_ + (c - 1))];
}

}  // namespace melka
