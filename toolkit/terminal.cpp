// The ncurses terminal console and the plain-line console. This is the only
// file of the system that includes curses.
#include "toolkit/terminal.h"

#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/keymap.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace melka {

namespace {

// ---------------------------------------------------------------------------
// Terminal state shared with the signal handlers and the exit hook.

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

struct TerminalState {
  volatile sig_atomic_t open = 0;
  int fd = -1;              // the terminal (standard output)
  termios saved{};          // its modes before the console started
  bool haveSaved = false;
  // What a signal handler writes to leave the terminal usable: normal
  // attributes, visible cursor, keypad off, alternate screen left. Filled
  // while opening, so the handler only calls write() and tcsetattr().
  char reset[512] = {};
  size_t resetLength = 0;
  struct sigaction previous[std::size(kSignals)] = {};
};

TerminalState state;
SCREEN* screen = nullptr;
class TerminalConsole;
TerminalConsole* live = nullptr;
bool exitHookInstalled = false;

void OnSignal(int sig) {
  if (state.open) {
    state.open = 0;
    if (state.resetLength > 0) {
      ssize_t ignored = write(state.fd, state.reset, state.resetLength);
      (void)ignored;
    }
    if (state.haveSaved) tcsetattr(state.fd, TCSANOW, &state.saved);
  }
  // Die of the signal as if no handler had been there.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void AppendReset(const char* capability) {
  const char* s = tigetstr(capability);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
  const size_t n = std::strlen(s);
  if (state.resetLength + n >= sizeof state.reset) return;
  std::memcpy(state.reset + state.resetLength, s, n);
  state.resetLength += n;
}

void InstallSignalHandlers() {
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, nullptr);
}

void RemoveSignalHandlers() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &state.previous[i], nullptr);
}

// Ends curses and gives the terminal its old modes back.
void Restore() {
  if (!state.open) return;
  curs_set(1);
  endwin();
  state.open = 0;
  if (state.haveSaved) tcsetattr(state.fd, TCSADRAIN, &state.saved);
  RemoveSignalHandlers();
}

// ---------------------------------------------------------------------------
// Characters and colours.

// How the cells' character codes look: codes 32-126 as they are, the rest as
// the glyphs of the PC character set (code page 437).
constexpr char16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
    0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033,
    0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040,
    0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D,
    0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A,
    0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074,
    0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC,
    0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF,
    0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C,
    0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584,
    0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398,
    0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7,
    0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The curses colour of each of the attribute byte's eight base colours:
// black, blue, green, cyan, red, magenta, brown, light grey.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// A control character as '?' in a plain line, so that no text can carry an
// escape sequence to whoever reads the lines.
char PlainChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u < 32 || u == 127) ? '?' : c;
}

// ---------------------------------------------------------------------------

class TerminalConsole : public Console {
 public:
  TerminalConsole(bool keepFinalScreen, bool needsFullSize)
      : keepFinalScreen_(keepFinalScreen), needsFullSize_(needsFullSize) {}
  ~TerminalConsole() override {
    Close();
    if (screen != nullptr) {
      delscreen(screen);
      screen = nullptr;
    }
    if (live == this) live = nullptr;
  }

  void Open();
  void Close();

  // While the terminal is too small, the size of the screen as drawn last.
  int Rows() const override { return tooSmall_ ? gridRows_ : LINES; }
  int Columns() const override { return tooSmall_ ? gridColumns_ : COLS; }
  bool Colour() const override { return colour_; }
  void Put(int first, std::string_view chars, uint8_t attr) override;
  void SetCursor(int row, int col) override;
  void GetCursor(int& row, int& col) const override {
    row = row_;
    col = col_;
  }
  void ShowCursor(bool visible) override;
  void CursorShape(int startLine, int endLine) override;
  void Bell() override {
    if (state.open) beep();
  }
  int ReadKey(bool wait) override;
  void Present() override {
    if (state.open && !tooSmall_) wrefresh(stdscr);
  }

 private:
  void Style(uint8_t attr, attr_t& attrs, short& pair);
  void Draw(int row, int col, unsigned char c, uint8_t attr);
  bool LargeEnough() const { return LINES >= kMinimumRows && COLS >= kMinimumColumns; }
  void Resized();
  void ShowTooSmall();
  void Redraw();
  void PlaceCursor();
  void ApplyCursor();

  bool keepFinalScreen_;
  // An interactive program's screen: the cells as drawn are kept, so that
  // after a terminal too small for them has grown again they are drawn
  // again whole.
  bool needsFullSize_;
  bool tooSmall_ = false;
  std::vector<uint16_t> grid_;  // character | attribute << 8, row by row
  int gridRows_ = 0, gridColumns_ = 0;
  bool colour_ = false;
  bool utf8_ = false;
  bool keysFromTerminal_ = false;
  bool hasAlternateScreen_ = false;
  int row_ = 1, col_ = 1;
  bool cursorVisible_ = true;
  bool tallCursor_ = false;
  std::array<short, 128> pairs_{};  // by curses foreground * 8 + background; 0: none yet
  short nextPair_ = 1;
  std::vector<char> shadow_;  // the cells' characters, kept for keepFinalScreen
  int shadowColumns_ = 0;
  static constexpr int kQuickPolls = 50;
  int idlePolls_ = 0;  // polls in a row that found no key
};

void TerminalConsole::Open() {
  if (state.open || screen != nullptr) throw std::logic_error("terminal console already open");
  std::setlocale(LC_CTYPE, "");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  state.fd = fileno(stdout);
  state.haveSaved = tcgetattr(state.fd, &state.saved) == 0;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &state.previous[i]);

  // The terminal named by TERM; when TERM is missing, unknown or cannot place
  // the cursor (a pseudo-terminal started without it, "dumb"), the common
  // emulators' terminals in turn.
  const char* named = std::getenv("TERM");
  std::vector<std::string> candidates;
  if (named != nullptr && *named != '\0') candidates.emplace_back(named);
  for (const char* fallback : {"xterm-256color", "xterm", "vt100"}) candidates.emplace_back(fallback);
  for (const std::string& name : candidates) {
    screen = newterm(name.c_str(), stdout, stdin);
    if (screen == nullptr) continue;
    set_term(screen);
    const char* cup = tigetstr(const_cast<char*>("cup"));
    if (cup != nullptr && cup != reinterpret_cast<char*>(-1)) break;
    endwin();
    delscreen(screen);
    screen = nullptr;
  }
  if (screen == nullptr) {
    throw std::runtime_error(std::string("cannot start the terminal (TERM=") + (named ? named : "") + ")");
  }
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  set_escdelay(25);
  colour_ = has_colors();
  if (colour_) start_color();
  for (const KeySequence& s : ExtraKeySequences()) {
    if (key_defined(s.bytes) == 0) define_key(s.bytes, kPrivateKeyBase + s.code);
  }
  keysFromTerminal_ = isatty(fileno(stdin)) != 0;
  const char* smcup = tigetstr("smcup");
  hasAlternateScreen_ = smcup != nullptr && smcup != reinterpret_cast<char*>(-1) && *smcup != '\0';

  state.resetLength = 0;
  for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) AppendReset(cap);
  state.open = 1;
  live = this;
  InstallSignalHandlers();
  if (!exitHookInstalled) {
    exitHookInstalled = true;
    std::atexit([] {
      if (live != nullptr) live->Close();
      Restore();
    });
  }
  PlaceCursor();
}

void TerminalConsole::Close() {
  if (!state.open) return;
  std::vector<std::string> lines;
  if (keepFinalScreen_ && hasAlternateScreen_ && shadowColumns_ > 0) {
    for (size_t at = 0; at < shadow_.size(); at += static_cast<size_t>(shadowColumns_)) {
      std::string line(shadow_.begin() + static_cast<long>(at), shadow_.begin() + static_cast<long>(at) + shadowColumns_);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      for (char& c : line) c = PlainChar(c);
      lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
  }
  Restore();
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void TerminalConsole::Style(uint8_t attr, attr_t& attrs, short& pair) {
  const int fg = attr & 15;
  const int bg = (attr >> 4) & 7;
  attrs = (attr & 128) ? A_BLINK : A_NORMAL;
  pair = 0;
  if (!colour_) {
    // Monochrome: a coloured background reads as reverse text.
    if (bg != 0) attrs |= A_REVERSE;
    if (fg & 8) attrs |= A_BOLD;
    return;
  }
  short cfg = kCursesColour[fg & 7];
  if (fg & 8) {
    if (COLORS >= 16)
      cfg = static_cast<short>(cfg + 8);
    else
      attrs |= A_BOLD;
  }
  const short cbg = kCursesColour[bg];
  const size_t key = static_cast<size_t>(cfg * 8 + cbg);
  if (pairs_[key] == 0 && nextPair_ < COLOR_PAIRS) {
    if (init_pair(nextPair_, cfg, cbg) == OK) pairs_[key] = nextPair_++;
  }
  pair = pairs_[key];
}

void TerminalConsole::Draw(int row, int col, unsigned char c, uint8_t attr) {
  attr_t attrs;
  short pair;
  Style(attr, attrs, pair);
  wchar_t glyph[2] = {static_cast<wchar_t>(c), 0};
  if (c < 32 || c > 126) glyph[0] = utf8_ ? static_cast<wchar_t>(kCp437[c]) : L'?';
  cchar_t cell;
  setcchar(&cell, glyph, attrs, pair, nullptr);
  mvwadd_wch(stdscr, row, col, &cell);
}

void TerminalConsole::Put(int first, std::string_view chars, uint8_t attr) {
  if (!state.open) return;
  if (needsFullSize_) {
    if (!tooSmall_ && (gridRows_ != LINES || gridColumns_ != COLS)) {
      gridRows_ = LINES;
      gridColumns_ = COLS;
      grid_.assign(static_cast<size_t>(gridRows_) * static_cast<size_t>(std::max(gridColumns_, 0)), ' ' | 7 << 8);
    }
    const long gridCells = static_cast<long>(grid_.size());
    for (size_t i = 0; i < chars.size(); ++i) {
      const long idx = static_cast<long>(first) + static_cast<long>(i);
      if (idx < 0) continue;
      if (idx >= gridCells) break;
      grid_[static_cast<size_t>(idx)] = static_cast<uint16_t>(static_cast<unsigned char>(chars[i]) | attr << 8);
    }
    // Kept for when the terminal is large enough again.
    if (tooSmall_) return;
  }
  const int cols = COLS;
  const long cells = static_cast<long>(LINES) * cols;
  if (cols <= 0) return;
  if (keepFinalScreen_ && (shadowColumns_ != cols || static_cast<long>(shadow_.size()) != cells)) {
    shadow_.assign(static_cast<size_t>(cells), ' ');
    shadowColumns_ = cols;
  }
  for (size_t i = 0; i < chars.size(); ++i) {
    const long idx = static_cast<long>(first) + static_cast<long>(i);
    if (idx < 0) continue;
    if (idx >= cells) break;
    const unsigned char c = static_cast<unsigned char>(chars[i]);
    Draw(static_cast<int>(idx / cols), static_cast<int>(idx % cols), c, attr);
    if (keepFinalScreen_) shadow_[static_cast<size_t>(idx)] = static_cast<char>(c);
  }
  PlaceCursor();
}

// The terminal's size changed (ncurses has taken the new size).
void TerminalConsole::Resized() {
  if (!needsFullSize_) return;
  if (!LargeEnough()) {
    if (!tooSmall_ && (gridRows_ == 0 || gridColumns_ == 0)) {
      gridRows_ = kMinimumRows;
      gridColumns_ = kMinimumColumns;
      grid_.assign(static_cast<size_t>(gridRows_ * gridColumns_), ' ' | 7 << 8);
    }
    tooSmall_ = true;
    ShowTooSmall();
    return;
  }
  tooSmall_ = false;
  Redraw();
}

void TerminalConsole::ShowTooSmall() {
  werase(stdscr);
  const std::string text = TooSmallText(COLS, LINES);
  for (size_t i = 0; i < text.size() && static_cast<long>(i) < static_cast<long>(LINES) * COLS; ++i)
    Draw(static_cast<int>(i / static_cast<size_t>(COLS)), static_cast<int>(i % static_cast<size_t>(COLS)),
         static_cast<unsigned char>(text[i]), 7);
  wmove(stdscr, 0, 0);
  wrefresh(stdscr);
}

// The kept cells drawn again whole, each at its row and column, on the
// terminal as it is now.
void TerminalConsole::Redraw() {
  werase(stdscr);
  const int rows = std::min(gridRows_, LINES), cols = std::min(gridColumns_, COLS);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const uint16_t cell = grid_[static_cast<size_t>(r * gridColumns_ + c)];
      Draw(r, c, static_cast<unsigned char>(cell & 0xFF), static_cast<uint8_t>(cell >> 8));
    }
  // Laid out for the new size from here on, the kept cells where they stand.
  std::vector<uint16_t> grid(static_cast<size_t>(LINES) * static_cast<size_t>(COLS), ' ' | 7 << 8);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      grid[static_cast<size_t>(r * COLS + c)] = grid_[static_cast<size_t>(r * gridColumns_ + c)];
  grid_.swap(grid);
  gridRows_ = LINES;
  gridColumns_ = COLS;
  ApplyCursor();
  PlaceCursor();
  clearok(stdscr, TRUE);
  wrefresh(stdscr);
}

void TerminalConsole::PlaceCursor() {
  if (!state.open || tooSmall_) return;
  const int r = std::clamp(row_ - 1, 0, std::max(LINES - 1, 0));
  const int c = std::clamp(col_ - 1, 0, std::max(COLS - 1, 0));
  wmove(stdscr, r, c);
}

void TerminalConsole::SetCursor(int row, int col) {
  row_ = row;
  col_ = col;
  PlaceCursor();
}

void TerminalConsole::ApplyCursor() {
  if (state.open && !tooSmall_) curs_set(cursorVisible_ ? (tallCursor_ ? 2 : 1) : 0);
}

void TerminalConsole::ShowCursor(bool visible) {
  cursorVisible_ = visible;
  ApplyCursor();
}

void TerminalConsole::CursorShape(int startLine, int) {
  tallCursor_ = startLine < 6;
  ApplyCursor();
}

int TerminalConsole::ReadKey(bool wait) {
  if (!state.open || !keysFromTerminal_) {
    if (wait) throw KeysExhausted{};
    return 0;
  }
  for (;;) {
    // A waiting read wakes up now and then, so that signals are seen. A poll
    // answers at once, except in a long run of polls without a key (a
    // program waiting for a key by polling), where each one waits a few
    // milliseconds for a key instead of spinning.
    wtimeout(stdscr, wait ? 100 : (idlePolls_ > kQuickPolls ? 10 : 0));
    const int k = wgetch(stdscr);
    if (k == KEY_RESIZE) {
      Resized();
      continue;
    }
    // Keys typed while the terminal is too small to show what they answer
    // are not taken.
    if (tooSmall_ && k != ERR) continue;
    if (k == ERR) {
      if (!wait) {
        if (idlePolls_ <= kQuickPolls) ++idlePolls_;
        return 0;
      }
      continue;
    }
    const char* name = k > 255 ? keyname(k) : nullptr;
    const int code = MapCursesKey(k, name ? name : "");
    if (code != 0) {
      idlePolls_ = 0;
      return code;
    }
  }
}

// ---------------------------------------------------------------------------

// Plain lines on standard output. Into a file or a pipe they go through
// stdio's full buffering (one write per buffer, not per line), flushed when
// the console closes and by exit(); on a terminal each line shows at once.
class PlainConsole : public Console {
 public:
  explicit PlainConsole(bool silent = false) : flushEachLine_(isatty(fileno(stdout)) != 0), silent_(silent) {}
  ~PlainConsole() override { std::fflush(stdout); }
  int Rows() const override { return 25; }
  int Columns() const override { return 80; }
  bool FixedWidth() const override { return false; }
  bool Colour() const override { return true; }
  void Put(int, std::string_view chars, uint8_t) override {
    if (silent_) return;
    std::string line(chars);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) return;
    for (char& c : line) c = PlainChar(c);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    if (flushEachLine_) std::fflush(stdout);
  }
  void SetCursor(int row, int col) override {
    row_ = row;
    col_ = col;
  }
  void GetCursor(int& row, int& col) const override {
    row = row_;
    col = col_;
  }
  void ShowCursor(bool) override {}
  void CursorShape(int, int) override {}
  void Bell() override {}
  int ReadKey(bool wait) override {
    if (wait) throw KeysExhausted{};
    return 0;
  }

 private:
  bool flushEachLine_;
  bool silent_;
  int row_ = 1, col_ = 1;
};

}  // namespace

bool HaveTerminal() { return isatty(0) && isatty(1); }

bool OutputIsTerminal() { return isatty(1) != 0; }

std::unique_ptr<Console> OpenTerminalConsole() { return OpenTerminalConsole(false); }

std::unique_ptr<Console> OpenTerminalConsole(bool keepFinalScreen) {
  auto console = std::make_unique<TerminalConsole>(keepFinalScreen, false);
  console->Open();
  return console;
}

std::unique_ptr<Console> OpenInteractiveConsole() {
  auto console = std::make_unique<TerminalConsole>(false, true);
  console->Open();
  return console;
}

std::string TooSmallText(int columns, int rows) {
  return "needs at least " + std::to_string(kMinimumColumns) + " columns and " + std::to_string(kMinimumRows) +
         " rows; this one has " + std::to_string(columns) + "x" + std::to_string(rows);
}

std::unique_ptr<Console> OpenPlainConsole() { return std::make_unique<PlainConsole>(); }
std::unique_ptr<Console> OpenSilentConsole() { return std::make_unique<PlainConsole>(true); }

void RestoreTerminal() {
  if (live != nullptr)
    live->Close();
  else
    Restore();
}

}  // namespace melka
