// The programs' consoles: the ncurses terminal (colours, key decoding, cursor,
// restored on every exit and after SIGTERM, SIGHUP, SIGINT and SIGQUIT), and
// the plain-line console used when standard output is no terminal, which
// writes every text it is given (without trailing blanks, when not blank) as
// one plain line to standard output and has no keys.
// The mapping from what ncurses delivers to the toolkit's key codes is a pure
// function (toolkit/keymap.h). Nothing outside terminal.cpp includes curses.
// Only one terminal console can be open at a time.
#pragma once

#include <memory>
#include <string>

#include "toolkit/console.h"

namespace melka {

// True when standard input and output are both terminals.
bool HaveTerminal();
// True when standard output is a terminal.
bool OutputIsTerminal();

// Starts the terminal on standard input and output; restored by the
// destructor, at exit and on signals. Throws std::runtime_error when the
// terminal cannot be started (unknown TERM).
std::unique_ptr<Console> OpenTerminalConsole();
// As above; with keepFinalScreen, the screen's text is written out once more
// as plain lines when the console closes, so that it stays readable after a
// terminal's alternate screen is left.
std::unique_ptr<Console> OpenTerminalConsole(bool keepFinalScreen);
std::unique_ptr<Console> OpenPlainConsole();
// A plain console that writes nothing: a quiet run without a terminal,
// whose events come from the run log instead (toolkit/runlog.h).
std::unique_ptr<Console> OpenSilentConsole();

// The smallest terminal the interactive programs draw on. A terminal's own
// size counts here: the screen operations' rule that 11 or fewer rows count
// as 25 (toolkit/screen.h) is for a display that does not report its rows,
// which a terminal always does.
constexpr int kMinimumColumns = 80, kMinimumRows = 25;
// "needs at least 80 columns and 25 rows; this one has 60x20"
std::string TooSmallText(int columns, int rows);
// The terminal console of an interactive program (the sender, the
// configuration program): as OpenTerminalConsole, and when the terminal is
// made smaller than the minimum while the program runs, it shows
// TooSmallText alone, takes no keys and keeps what the program draws, until
// the terminal is large enough again; then the screen is drawn again whole.
std::unique_ptr<Console> OpenInteractiveConsole();

// Puts the terminal back the way it was before the console started (nothing
// when no terminal console is open); for error paths that print to the
// terminal before the console is closed. The console stays installed but
// draws nothing afterwards.
void RestoreTerminal();

}  // namespace melka
