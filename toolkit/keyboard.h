// Keyboard input and the field editor: reading keys, one key out of a list,
// any key, and editing one line of fixed width in place. The key table of the
// editor is a pure function (EditStep) so that it is tested without drawing;
// EDITFLD draws through the screen operations and loops over EditStep.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace melka {

// Key codes of the extended keys (256 + PC scan code).
enum KeyCode : int16_t {
  kKeyBackspace = 8,
  kKeyTab = 9,
  kKeyEnter = 13,
  kKeyEsc = 27,
  kKeyCtrlC = 3,
  kKeyF1 = 315,
  kKeyF10 = 324,
  kKeyHome = 327,
  kKeyUp = 328,
  kKeyPgUp = 329,
  kKeyLeft = 331,
  kKeyRight = 333,
  kKeyEnd = 335,
  kKeyDown = 336,
  kKeyPgDn = 337,
  kKeyInsert = 338,
  kKeyDelete = 339,
  kKeyCtrlLeft = 371,
  kKeyCtrlRight = 372,
  kKeyCtrlEnd = 373,
  kKeyAlt = 256,  // exit key of flag 256
};

// Edit flags.
enum EditFlag : uint16_t {
  kEditAsTyped = 0,
  kEditLower = 1,
  kEditUpper = 2,
  kEditNumeric = 3,
  kEditNumericExtra = 4,
  kEditTty = 8,
  kEditEdgeExit = 32,
  kEditCharExit = 64,
  kEditExtendedExit = 128,
  kEditAltExit = 256,
  kEditTabExit = 16384,
  kEditSoftCursor = 32768,
};

int16_t POLLKEY();
int16_t WAITKEY();
int16_t KEYINLST(const std::string& plain, const std::string& extended, int16_t key);
void EDITFLD(std::string& text, int16_t row, int16_t col, int16_t attr, int16_t flags, int16_t& exitKey);
void EDITSTRT(int16_t position);
int16_t EDITPOS();
void ANYKEY(int16_t& key);
int16_t KEY1PRPT(const std::string& prompt, int16_t attr, const std::string& plain, const std::string& extended);
int16_t PROMPT(const std::string& prompt, int16_t promptAttr, std::string& text, int16_t fieldAttr, int16_t flags);

// A say over each key of an edit before the editor takes it, given the text
// and the cursor as they stand and the insert state: the key to handle
// (the same one, or another: Ctrl-C taken as Esc), or 0 to drop it unseen.
using KeyWatch = std::function<int16_t(const std::string& text, int cursor, bool insert, int16_t key)>;
// EDITFLD and PROMPT with a watch over their keys (none: as above).
void EDITFLD(std::string& text, int16_t row, int16_t col, int16_t attr, int16_t flags, int16_t& exitKey,
             const KeyWatch& watch);
int16_t PROMPT(const std::string& prompt, int16_t promptAttr, std::string& text, int16_t fieldAttr, int16_t flags,
               const KeyWatch& watch);

// Whether a character typed now would push a character out of the field:
// its last position holds one, and the character would go there (the cursor
// on it) or shift it out (insert on).
bool FieldFull(const std::string& text, int cursor, bool insert);

// One key of the editor's key table applied to (text, cursor) with the flags
// and insert state; true when the key ends the edit.
bool EditStep(std::string& text, int& cursor, int16_t flags, bool insert, int16_t key);

}  // namespace melka
