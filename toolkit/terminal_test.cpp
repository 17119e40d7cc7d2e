// The terminal console on a real pseudo-terminal: a child process runs the
// console on the pty's slave side while the test types byte sequences into
// the master side as a terminal would send them, reads back the decoded key
// codes through a pipe, and checks the terminal's modes while the console
// runs and after it is gone (closed, exited, killed by a signal).
#include "toolkit/terminal.h"
#include "toolkit/internalfault.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/keyboard.h"
#include "toolkit/product.h"
#include "toolkit/program.h"
#include "toolkit/screen.h"

namespace melka {
namespace {

constexpr auto kTimeout = std::chrono::seconds(10);

bool HaveTerminfo(const char* term) {
  for (const char* dir : {"/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo"}) {
    const std::string path = std::string(dir) + "/" + term[0] + "/" + term;
    if (access(path.c_str(), R_OK) == 0) return true;
  }
  return false;
}

// Writes one line to the test through the report pipe.
void Report(int fd, const std::string& line) {
  const std::string s = line + "\n";
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

struct PtyChild {
  pid_t pid = -1;
  int master = -1;
  int reports = -1;
  std::string output;   // everything the child wrote to the terminal
  std::string pending;  // report bytes not yet taken as a line
  int status = 0;
  bool exited = false;
  bool masterDone = false;

  ~PtyChild() {
    if (pid > 0 && !exited) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
    if (reports >= 0) close(reports);
  }

  // Starts body in a child on a new pty of the given size and terminal type;
  // the child's exit status is body's result.
  bool Start(const char* term, const char* locale, int rows, int cols, const std::function<int(int)>& body) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::fflush(nullptr);
    winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return false;
    if (pid == 0) {
      close(fds[0]);
      rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      setenv("TERM", term, 1);
      setenv("LC_ALL", locale, 1);
      unsetenv("LINES");
      unsetenv("COLUMNS");
      int rc = 99;
      try {
        rc = body(fds[1]);
      } catch (...) {
        rc = 98;
      }
      _exit(rc);
    }
    close(fds[1]);
    reports = fds[0];
    return true;
  }

  // Waits for the next report line, reading the terminal's output meanwhile
  // so that the child never blocks on a full pty.
  bool NextReport(std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return true;
      }
      if (!Pump(100)) return false;
    }
    return false;
  }

  // One round of reading whatever is there (waiting up to ms for it); false
  // when the reports ended.
  bool Pump(int ms) {
    pollfd p[2] = {{reports, POLLIN, 0}, {master, POLLIN, 0}};
    if (poll(p, masterDone ? 1 : 2, ms) < 0) return errno == EINTR;
    char buf[4096];
    if (!masterDone && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) DrainMaster();
    if (p[0].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = read(reports, buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  void DrainMaster() {
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0)
      output.append(buf, static_cast<size_t>(n));
    else
      masterDone = true;  // the child's side of the terminal is closed
  }

  // Reads the terminal's output until it holds text (or the time is up).
  void AwaitOutput(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (output.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline && Pump(50)) {
    }
  }

  void Type(const std::string& bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

  // Waits for the child to end (it is killed after the time limit).
  bool Wait() {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        // Take what the child wrote last.
        pollfd p = {master, POLLIN, 0};
        while (!masterDone && poll(&p, 1, 100) > 0) DrainMaster();
        return true;
      }
      pollfd p = {master, POLLIN, 0};
      if (!masterDone && poll(&p, 1, 50) > 0)
        DrainMaster();
      else
        usleep(10000);
    }
    return false;
  }

  termios Modes() const {
    termios t = {};
    tcgetattr(master, &t);
    return t;
  }
};

bool Cooked(const termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG); }
bool Raw(const termios& t) { return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO) && !(t.c_lflag & ISIG); }

// The child's side: opens the console, reports its size and colour and an
// idle poll, then reports every key until Esc, closes the console and says so.
int EchoKeys(int fd) {
  auto con = OpenTerminalConsole();
  Report(fd, "ready " + std::to_string(con->Rows()) + " " + std::to_string(con->Columns()) + " " +
                 std::to_string(con->Colour() ? 1 : 0));
  Report(fd, "poll " + std::to_string(con->ReadKey(false)));
  for (;;) {
    const int k = con->ReadKey(true);
    Report(fd, std::to_string(k));
    if (k == 27) break;
  }
  con.reset();
  Report(fd, "closed");
  return 0;
}

struct KeyCase {
  std::string bytes;
  int code;
};

std::string Visible(const std::string& bytes) {
  std::string s;
  for (char c : bytes) s += (c == '\033') ? std::string("ESC") : std::string(1, c);
  return s;
}

void RunKeys(const char* term, const std::vector<KeyCase>& cases) {
  PtyChild child;
  ASSERT_TRUE(child.Start(term, "C", 25, 80, EchoKeys));
  std::string line;
  ASSERT_TRUE(child.NextReport(line)) << term;
  EXPECT_EQ(line.substr(0, 12), "ready 25 80 ") << term;
  EXPECT_TRUE(Raw(child.Modes())) << term << ": raw while the console runs";
  ASSERT_TRUE(child.NextReport(line));
  EXPECT_EQ(line, "poll 0") << term;
  for (const KeyCase& c : cases) {
    child.Type(c.bytes);
    ASSERT_TRUE(child.NextReport(line)) << term << " " << Visible(c.bytes);
    EXPECT_EQ(line, std::to_string(c.code)) << term << " " << Visible(c.bytes);
  }
  child.Type("\033");  // Esc alone, answered without more bytes
  ASSERT_TRUE(child.NextReport(line)) << term;
  EXPECT_EQ(line, "27") << term;
  ASSERT_TRUE(child.NextReport(line)) << term;
  EXPECT_EQ(line, "closed") << term;
  EXPECT_TRUE(Cooked(child.Modes())) << term << ": restored after closing";
  ASSERT_TRUE(child.Wait());
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << term;
}

// What every terminal sends for the plain keys, and the xterm-style
// modified cursor keys that tmux and others pass on.
std::vector<KeyCase> CommonKeys() {
  return {
      {"a", 'a'},       {"Z", 'Z'},       {"\x03", 3},      {"\t", 9},        {"\r", 13},
      {"\x7f", 8},      {"\x08", 8},      {"\033[2~", 338}, {"\033[3~", 339}, {"\033[5~", 329},
      {"\033[6~", 337}, {"\033[21~", 324}, {"\033[1;5D", 371}, {"\033[1;5C", 372}, {"\033[1;5F", 373},
  };
}

TEST(TerminalConsole, DecodesXtermKeys) {
  if (!HaveTerminfo("xterm-256color")) GTEST_SKIP() << "no terminfo for xterm-256color";
  std::vector<KeyCase> cases = CommonKeys();
  const std::vector<KeyCase> xterm = {
      {"\033OA", 328}, {"\033OB", 336}, {"\033OC", 333}, {"\033OD", 331}, {"\033[A", 328}, {"\033[D", 331},
      {"\033OH", 327}, {"\033OF", 335}, {"\033[H", 327}, {"\033[F", 335}, {"\033[1~", 327}, {"\033[4~", 335},
      {"\033OP", 315}, {"\033OS", 318}, {"\033[15~", 319}, {"\033[11~", 315}, {"\033Od", 371}, {"\033Oc", 372},
  };
  cases.insert(cases.end(), xterm.begin(), xterm.end());
  RunKeys("xterm-256color", cases);
}

TEST(TerminalConsole, DecodesLinuxConsoleKeys) {
  if (!HaveTerminfo("linux")) GTEST_SKIP() << "no terminfo for linux";
  std::vector<KeyCase> cases = CommonKeys();
  const std::vector<KeyCase> linux = {
      {"\033[A", 328},  {"\033[B", 336},  {"\033[C", 333},  {"\033[D", 331},  {"\033[1~", 327},
      {"\033[4~", 335}, {"\033[[A", 315}, {"\033[[E", 319}, {"\033[17~", 320}, {"\033[5D", 371},
  };
  cases.insert(cases.end(), linux.begin(), linux.end());
  RunKeys("linux", cases);
}

TEST(TerminalConsole, DecodesScreenKeys) {
  if (!HaveTerminfo("screen")) GTEST_SKIP() << "no terminfo for screen";
  std::vector<KeyCase> cases = CommonKeys();
  const std::vector<KeyCase> screen = {
      {"\033OA", 328}, {"\033OD", 331}, {"\033[1~", 327}, {"\033[4~", 335}, {"\033OP", 315}, {"\033[A", 328},
  };
  cases.insert(cases.end(), screen.begin(), screen.end());
  RunKeys("screen", cases);
}

TEST(TerminalConsole, ReportsTheTerminalsSizeAndColours) {
  struct Case {
    const char* term;
    int rows, cols;
    std::string ready;
  } cases[] = {
      {"xterm-256color", 43, 100, "ready 43 100 1"},
      {"vt100", 25, 80, "ready 25 80 0"},
  };
  for (const Case& c : cases) {
    if (!HaveTerminfo(c.term)) continue;
    PtyChild child;
    ASSERT_TRUE(child.Start(c.term, "C", c.rows, c.cols, EchoKeys));
    std::string line;
    ASSERT_TRUE(child.NextReport(line)) << c.term;
    EXPECT_EQ(line, c.ready) << c.term;
    ASSERT_TRUE(child.NextReport(line)) << c.term;  // the idle poll is done
    child.Type("\033");
    ASSERT_TRUE(child.Wait()) << c.term;
  }
}

TEST(TerminalConsole, FallsBackToACommonTerminalWithoutAUsableTerm) {
  if (!HaveTerminfo("xterm-256color")) GTEST_SKIP() << "no xterm-256color terminfo";
  // TERM empty, one that cannot place the cursor, one that does not exist.
  for (const char* term : {"", "dumb", "no-such-terminal"}) {
    PtyChild child;
    ASSERT_TRUE(child.Start(term, "C", 25, 80, EchoKeys));
    std::string line;
    ASSERT_TRUE(child.NextReport(line)) << term;
    EXPECT_EQ(line, "ready 25 80 1") << term;
    ASSERT_TRUE(child.NextReport(line)) << term;
    child.Type("\033");
    ASSERT_TRUE(child.Wait()) << term;
  }
}

TEST(TerminalConsole, RestoresTheTerminalWhenEnded) {
  // How the child ends: -1 by exit() with the console still open, 0 by
  // RestoreTerminal() and then a report, else killed by that signal.
  for (int how : {-1, 0, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    PtyChild child;
    ASSERT_TRUE(child.Start("xterm-256color", "C", 25, 80, [how](int fd) {
      auto con = OpenTerminalConsole().release();  // left open on purpose
      Report(fd, "ready");
      con->ReadKey(true);  // the test has seen the modes
      if (how == -1) std::exit(7);
      if (how == 0) {
        RestoreTerminal();
        Report(fd, "restored");
        for (;;) pause();
      }
      for (;;) con->ReadKey(true);
      return 0;
    }));
    std::string line;
    ASSERT_TRUE(child.NextReport(line)) << how;
    ASSERT_EQ(line, "ready") << how;
    EXPECT_TRUE(Raw(child.Modes())) << how;
    child.Type("g");
    if (how == 0) {
      ASSERT_TRUE(child.NextReport(line)) << how;
      EXPECT_EQ(line, "restored");
      EXPECT_TRUE(Cooked(child.Modes())) << "after RestoreTerminal";
      kill(child.pid, SIGKILL);
    } else if (how > 0) {
      kill(child.pid, how);
    }
    ASSERT_TRUE(child.Wait()) << how;
    EXPECT_TRUE(Cooked(child.Modes())) << how;
    if (how == -1) {
      EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 7);
    } else if (how > 0) {
      EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == how) << how;
      // The alternate screen was left.
      EXPECT_NE(child.output.rfind("\033[?1049l"), std::string::npos) << how;
    }
  }
}

TEST(TerminalConsole, ShowsControlCodesAsPrintableStandIns) {
  struct Case {
    const char* locale;
    std::string shown;
  } cases[] = {
      {"C", "<?[31m?>"},
      {"C.UTF-8", "<\u2190[31m\u263a>"},
  };
  for (const Case& c : cases) {
    PtyChild child;
    ASSERT_TRUE(child.Start("xterm-256color", c.locale, 25, 80, [](int fd) {
      auto con = OpenTerminalConsole();
      InstallConsole(con.get());
      PRINTAT("HELLO WORLD", 3, 10, 30);
      PRINTAT("<\033[31m\001>", 5, 1, 7);
      Report(fd, "drawn");
      con->ReadKey(true);
      InstallConsole(nullptr);
      return 0;
    }));
    std::string line;
    ASSERT_TRUE(child.NextReport(line)) << c.locale;
    child.AwaitOutput(c.shown);
    child.Type("x");
    ASSERT_TRUE(child.Wait()) << c.locale;
    EXPECT_NE(child.output.find("HELLO WORLD"), std::string::npos) << c.locale;
    EXPECT_NE(child.output.find(c.shown), std::string::npos) << c.locale;
    EXPECT_EQ(child.output.find("\033[31m\001"), std::string::npos) << c.locale;
  }
}

TEST(TerminalConsole, PollingLoopStillGetsItsKey) {
  PtyChild child;
  ASSERT_TRUE(child.Start("xterm-256color", "C", 25, 80, [](int fd) {
    auto con = OpenTerminalConsole();
    for (int i = 0; i < 200; ++i) {
      if (con->ReadKey(false) != 0) return 2;
    }
    Report(fd, "idle");
    int k = 0;
    while (k == 0) k = con->ReadKey(false);
    Report(fd, std::to_string(k));
    return 0;
  }));
  std::string line;
  ASSERT_TRUE(child.NextReport(line));
  EXPECT_EQ(line, "idle");
  child.Type("\033[3~");
  ASSERT_TRUE(child.NextReport(line));
  EXPECT_EQ(line, "339");
  ASSERT_TRUE(child.Wait());
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
}

TEST(TerminalConsole, MapsAttributeColoursByColour) {
  // Each attribute's foreground and background as xterm-256color sets them
  // (bright foregrounds on the terminal's bright colours).
  struct Case {
    uint8_t attr;
    std::string foreground, background;
  } cases[] = {
      {0x1E, "\033[93m", "\033[44m"},  // yellow on blue
      {0x04, "\033[31m", "\033[40m"},  // red on black
      {0x70, "\033[30m", "\033[47m"},  // black on light grey
      {0x26, "\033[33m", "\033[42m"},  // brown on green
      {0x53, "\033[36m", "\033[45m"},  // cyan on magenta
      {0x6D, "\033[95m", "\033[43m"},  // light magenta on brown
      {0x09, "\033[94m", "\033[40m"},  // light blue on black
  };
  for (const Case& c : cases) {
    PtyChild child;
    const uint8_t attr = c.attr;
    ASSERT_TRUE(child.Start("xterm-256color", "C", 25, 80, [attr](int fd) {
      auto con = OpenTerminalConsole();
      con->Put(0, "COLOURED", attr);
      con->Present();
      Report(fd, "drawn");
      con->ReadKey(true);
      return 0;
    }));
    std::string line;
    ASSERT_TRUE(child.NextReport(line));
    child.AwaitOutput("COLOURED");
    child.Type("x");
    ASSERT_TRUE(child.Wait());
    const std::string drawn = child.output.substr(0, child.output.find("COLOURED"));
    EXPECT_NE(drawn.find(c.foreground), std::string::npos) << int(c.attr);
    EXPECT_NE(drawn.find(c.background), std::string::npos) << int(c.attr);
  }
}

TEST(TerminalConsole, KeepsTheFinalScreenReadableWhenAsked) {
  PtyChild child;
  ASSERT_TRUE(child.Start("xterm-256color", "C", 25, 80, [](int fd) {
    auto con = OpenTerminalConsole(true);
    InstallConsole(con.get());
    KCLS(7);
    PRINTCTR("RECEIVER DONE", 1, 31);
    PRINTAT("LAST LINE", 4, 1, 14);
    InstallConsole(nullptr);
    con.reset();
    Report(fd, "closed");
    return 0;
  }));
  std::string line;
  ASSERT_TRUE(child.NextReport(line));
  ASSERT_TRUE(child.Wait());
  const size_t left = child.output.rfind("\033[?1049l");
  ASSERT_NE(left, std::string::npos);
  // After the alternate screen is left, the screen's rows as plain lines.
  const std::string after = child.output.substr(left);
  EXPECT_NE(after.find(std::string(33, ' ') + "RECEIVER DONE\r\n\r\n\r\nLAST LINE\r\n"), std::string::npos);
}

TEST(PlainConsole, WritesNonBlankTextsAsPlainLines) {
  // The plain console writes to standard output: run it in a child whose
  // standard output is a pipe.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    auto con = OpenPlainConsole();
    InstallConsole(con.get());
    int rc = 0;
    if (ScreenRows() != 25 || ScreenColumns() != 80) rc = 2;
    KCLS(7);                                 // all blank: nothing
    PRINTCTR("TITLE", 1, 31);                // leading blanks are not written: the text only
    PRINTEOL("Receiving FILE.ZIP", 3, 1, 14);  // text, then blanks: nothing for the blanks
    PRINTAT("  indented  ", 4, 1, 7);
    PRINTAT("bad\033[2Jtext", 5, 1, 7);
    Bell();
    SETCURS(5, 5);
    ShowCursor(false);
    if (POLLKEY() != 0) rc = 3;
    try {
      WAITKEY();
      rc = 4;
    } catch (const KeysExhausted&) {
    }
    InstallConsole(nullptr);
    std::fflush(stdout);
    _exit(rc);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(out, "TITLE\nReceiving FILE.ZIP\n  indented\nbad?[2Jtext\n");
}


TEST(CommandLineOf, JoinsTheArgumentsWithBlanks) {
  char prog[] = "melka", a[] = "C:\\NET\\P1.PKT", b[] = "two words", c[] = "";
  char* argv[] = {prog, a, b, c, nullptr};
  EXPECT_EQ(CommandLineOf(1, argv), "");
  EXPECT_EQ(CommandLineOf(2, argv), "C:\\NET\\P1.PKT");
  EXPECT_EQ(CommandLineOf(3, argv), "C:\\NET\\P1.PKT two words");
  EXPECT_EQ(CommandLineOf(4, argv), "C:\\NET\\P1.PKT two words ");
}

// A child with standard input from /dev/null and standard output and error
// on pipes; what it wrote to each, and its exit status.
struct PipedRun {
  std::string out, err;
  int status = 0;
};

PipedRun RunPiped(const std::function<int()>& body) {
  PipedRun run;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return run;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    int rc = 99;
    try {
      rc = body();
    } catch (...) {
    }
    std::fflush(nullptr);
    _exit(rc);
  }
  close(out[1]);
  close(err[1]);
  for (int fd : {out[0], err[0]}) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) (fd == out[0] ? run.out : run.err).append(buf, static_cast<size_t>(n));
    close(fd);
  }
  waitpid(pid, &run.status, 0);
  return run;
}

int ShowCommandLine(const std::string& line) {
  PRINTAT("LINE=" + line + "   ", 5, 1, 14);
  return 5;
}

int Throws(const std::string&) { throw std::runtime_error("boom"); }

int DrawsThenThrows(const std::string& line) {
  ShowCommandLine(line);
  return Throws(line);
}

char progName[] = "/usr/local/bin/melka";
char packet[] = "P1.PKT";
char extra[] = "X";
char* testArgv[] = {progName, packet, extra, nullptr};
constexpr ProgramAbout kAbout = {"MELKAM", "Usage: MELKAM\n"};

TEST(RunInteractive, WithoutATerminalSaysSoOnceAndEnds) {
  const PipedRun run = RunPiped([] { return RunInteractive(kAbout, 3, testArgv, ShowCommandLine); });
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
  EXPECT_EQ(run.err, "MELKAM: needs a terminal (standard input and output must be a terminal)\n");
  EXPECT_EQ(run.out, "");
}

TEST(RunUnattended, WithoutATerminalWritesPlainLines) {
  const PipedRun run = RunPiped([] { return RunUnattended(kAbout, 3, testArgv, ShowCommandLine); });
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 5) << run.status;
  EXPECT_EQ(run.out, "LINE=P1.PKT X\n");
  EXPECT_EQ(run.err, "");
}

TEST(RunUnattended, HelpAndVersionAreAnsweredWithoutRunningTheBody) {
  char help[] = "--help";
  char version[] = "--version";
  static char* helpArgv[] = {progName, help, extra, nullptr};
  static char* versionArgv[] = {progName, version, nullptr};
  const PipedRun h = RunPiped([] { return RunUnattended(kAbout, 3, helpArgv, Throws); });
  EXPECT_TRUE(WIFEXITED(h.status) && WEXITSTATUS(h.status) == 0) << h.status;
  EXPECT_EQ(h.out, "Usage: MELKAM\n");
  EXPECT_EQ(h.err, "");
  const PipedRun v = RunPiped([] { return RunInteractive(kAbout, 2, versionArgv, Throws); });
  EXPECT_TRUE(WIFEXITED(v.status) && WEXITSTATUS(v.status) == 0) << v.status;
  EXPECT_EQ(v.out, "MELKAM (MELKA System) 6\n" + TitleLine() + "\n");
}

int FaultsInternally(const std::string&) { RaiseInternalFault("a lock that would wait for itself"); }

TEST(RunUnattended, AnInternalFaultEndsWithStatus70AndSaysWhy) {
  const PipedRun run = RunPiped([] { return RunUnattended(kAbout, 3, testArgv, FaultsInternally); });
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 70) << run.status;
  EXPECT_EQ(run.err, "melka: internal fault: a lock that would wait for itself\n");
}

TEST(RunUnattended, ReportsAFailureOnStandardError) {
  const PipedRun run = RunPiped([] { return RunUnattended(kAbout, 3, testArgv, Throws); });
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
  EXPECT_EQ(run.err, "melka: boom\n");
}

TEST(RunInteractive, RunsTheBodyOnTheTerminalAndRestoresIt) {
  struct Case {
    ProgramMain body;
    int status;
    std::string afterwards;  // written to the terminal after leaving the alternate screen
  } cases[] = {
      {ShowCommandLine, 5, ""},
      {DrawsThenThrows, 1, "MELKAM: boom\r\n"},
  };
  for (const Case& c : cases) {
    PtyChild child;
    const ProgramMain body = c.body;
    ASSERT_TRUE(child.Start("xterm-256color", "C", 25, 80,
                            [body](int) { return RunInteractive(kAbout, 3, testArgv, body); }));
    ASSERT_TRUE(child.Wait());
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == c.status) << child.status;
    EXPECT_TRUE(Cooked(child.Modes()));
    const size_t left = child.output.rfind("\033[?1049l");
    ASSERT_NE(left, std::string::npos);
    EXPECT_NE(child.output.find("LINE=P1.PKT X"), std::string::npos);
    const std::string after = child.output.substr(left);
    if (c.afterwards.empty()) {
      EXPECT_EQ(after.find("MELKAM"), std::string::npos);
    } else {
      EXPECT_NE(after.find(c.afterwards), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace melka
