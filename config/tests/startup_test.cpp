// The start-up of the three built programs, run as a user runs them: in a
// fresh directory, without a terminal (standard input from /dev/null, output
// to files), and in a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tools/testsupport/programs.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace {

namespace fs = std::filesystem;

const std::string kCorrupted = "MELKA.CFG CONFIGURATION CORRUPTED OR NOT FOUND!!!--Please Configure Now!";
// Guards against a program that waits: far longer than any start-up takes.
constexpr auto kGuard = std::chrono::seconds(30);

using melka::Bin;
using melka::ReadFile;
using melka::WriteFile;

struct Outcome {
  bool ended = false;  // false: still running when the guard ran out (then killed)
  int status = -1;     // exit status, -1 when it did not exit normally
  std::string output;  // standard output (or everything the terminal got)
  std::string errors;  // standard error (not kept apart in a terminal)
};

// A fresh run directory (the program's current directory) beside the files
// that take its output.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    NewRunDir();
  }

  void NewRunDir() {
    run_ = root_ / ("run" + std::to_string(++runs_));
    fs::create_directory(run_);
  }

  // True when the program is built; otherwise the test cannot run.
  static bool Built(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

  static std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
  }

  // Waits for the child within the guard; kills it when the guard runs out.
  // drain, when given, is read while waiting (a terminal's output).
  // Once the output holds `trigger`, `reply` is written to drain once.
  static void Wait(pid_t pid, Outcome& outcome, int drain = -1, const std::string& trigger = "",
                   const std::string& reply = "") {
    bool replied = reply.empty();
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    int wstatus = 0;
    for (;;) {
      if (drain >= 0) {
        pollfd p{drain, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
          char buf[4096];
          const ssize_t n = read(drain, buf, sizeof buf);
          if (n > 0) outcome.output.append(buf, static_cast<size_t>(n));
        }
        if (!replied && outcome.output.find(trigger) != std::string::npos) {
          replied = write(drain, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
        }
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const pid_t r = waitpid(pid, &wstatus, WNOHANG);
      if (r == pid) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
        return;
      }
    }
    outcome.ended = true;
    if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
  }

  // Without a terminal: standard input from /dev/null, output to files, in a
  // session of its own (no controlling terminal).
  Outcome RunDetached(const std::string& program, const std::vector<std::string>& args) {
    const fs::path out = root_ / "stdout", err = root_ / "stderr";
    const pid_t pid = melka::StartProgram(program, args, run_, out, melka::kNoLimit, err);
    Outcome outcome;
    Wait(pid, outcome);
    outcome.output = ReadFile(out);
    outcome.errors = ReadFile(err);
    return outcome;
  }

  // In a pseudo-terminal of 80 x 25 as the controlling terminal. With
  // outputToFile, standard output goes to a file instead (input stays the
  // terminal). Once the terminal has shown `trigger`, `reply` is typed.
  Outcome RunInTerminal(const std::string& program, const std::vector<std::string>& args, bool outputToFile = false,
                        const std::string& trigger = "", const std::string& reply = "") {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return {};
    }
    const fs::path out = root_ / "stdout";
    std::vector<char*> argv = Argv(program, args);
    const pid_t pid = fork();
    if (pid == 0) {
      close(master);
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      if (chdir(run_.c_str()) != 0) _exit(126);
      dup2(slave, 0);
      dup2(slave, 2);
      if (outputToFile) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0) _exit(126);
        dup2(o, 1);
      } else {
        dup2(slave, 1);
      }
      if (slave > 2) close(slave);
      setenv("TERM", "xterm", 1);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(slave);
    Outcome outcome;
    Wait(pid, outcome, master, trigger, reply);
    close(master);
    return outcome;
  }

  melka::TempDir tmp_{"melka-startup"};
  fs::path root_, run_;
  int runs_ = 0;
};

#define REQUIRE_BUILT(program) ASSERT_TRUE(Built(program)) << (program) << " is not built"

std::vector<fs::path> Entries(const fs::path& dir) {
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  return names;
}

TEST_F(StartupTest, ReceiverInAnEmptyDirectoryCreatesAnEmptyConfigurationAndEnds) {
  const std::string melka = Bin("MELKA");
  REQUIRE_BUILT(melka);
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"P1.PKT"}}) {
    const std::string where = args.empty() ? "no argument" : "with a packet path";
    NewRunDir();
    const Outcome o = RunDetached(melka, args);
    ASSERT_TRUE(o.ended) << where << ": still waiting after the guard";
    EXPECT_EQ(o.status, 0) << where << "; stderr: " << o.errors;
    EXPECT_EQ(Entries(run_), std::vector<fs::path>{"MELKA.CFG"}) << where;
    EXPECT_EQ(fs::file_size(run_ / "MELKA.CFG"), 0u) << where;
    EXPECT_NE(o.output.find(kCorrupted), std::string::npos) << where << "; stdout: " << o.output;
    EXPECT_EQ(o.output.find('\x1b'), std::string::npos) << where << ": plain lines, no escape sequences";
  }
}

TEST_F(StartupTest, InteractiveProgramsWithoutATerminalEndWithOneLine) {
  for (const char* name : {"MELKAM", "MELKACFG"}) {
    const std::string program = Bin(name);
    REQUIRE_BUILT(program);
    for (bool validConfig : {false, true}) {
      for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"X"}}) {
        const std::string where = std::string(name) + (validConfig ? ", valid file" : ", no file") +
                                  (args.empty() ? ", no argument" : ", an argument");
        NewRunDir();
        if (validConfig) WriteFile(run_ / "MELKA.CFG", std::string(256, '\0'));
        const Outcome o = RunDetached(program, args);
        ASSERT_TRUE(o.ended) << where << ": still waiting after the guard";
        EXPECT_EQ(o.status, 1) << where;
        EXPECT_GT(o.errors.size(), 1u) << where;
        EXPECT_EQ(std::count(o.errors.begin(), o.errors.end(), '\n'), 1) << where << ": " << o.errors;
        EXPECT_EQ(o.errors.back(), '\n') << where;
      }
    }
  }
}

TEST_F(StartupTest, InteractiveProgramsWithAValidFileAndAnArgumentEndAtOnceInATerminal) {
  for (const char* name : {"MELKAM", "MELKACFG"}) {
    const std::string program = Bin(name);
    REQUIRE_BUILT(program);
    NewRunDir();
    std::string record(256, '\0');
    record.replace(0, 5, "DATA\\");
    WriteFile(run_ / "MELKA.CFG", record);
    const Outcome o = RunInTerminal(program, {"X"});
    ASSERT_TRUE(o.ended) << name << ": still waiting after the guard";
    EXPECT_EQ(o.status, 0) << name;
    EXPECT_EQ(ReadFile(run_ / "MELKA.CFG"), record) << name;
    EXPECT_EQ(Entries(run_), std::vector<fs::path>{"MELKA.CFG"}) << name;
  }
}

TEST_F(StartupTest, InteractiveProgramsWithAValidFileAndNoArgumentWaitAtTheirMenu) {
  for (const char* name : {"MELKAM", "MELKACFG"}) {
    const std::string program = Bin(name);
    REQUIRE_BUILT(program);
    NewRunDir();
    const std::string record(256, ' ');
    WriteFile(run_ / "MELKA.CFG", record);
    const Outcome o = RunInTerminal(program, {}, false, "Choice:", "q");
    ASSERT_TRUE(o.ended) << name << ": still waiting after the guard";
    EXPECT_EQ(o.status, 0) << name;
    EXPECT_NE(o.output.find("Choice:"), std::string::npos) << name << ": the menu was shown";
    EXPECT_EQ(ReadFile(run_ / "MELKA.CFG"), record) << name;
  }
}

TEST_F(StartupTest, InteractiveProgramsNeedTheirOutputOnATerminal) {
  for (const char* name : {"MELKAM", "MELKACFG"}) {
    const std::string program = Bin(name);
    REQUIRE_BUILT(program);
    NewRunDir();
    const Outcome o = RunInTerminal(program, {}, true);
    ASSERT_TRUE(o.ended) << name << ": still waiting after the guard";
    EXPECT_EQ(o.status, 1) << name;
  }
}

}  // namespace
