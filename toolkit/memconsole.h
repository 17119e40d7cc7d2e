// The in-memory console for tests: a cell grid of character and attribute,
// the cursor with its visibility and shape, a bell counter, a scripted queue
// of key codes and the Insert state. Row and column helpers make screen
// assertions one line each.
#pragma once

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "toolkit/console.h"

namespace melka {

class MemoryConsole : public Console {
 public:
  explicit MemoryConsole(int rows = 25, int columns = 80, bool colour = true);

  int Rows() const override { return reportedRows_; }
  int Columns() const override { return columns_; }
  bool Colour() const override { return colour_; }
  void Put(int first, std::string_view chars, uint8_t attr) override;
  void SetCursor(int row, int col) override;
  void GetCursor(int& row, int& col) const override;
  void ShowCursor(bool visible) override { cursorVisible = visible; }
  void CursorShape(int startLine, int endLine) override;
  void Bell() override { ++bells; }
  int ReadKey(bool wait) override;
  bool AltHeld() override { return altHeld; }

  // Queues keys to be read in order.
  void Type(std::initializer_list<int> keys);
  void Type(const std::string& text);  // each byte as its character code
  void Key(int code) { keys.push_back(code); }

  // Row r (1-based) as text, all columns; trailing blanks kept.
  std::string Row(int r) const;
  // Row r without trailing blanks.
  std::string RowText(int r) const;
  uint8_t Attr(int r, int c) const;
  char Char(int r, int c) const;
  // Makes the display report a number of rows other than its grid's.
  void ReportRows(int rows) { reportedRows_ = rows; }

  std::deque<int> keys;
  int bells = 0;
  bool cursorVisible = true;
  int cursorRow = 1, cursorCol = 1;
  int shapeStart = 6, shapeEnd = 7;
  bool altHeld = false;
  // How many polls without a waiting key are answered 0 before the script
  // counts as exhausted (a program polling in a loop would otherwise spin).
  int idlePollLimit = 100000;

 private:
  int rows_, columns_, reportedRows_;
  bool colour_;
  std::vector<char> chars_;
  std::vector<uint8_t> attrs_;
  int idlePolls_ = 0;
};

}  // namespace melka
