#include "toolkit/console.h"

namespace melka {

namespace {

// Stands in until a program or test installs its console: 80 x 25 cells that
// keep nothing, and no keys.
class NullConsole : public Console {
 public:
  int Rows() const override { return 25; }
  int Columns() const override { return 80; }
  bool Colour() const override { return true; }
  void Put(int, std::string_view, uint8_t) override {}
  void SetCursor(int row, int col) override { row_ = row; col_ = col; }
  void GetCursor(int& row, int& col) const override { row = row_; col = col_; }
  void ShowCursor(bool) override {}
  void CursorShape(int, int) override {}
  void Bell() override {}
  int ReadKey(bool) override { throw KeysExhausted{}; }

 private:
  int row_ = 1, col_ = 1;
};

NullConsole nullConsole;
Console* installed = &nullConsole;

}  // namespace

void InstallConsole(Console* console) { installed = console ? console : &nullConsole; }

Console& CurrentConsole() { return *installed; }

}  // namespace melka
