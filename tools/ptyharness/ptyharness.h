// Driving a program in a real pseudo-terminal, as a person at a terminal
// would: the program runs under forkpty with TERM=xterm-256color on a
// 25 x 80 screen; everything it writes is fed into a libvterm screen, whose
// cells are read back as characters and as the system's attribute numbers
// (colours mapped back by colour: blue is 1, red 4, bright colours 8 to 15);
// keys are typed as bytes, or through libvterm for the keys whose sequences
// depend on the terminal's mode (arrows and the other cursor keys). Every
// wait has a timeout; a child still running when the session ends is killed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

typedef struct VTerm VTerm;
typedef struct VTermScreen VTermScreen;

namespace melka::tools {

// Typed keys.
inline constexpr const char* kEnter = "\r";
inline constexpr const char* kEsc = "\x1b";

enum class Key { kUp, kDown, kLeft, kRight, kHome, kEnd, kInsert, kDelete, kPageUp, kPageDown, kBackspace, kF1 };

class PtySession {
 public:
  explicit PtySession(int rows = 25, int cols = 80);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Starts the program with its arguments in the directory. False with
  // Error() set when it cannot be started.
  bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);
  const std::string& Error() const { return error_; }

  // Input as typed: text, kEnter, kEsc.
  void Type(const std::string& bytes);
  // A cursor or editing key, in the sequence the terminal's current mode sends.
  void Press(Key key);

  // Reads what the program writes until the condition holds or the time is
  // up; the condition is tested after every piece of output. True when it held.
  bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 20000);
  bool WaitForText(const std::string& text, int timeoutMs = 20000);          // anywhere on the screen
  bool WaitForRow(int row, const std::string& text, int timeoutMs = 20000);  // within row
  // Lets the program run until its screen has not changed for quietMs.
  void Settle(int quietMs = 300, int timeoutMs = 5000);
  // Waits for the program to end; kills it when the time is up (false).
  bool WaitExit(int timeoutMs = 20000);
  // Keeps the screen as the program last drew it in full-screen mode: what
  // it writes after leaving that mode (the terminal's rmcup sequence) is kept
  // out of the screen and collected in After() instead. Set before Start.
  void StopAtFullScreenEnd() { stopAtEnd_ = true; }
  const std::string& After() const { return after_; }

  // Makes the terminal rows x cols, as a user resizing its window: the
  // screen is resized and the program gets SIGWINCH from the kernel.
  void Resize(int rows, int cols);

  // Sends the program a signal (SIGTERM, SIGHUP: as when its terminal goes).
  void Signal(int sig);
  bool Running() const { return pid_ > 0 && !exited_; }
  // Exit status when it ended normally, else -1.
  int ExitStatus() const { return exitStatus_; }

  // The screen, rows and columns from 1.
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  std::string Row(int row) const;          // all columns, UTF-8
  std::string Text(int row, int col, int length) const;
  std::string Screen() const;              // every row, for failure messages
  int Attr(int row, int col) const;        // attribute byte: bg * 16 + fg, blink 128
  int CursorRow() const;
  int CursorCol() const;
  bool CursorVisible() const { return cursorVisible_; }
  int Bells() const { return bells_; }
  // Column (from 1) where text starts in the row, 0 when it is not there.
  int Find(int row, const std::string& text) const;

  // The pseudo-terminal's line settings now: canonical input and echo on,
  // as a terminal is left when a program has restored it.
  bool CanonicalWithEcho() const;

 private:
  void Feed(int timeoutMs);  // one read with a timeout
  void Input(const char* bytes, size_t n);
  void Reap(bool block);
  static int OnBell(void* user);
  static int OnTermProp(int prop, void* value, void* user);
  static void OnOutput(const char* s, size_t len, void* user);

  int rows_, cols_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int exitStatus_ = -1;
  bool cursorVisible_ = true;
  int bells_ = 0;
  unsigned long changes_ = 0;  // pieces of output seen
  bool stopAtEnd_ = false;
  bool stopped_ = false;
  std::string held_;   // output that may be the start of the end sequence
  std::string after_;  // output after it
  std::string error_;
  void* callbacks_ = nullptr;
};

}  // namespace melka::tools
