#include "toolkit/keyboard.h"

#include <algorithm>

#include "toolkit/console.h"
#include "toolkit/screen.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

// The start position for the next edit (0-based; 0 when none is pending) and
// where the last edit ended (0-based).
int pendingStart = 0;
int lastEndPosition = 0;

bool HasFlag(int16_t flags, uint16_t flag) { return (static_cast<uint16_t>(flags) & flag) != 0; }

// Reads one key; the Insert key flips the keyboard's Insert toggle and is
// still handed on.
int16_t ReadOneKey(bool wait) {
  Console& con = CurrentConsole();
  const int16_t k = static_cast<int16_t>(con.ReadKey(wait));
  if (k == kKeyInsert) con.insert = !con.insert;
  return k;
}

// Removes the character at pos; the rest moves left and a blank enters at
// the end.
void DeleteAt(std::string& text, int pos) {
  text.erase(static_cast<size_t>(pos), 1);
  text.push_back(' ');
}

// Where End puts the cursor: just after the last non-blank, at most the last
// position; 0 for an all-blank field.
int EndPosition(const std::string& text) {
  return std::min<int>(TRIMLEN(text), static_cast<int>(text.size()) - 1);
}

// The character filter of flag bits 0-2: the converted character, or -1
// when the numeric filter does not take it.
int FilterChar(int c, int16_t flags) {
  switch (flags & 3) {
    case 1:
      return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    case 2:
      return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
    case 3: {
      const std::string digits = "1234567890";
      const std::string extra = ".,%$+-*/";
      if (digits.find(static_cast<char>(c)) != std::string::npos) return c;
      if (HasFlag(flags, kEditNumericExtra) && extra.find(static_cast<char>(c)) != std::string::npos) return c;
      return -1;
    }
    default:
      return c;
  }
}

// Writes the whole field: in one run, or with flag 8 one cell at a time.
void DrawField(const std::string& text, int16_t row, int16_t col, int16_t attr, int16_t flags) {
  if (!HasFlag(flags, kEditTty)) {
    PRINTAT(text, row, col, attr);
    return;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    PRINTAT(std::string(1, text[i]), row, static_cast<int16_t>(col + static_cast<int>(i)), attr);
  }
}

}  // namespace

int16_t POLLKEY() { return ReadOneKey(false); }

int16_t WAITKEY() { return ReadOneKey(true); }

int16_t KEYINLST(const std::string& plain, const std::string& extended, int16_t key) {
  const bool isExtended = key >= 256;
  const std::string& list = isExtended ? extended : plain;
  const char c = static_cast<char>(key & 0xFF);
  return list.find(c) != std::string::npos ? key : 0;
}

// Blocks on the keyboard instead of spinning on POLLKEY: the same key comes
// back, without the busy loop.
void ANYKEY(int16_t& key) {
  int16_t k = 0;
  while (k == 0) k = WAITKEY();
  key = k;
}

int16_t KEY1PRPT(const std::string& prompt, int16_t attr, const std::string& plain, const std::string& extended) {
  int16_t row = 1, col = 1;
  GETCURS(row, col);
  PRINTAT(prompt, row, col, attr);
  SETCURS(row, static_cast<int16_t>(col + static_cast<int>(prompt.size())));
  int16_t r = 0;
  while (r == 0) r = KEYINLST(plain, extended, WAITKEY());
  return r;
}

bool EditStep(std::string& text, int& cursor, int16_t flags, bool insert, int16_t key) {
  if (text.empty()) return true;  // nothing to edit
  const int last = static_cast<int>(text.size()) - 1;
  const bool edgeExit = HasFlag(flags, kEditEdgeExit);
  // A cursor key that leaves the cursor where it was ends the edit with flag 32.
  auto moveTo = [&](int target) {
    const bool moved = target != cursor;
    cursor = target;
    return !moved && edgeExit;
  };

  if (key == kKeyTab && HasFlag(flags, kEditTabExit)) return true;
  if (key == kKeyCtrlC || key == kKeyEnter || key == kKeyEsc) return true;
  if (key == kKeyBackspace) {
    if (cursor > 0) {
      --cursor;
      DeleteAt(text, cursor);
    }
    return false;
  }
  if (key >= 0 && key < 256) {
    const int c = FilterChar(key, flags);
    if (c < 0) return false;
    if (HasFlag(flags, kEditCharExit)) return true;
    if (insert) {
      text.insert(static_cast<size_t>(cursor), 1, static_cast<char>(c));
      text.pop_back();
    } else {
      text[static_cast<size_t>(cursor)] = static_cast<char>(c);
    }
    if (cursor < last) {
      ++cursor;
      return false;
    }
    return edgeExit;
  }
  switch (key) {
    case kKeyLeft:
      return moveTo(std::max(cursor - 1, 0));
    case kKeyRight:
      return moveTo(std::min(cursor + 1, last));
    case kKeyDelete:
      DeleteAt(text, cursor);
      return false;
    case kKeyHome:
      cursor = 0;
      return false;
    case kKeyEnd:
      return moveTo(EndPosition(text));
    case kKeyCtrlLeft: {
      int p = cursor;
      while (p > 0 && text[static_cast<size_t>(p - 1)] == ' ') --p;
      if (p == 0) return moveTo(cursor);  // only blanks to the left
      while (p > 0 && text[static_cast<size_t>(p - 1)] != ' ') --p;
      return moveTo(p);
    }
    case kKeyCtrlRight: {
      const int width = last + 1;
      int p = cursor;
      while (p < width && text[static_cast<size_t>(p)] != ' ') ++p;
      while (p < width && text[static_cast<size_t>(p)] == ' ') ++p;
      return moveTo(std::min(p, EndPosition(text)));
    }
    case kKeyCtrlEnd:
      std::fill(text.begin() + cursor, text.end(), ' ');
      return edgeExit;
    default:
      return HasFlag(flags, kEditExtendedExit) || edgeExit;
  }
}

void EDITFLD(std::string& text, int16_t row, int16_t col, int16_t attr, int16_t flags, int16_t& exitKey) {
  EDITFLD(text, row, col, attr, flags, exitKey, nullptr);
}

void EDITFLD(std::string& text, int16_t row, int16_t col, int16_t attr, int16_t flags, int16_t& exitKey,
             const KeyWatch& watch) {
  ShowCursor(false);
  const int last = static_cast<int>(text.size()) - 1;
  int cursor = std::clamp(pendingStart, 0, std::max(last, 0));
  pendingStart = 0;
  if (text.empty()) {
    // Nothing to edit: ends at once. Enter is reported so that a caller that
    // edits again until Enter or Esc (PROMPT) does not loop forever.
    lastEndPosition = 0;
    exitKey = kKeyEnter;
    return;
  }
  Console& con = CurrentConsole();
  const bool softCursor = HasFlag(flags, kEditSoftCursor) && !HasFlag(flags, kEditTty);
  int16_t key = 0;
  for (;;) {
    DrawField(text, row, col, attr, flags);
    const bool insert = con.insert;
    const int16_t cursorCol = static_cast<int16_t>(col + cursor);
    if (softCursor) {
      PRINTAT(std::string(1, text[static_cast<size_t>(cursor)]), row, cursorCol, insert ? 240 : 112);
    } else {
      SETCURS(row, cursorCol);
      CursorShape(insert ? 3 : 6, 7);
      ShowCursor(true);
    }
    if (HasFlag(flags, kEditAltExit) && con.AltHeld()) {
      key = kKeyAlt;
      break;
    }
    key = WAITKEY();
    if (watch) {
      key = watch(text, cursor, insert, key);
      if (key == 0) continue;
    }
    if (EditStep(text, cursor, flags, insert, key)) break;
  }
  lastEndPosition = cursor;
  exitKey = key;
  ShowCursor(false);
  DrawField(text, row, col, attr, flags);
}

bool FieldFull(const std::string& text, int cursor, bool insert) {
  if (text.empty() || text.back() == ' ') return false;
  return insert || cursor >= static_cast<int>(text.size()) - 1;
}

void EDITSTRT(int16_t position) {
  if (position >= 1) pendingStart = position - 1;
}

int16_t EDITPOS() { return static_cast<int16_t>(lastEndPosition + 1); }

int16_t PROMPT(const std::string& prompt, int16_t promptAttr, std::string& text, int16_t fieldAttr, int16_t flags) {
  return PROMPT(prompt, promptAttr, text, fieldAttr, flags, nullptr);
}

int16_t PROMPT(const std::string& prompt, int16_t promptAttr, std::string& text, int16_t fieldAttr, int16_t flags,
               const KeyWatch& watch) {
  int16_t row = 1, col = 1;
  GETCURS(row, col);
  PRINTAT(prompt, row, col, promptAttr);
  const int16_t fieldCol = static_cast<int16_t>(col + static_cast<int>(prompt.size()) + 1);
  int16_t exitKey = 0;
  for (;;) {
    EDITFLD(text, row, fieldCol, fieldAttr, flags, exitKey, watch);
    if (exitKey == kKeyEnter || exitKey == kKeyEsc) break;
    if (flags >= 128) break;  // flags as a signed number: 32768 alone is negative
    EDITSTRT(EDITPOS());
  }
  text.resize(static_cast<size_t>(TRIMLEN(text)));
  return exitKey;
}

}  // namespace melka
