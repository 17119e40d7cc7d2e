/*
 * Runs a program on a pseudo-terminal and keeps its screen in a libvterm emulator, so that a
 * caller can type, wait and inspect what is shown. Output goes from Feed through Input into the
 * emulator; keys and the emulator's own replies go back through OnOutput and Type. There is no
 * background thread: the screen advances only while a method that calls Feed is running, so after
 * typing a caller must wait before it looks. Start comes first, and rows and columns count from 1
 * in the public calls.
 */
#include "tools/ptyharness/ptyharness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>

namespace melka::tools {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait for ever".
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Encodes one code point; 0, which an empty cell holds, becomes a blank so that columns keep their
// place. U+2500 takes the three-byte branch and gives E2 94 80.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c == 0) c = ' ';
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// ANSI colour numbers (red 1, blue 4) to the attribute's numbering (blue 1, red 4).
constexpr int kAnsiToAttr[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

PtySession::PtySession(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &PtySession::OnOutput, this);
  screen_ = vterm_obtain_screen(vt_);
  // The emulator keeps a pointer to this structure and does not copy it, so it is allocated here
  // and deleted in the destructor only after vterm_free.
  auto* cbs = new VTermScreenCallbacks{};
  cbs->settermprop = [](VTermProp prop, VTermValue* val, void* user) {
    return OnTermProp(static_cast<int>(prop), val, user);
  };
  cbs->bell = &PtySession::OnBell;
  callbacks_ = cbs;
  vterm_screen_set_callbacks(screen_, cbs, this);
  vterm_screen_reset(screen_, 1);
}

PtySession::~PtySession() {
  // A program still running is killed and waited for, so that no child or zombie outlives the
  // session.
  if (Running()) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (master_ >= 0) close(master_);
  vterm_free(vt_);
  delete static_cast<VTermScreenCallbacks*>(callbacks_);
}

bool PtySession::Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argvText, which must not grow or go away before execv. The list is
  // made ahead of the fork so that the child has little left to do.
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid < 0) {
    error_ = std::string("forkpty: ") + std::strerror(errno);
    return false;
  }
  // The child leaves with _exit so that the parent's exit handlers and buffered output are not run
  // twice. Start has returned true by then, so a bad directory shows up as exit status 126 and a
  // failed execv as 127.
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    // Curses programs prefer these variables to the window size of the terminal, which would
    // defeat rows_ and cols_.
    unsetenv("LINES");
    unsetenv("COLUMNS");
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  pid_ = pid;
  // Feed reads until EAGAIN, and Type relies on the same error to notice a full buffer; with a
  // blocking descriptor both could hang.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

void PtySession::Type(const std::string& bytes) {
  size_t done = 0;
  // Gives up silently after five seconds, possibly with only part of the bytes written.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (done < bytes.size() && master_ >= 0 && Clock::now() < deadline) {
    const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      Feed(10);  // the program is busy; keep its output flowing
    } else {
      break;
    }
  }
}

// The emulator picks the byte sequence, because it depends on modes the program has set: Up is ESC
// [ A normally but ESC O A in application cursor mode.
void PtySession::Press(Key key) {
  VTermKey k = VTERM_KEY_NONE;
  switch (key) {
    case Key::kUp: k = VTERM_KEY_UP; break;
    case Key::kDown: k = VTERM_KEY_DOWN; break;
    case Key::kLeft: k = VTERM_KEY_LEFT; break;
    case Key::kRight: k = VTERM_KEY_RIGHT; break;
    case Key::kHome: k = VTERM_KEY_HOME; break;
    case Key::kEnd: k = VTERM_KEY_END; break;
    case Key::kInsert: k = VTERM_KEY_INS; break;
    case Key::kDelete: k = VTERM_KEY_DEL; break;
    case Key::kPageUp: k = VTERM_KEY_PAGEUP; break;
    case Key::kPageDown: k = VTERM_KEY_PAGEDOWN; break;
    case Key::kBackspace: k = VTERM_KEY_BACKSPACE; break;
    case Key::kF1: k = static_cast<VTermKey>(VTERM_KEY_FUNCTION(1)); break;
  }
  vterm_keyboard_key(vt_, k, VTERM_MOD_NONE);  // written to the program by OnOutput
}

void PtySession::Resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  // The emulator is resized before the program hears of it through SIGWINCH, so that the redraw
  // meets a grid of the new size.
  vterm_set_size(vt_, rows, cols);
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &ws);
}

void PtySession::Signal(int sig) {
  if (Running()) kill(pid_, sig);
}

void PtySession::OnOutput(const char* s, size_t len, void* user) {
  static_cast<PtySession*>(user)->Type(std::string(s, len));
}

int PtySession::OnBell(void* user) {
  ++static_cast<PtySession*>(user)->bells_;
  return 1;
}

int PtySession::OnTermProp(int prop, void* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE)
    static_cast<PtySession*>(user)->cursorVisible_ = static_cast<VTermValue*>(value)->boolean != 0;
  return 1;
}

// Waits up to timeoutMs for the first output, then takes all that is ready. Each chunk read raises
// changes_, by which Settle tells activity from quiet.
void PtySession::Feed(int timeoutMs) {
  if (master_ < 0) return;
  struct pollfd p {master_, POLLIN, 0};
  const int r = poll(&p, 1, timeoutMs);
  if (r > 0) {
    char buf[8192];
    for (;;) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        Input(buf, static_cast<size_t>(n));
        ++changes_;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (n < 0 && errno != EAGAIN)) {
        // EIO: the program has closed the terminal; it has ended or is ending.
        Reap(false);
        // After a hangup poll returns at once, so without this 5 ms pause the waiting loops would
        // spin until the child can be reaped.
        if (!exited_) {
          struct timespec ts {0, 5000000};
          nanosleep(&ts, nullptr);
        }
      }
      break;
    }
  } else {
    // With no output to read, this is where the end of a program is noticed while something else
    // still holds the terminal open.
    Reap(false);
  }
}

// With stopAtEnd_ set, the emulator is frozen just before the program leaves the alternate screen,
// so its last full screen stays readable. Whatever follows the sequence is collected in after_.
void PtySession::Input(const char* bytes, size_t n) {
  static const std::string kEnd = "\x1b[?1049l";  // xterm's rmcup
  if (!stopAtEnd_) {
    vterm_input_write(vt_, bytes, n);
    return;
  }
  if (stopped_) {
    after_.append(bytes, n);
    return;
  }
  held_.append(bytes, n);
  const size_t at = held_.find(kEnd);
  if (at != std::string::npos) {
    vterm_input_write(vt_, held_.data(), at);
    after_ = held_.substr(at + kEnd.size());
    held_.clear();
    stopped_ = true;
    return;
  }
  // Keep back a tail that could be the start of the sequence.
  size_t keep = 0;
  // The longest match wins, and a whole sequence was ruled out above. If a chunk ends in "abc",
  // ESC, "[?10", five bytes are kept and "abc" is shown; a next chunk of "49l" then completes the
  // sequence.
  for (size_t k = std::min(held_.size(), kEnd.size() - 1); k > 0; --k)
    if (held_.compare(held_.size() - k, k, kEnd, 0, k) == 0) {
      keep = k;
      break;
    }
  vterm_input_write(vt_, held_.data(), held_.size() - keep);
  held_.erase(0, held_.size() - keep);
}

void PtySession::Reap(bool block) {
  // Once reaped, the process number may be given to another process, so it is not waited for
  // again.
  if (pid_ <= 0 || exited_) return;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r == pid_) {
    exited_ = true;
    // Death by a signal is recorded as -1, which no ordinary exit status can equal.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
}

// The condition is tested before the clock, so even a timeout of 0 gets one test. Waiting goes in
// slices of at most 50 ms, after each of which the condition is tried again.
bool PtySession::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (condition()) return true;
    if (MsLeft(deadline) == 0) return false;
    // An ended program can change the screen only by output not yet read, so one last read and
    // test settle the answer without using up the timeout.
    if (exited_) {
      Feed(0);  // whatever is still in the pipe
      return condition();
    }
    Feed(MsLeft(deadline) < 50 ? MsLeft(deadline) : 50);
  }
}

// Searches the form Screen gives, with row labels and without trailing blanks. WaitForRow searches
// the row at full width, so there trailing blanks count.
bool PtySession::WaitForText(const std::string& text, int timeoutMs) {
  return WaitFor([&] { return Screen().find(text) != std::string::npos; }, timeoutMs);
}

bool PtySession::WaitForRow(int row, const std::string& text, int timeoutMs) {
  return WaitFor([&] { return Row(row).find(text) != std::string::npos; }, timeoutMs);
}

// Returns on quiet, on the program's end or on timeout without saying which. With quietMs 50 and
// no output, the 20 ms steps end it after about 60 ms.
void PtySession::Settle(int quietMs, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto quietSince = Clock::now();
  unsigned long seen = changes_;
  while (MsLeft(deadline) > 0 && !exited_) {
    Feed(20);
    if (changes_ != seen) {
      seen = changes_;
      quietSince = Clock::now();
    } else if (Clock::now() - quietSince >= std::chrono::milliseconds(quietMs)) {
      return;
    }
  }
}

bool PtySession::WaitExit(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!exited_ && MsLeft(deadline) > 0) Feed(MsLeft(deadline) < 50 ? MsLeft(deadline) : 50);
  // A program that overstays is killed, so it is gone whether the result is true or false.
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Reap(true);
    return false;
  }
  Feed(0);
  return true;
}

std::string PtySession::Row(int row) const { return Text(row, 1, cols_); }

// Places outside the screen on the left, above or below read as blanks, while the right edge ends
// the text, which may then be shorter than length.
std::string PtySession::Text(int row, int col, int length) const {
  std::string out;
  for (int c = col; c < col + length && c <= cols_; ++c) {
    VTermScreenCell cell;
    VTermPos pos{row - 1, c - 1};
    if (row < 1 || row > rows_ || c < 1 || !vterm_screen_get_cell(screen_, pos, &cell)) {
      out += ' ';
      continue;
    }
    AppendUtf8(out, cell.chars[0]);
  }
  return out;
}

std::string PtySession::Screen() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) {
    std::string line = Row(r);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Labels are padded to two places so that rows 1 to 99 line up, as in " 9|" and "10|".
    out += (r < 10 ? " " : "") + std::to_string(r) + "|" + line + "\n";
  }
  return out;
}

int PtySession::Find(int row, const std::string& text) const {
  // Column counting is by cells; texts searched for are plain ASCII.
  const size_t at = Row(row).find(text);
  // Columns start at 1, which leaves 0 free to mean not found.
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

// Builds a text-mode attribute byte: foreground in the low four bits, background times 16, and 128
// for blink. Bright white on blue is 1 * 16 + 15 = 31. The result is -1 when there is no such
// cell.
int PtySession::Attr(int row, int col) const {
  VTermScreenCell cell;
  if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell)) return -1;
  VTermState* state = vterm_obtain_state(vt_);
  // A colour as a number 0-15 of the attribute's numbering; -1 for the default.
  auto colour = [&](VTermColor c) -> int {
    if ((VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c))) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx < 16)
      return kAnsiToAttr[c.indexed.idx & 7] + (c.indexed.idx & 8);
    // Other colours are matched to the nearest of the 16 palette entries by squared RGB distance;
    // on a tie the lower index stays.
    vterm_state_convert_color_to_rgb(state, &c);
    int best = 0;
    long bestDist = -1;
    for (int i = 0; i < 16; ++i) {
      VTermColor p;
      vterm_state_get_palette_color(state, i, &p);
      const long dr = p.rgb.red - c.rgb.red, dg = p.rgb.green - c.rgb.green, db = p.rgb.blue - c.rgb.blue;
      const long d = dr * dr + dg * dg + db * db;
      if (bestDist < 0 || d < bestDist) {
        bestDist = d;
        best = kAnsiToAttr[i & 7] + (i & 8);
      }
    }
    return best;
  };
  int fg = colour(cell.fg), bg = colour(cell.bg);
  if (fg < 0) fg = 7;
  if (bg < 0) bg = 0;
  // The defaults must be filled in before the swap, and bold applied after it: reversed default
  // text gives 0 on 7, or 112, and bold then brightens the new foreground to give 120.
  if (cell.attrs.reverse) std::swap(fg, bg);
  if (cell.attrs.bold && fg < 8) fg += 8;
  int attr = (bg & 7) * 16 + fg;
  // The byte has three bits for the background, so a bright one shares the top bit with blink and
  // the two cannot be told apart in the result.
  if (cell.attrs.blink || bg >= 8) attr |= 128;
  return attr;
}

int PtySession::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int PtySession::CursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

// On Linux the master descriptor reports the settings of the program's side, so this can show
// whether line input and echo are on. A failed query also gives false.
bool PtySession::CanonicalWithEcho() const {
  struct termios t {};
  if (master_ < 0 || tcgetattr(master_, &t) != 0) return false;
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

}  // namespace melka::tools
