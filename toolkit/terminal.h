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

// Puts the terminal back the way it was before the console started (nothing
// when no terminal console is open); for error paths that print to the
// terminal before the console is closed. The console stays installed but
// draws nothing afterwards.
void RestoreTerminal();

}  // namespace melka
