// Key decoding for the terminal: the mapping from what ncurses delivers (the
// int from wgetch and, for its key codes, the key's name from keyname()) to
// the toolkit's key codes (characters as their codes, extended keys as 256
// plus the PC scan code). A pure function, so it is tested from a table
// without a terminal; terminal.cpp is the only caller that talks to curses.
#pragma once

#include <span>
#include <string_view>

namespace melka {

// Key sequences that the common terminals send but their terminfo entries do
// not always list. terminal.cpp binds each one that the terminal does not
// know already to kPrivateKeyBase + code, so the toolkit code travels in the
// key that ncurses returns. (ncurses keeps key values in 16 bits; the base
// lies far above the codes it hands out itself.)
struct KeySequence {
  const char* bytes;
  int code;
};
constexpr int kPrivateKeyBase = 0x6000;
std::span<const KeySequence> ExtraKeySequences();

// The toolkit's code for one key from wgetch; `name` is keyname(key) for keys
// above 255 (ignored otherwise). 0 for anything that is no key of the
// toolkit (unknown keys, resize and mouse events, errors).
int MapCursesKey(int key, std::string_view name);

}  // namespace melka
