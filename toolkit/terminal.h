// The programs' consoles: the ncurses terminal (colours, key decoding, cursor,
// restored on every exit and after SIGTERM, SIGHUP and SIGINT), and the
// plain-line console used when standard output is no terminal, which writes
// every text it is given (without trailing blanks, when not blank) as one
// plain line to standard output and has no keys.
// The mapping from what ncurses delivers to the toolkit's key codes is a pure
// function (toolkit/keymap.h). Nothing outside terminal.cpp includes curses.
#pragma once

#include <memory>

#include "toolkit/console.h"

namespace melka {

// True when standard input and output are both terminals.
bool HaveTerminal();
// True when standard output is a terminal.
bool OutputIsTerminal();

// Starts the terminal; restored by the destructor, at exit and on signals.
std::unique_ptr<Console> OpenTerminalConsole();
std::unique_ptr<Console> OpenPlainConsole();

}  // namespace melka
