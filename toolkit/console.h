// The console seam: a grid of character cells with one attribute byte each,
// a cursor, the bell and the keyboard. Every screen and keyboard operation of
// the toolkit goes through the console installed with InstallConsole(); the
// programs install the terminal (or the plain-line console when standard
// output is no terminal), tests install a MemoryConsole.
// The installed console is not owned by the toolkit and must outlive its use.
#pragma once

#include <cstdint>
#include <string_view>

namespace melka {

class Console {
 public:
  virtual ~Console() = default;

  // The display's size as it reports it (screen operations take 25 rows when
  // it reports 11 or fewer).
  virtual int Rows() const = 0;
  virtual int Columns() const = 0;

  // False for a console of plain lines, which has no width: a text meant for
  // one row is given to it whole, not cut at the row's end.
  virtual bool FixedWidth() const { return true; }

  // True when the display can show colours (VIDEOTYP answers nonzero).
  virtual bool Colour() const = 0;

  // Writes the characters into consecutive cells from the 0-based row-major
  // cell index `first` on, all in one attribute; cells past the display's last
  // cell are dropped. The cursor does not move.
  virtual void Put(int first, std::string_view chars, uint8_t attr) = 0;

  // Cursor position, 1-based.
  virtual void SetCursor(int row, int col) = 0;
  virtual void GetCursor(int& row, int& col) const = 0;
  virtual void ShowCursor(bool visible) = 0;
  // Cursor shape as the scan lines of an 8-line cell it covers (6-7 is the
  // normal underline, 3-7 the taller insert cursor).
  virtual void CursorShape(int startLine, int endLine) = 0;

  virtual void Bell() = 0;

  // The next key code (characters as their codes, extended keys as 256 plus
  // the PC scan code). With wait false, 0 at once when no key is waiting;
  // with wait true, blocks until a key comes.
  virtual int ReadKey(bool wait) = 0;

  // Whether an Alt key is held down; a terminal cannot tell, so never.
  virtual bool AltHeld() { return false; }

  // Makes what was written visible (terminals buffer their output).
  virtual void Present() {}

  // The keyboard's Insert toggle, flipped by the keyboard layer whenever the
  // Insert key (338) is read.
  bool insert = false;
};

// Thrown by a scripted console when a program waits for a key that the
// script does not hold; it ends a test run of a program.
struct KeysExhausted {};

void InstallConsole(Console* console);
Console& CurrentConsole();

}  // namespace melka
