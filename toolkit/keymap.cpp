#include "toolkit/keymap.h"

#include "toolkit/keyboard.h"

namespace melka {

namespace {

// ncurses' names of its own key codes and of the modified cursor keys that
// xterm-style terminfo entries describe (kLFT5 is Ctrl-Left, and so on).
struct NamedKey {
  std::string_view name;
  int code;
};

constexpr NamedKey kNamedKeys[] = {
    {"KEY_BACKSPACE", kKeyBackspace},
    {"KEY_ENTER", kKeyEnter},
    {"KEY_HOME", kKeyHome},
    {"KEY_FIND", kKeyHome},  // vt220 keypads: Find sits where Home is
    {"KEY_A1", kKeyHome},
    {"KEY_UP", kKeyUp},
    {"KEY_PPAGE", kKeyPgUp},
    {"KEY_A3", kKeyPgUp},
    {"KEY_LEFT", kKeyLeft},
    {"KEY_RIGHT", kKeyRight},
    {"KEY_END", kKeyEnd},
    {"KEY_SELECT", kKeyEnd},  // vt220 keypads: Select sits where End is
    {"KEY_C1", kKeyEnd},
    {"KEY_DOWN", kKeyDown},
    {"KEY_NPAGE", kKeyPgDn},
    {"KEY_C3", kKeyPgDn},
    {"KEY_IC", kKeyInsert},
    {"KEY_DC", kKeyDelete},
    {"KEY_F(1)", 315},
    {"KEY_F(2)", 316},
    {"KEY_F(3)", 317},
    {"KEY_F(4)", 318},
    {"KEY_F(5)", 319},
    {"KEY_F(6)", 320},
    {"KEY_F(7)", 321},
    {"KEY_F(8)", 322},
    {"KEY_F(9)", 323},
    {"KEY_F(10)", 324},
    {"KEY_F(11)", 389},
    {"KEY_F(12)", 390},
    {"kLFT5", kKeyCtrlLeft},
    {"kRIT5", kKeyCtrlRight},
    {"kEND5", kKeyCtrlEnd},
    {"kHOM5", 375},  // Ctrl-Home
    {"kPRV5", 388},  // Ctrl-PgUp
    {"kNXT5", 374},  // Ctrl-PgDn
};

constexpr KeySequence kExtraSequences[] = {
    // Cursor keys in normal and in application mode.
    {"\033[A", kKeyUp},
    {"\033[B", kKeyDown},
    {"\033[C", kKeyRight},
    {"\033[D", kKeyLeft},
    {"\033OA", kKeyUp},
    {"\033OB", kKeyDown},
    {"\033OC", kKeyRight},
    {"\033OD", kKeyLeft},
    // Home and End: vt220 style (Linux console, screen, tmux), rxvt, xterm.
    {"\033[1~", kKeyHome},
    {"\033[7~", kKeyHome},
    {"\033[H", kKeyHome},
    {"\033OH", kKeyHome},
    {"\033[4~", kKeyEnd},
    {"\033[8~", kKeyEnd},
    {"\033[F", kKeyEnd},
    {"\033OF", kKeyEnd},
    {"\033[2~", kKeyInsert},
    {"\033[3~", kKeyDelete},
    {"\033[5~", kKeyPgUp},
    {"\033[6~", kKeyPgDn},
    // Ctrl with the cursor keys: xterm and tmux, older xterm, rxvt.
    {"\033[1;5D", kKeyCtrlLeft},
    {"\033[1;5C", kKeyCtrlRight},
    {"\033[1;5F", kKeyCtrlEnd},
    {"\033[4;5~", kKeyCtrlEnd},
    {"\033[5D", kKeyCtrlLeft},
    {"\033[5C", kKeyCtrlRight},
    {"\033[5F", kKeyCtrlEnd},
    {"\033Od", kKeyCtrlLeft},
    {"\033Oc", kKeyCtrlRight},
    {"\033[8^", kKeyCtrlEnd},
    // Function keys: vt100 style F1-F4, rxvt and vt220 F1-F10, Linux console F1-F5.
    {"\033OP", 315},
    {"\033OQ", 316},
    {"\033OR", 317},
    {"\033OS", 318},
    {"\033[11~", 315},
    {"\033[12~", 316},
    {"\033[13~", 317},
    {"\033[14~", 318},
    {"\033[15~", 319},
    {"\033[17~", 320},
    {"\033[18~", 321},
    {"\033[19~", 322},
    {"\033[20~", 323},
    {"\033[21~", 324},
    {"\033[[A", 315},
    {"\033[[B", 316},
    {"\033[[C", 317},
    {"\033[[D", 318},
    {"\033[[E", 319},
};

}  // namespace

std::span<const KeySequence> ExtraKeySequences() { return kExtraSequences; }

int MapCursesKey(int key, std::string_view name) {
  if (key <= 0) return 0;
  if (key < 256) {
    if (key == 127) return kKeyBackspace;  // most terminals send DEL for Backspace
    if (key == 10) return kKeyEnter;       // Enter as line feed
    return key;
  }
  if (key >= kPrivateKeyBase && key < kPrivateKeyBase + 512) return key - kPrivateKeyBase;
  for (const NamedKey& k : kNamedKeys) {
    if (k.name == name) return k.code;
  }
  return 0;
}

}  // namespace melka
