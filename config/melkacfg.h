// The configuration program MELKACFG: a two-choice main menu, and the
// configuration screen that edits the four directory paths of Config one
// after the other, creates the hold and shareware directories and writes
// "MELKA.CFG" back. The program runs on the installed console.
#pragma once

#include <cstdint>
#include <string>

namespace melka {

// The whole program from start-up to the exit sequence; gives the exit
// status (0).
int MelkacfgMain(const std::string& commandLine);

// Appends "\" when the path's last character is not "\"; an empty path
// becomes "\".
void EnsureTrailingBackslash(std::string& path);

// Edits one path field on its row: a field never configured (first byte 0)
// is offered as its default. Gives the key that ended the edit (13 or 27);
// path comes back without trailing blanks.
int16_t EditPathField(std::string& path, int16_t row, const std::string& label, const std::string& defaultPath);

}  // namespace melka
