// What the tests of the network stand-in share: a stand-in receiver that
// records the packets it is given, a one-block net-file message, and a carry
// stepped from one pause between its read and its removal to the next.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/testsupport/content.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/wholefile.h"

namespace melka::tools::test {

// Records every run (in its system's directory) with its arguments, takes
// the host's file it is run on as the receiver does (the host leaves it) and,
// once, posts the reply that a test left for it in REPLY.PKT.
inline constexpr const char* kFakeReceiver =
    "#!/bin/sh\n"
    "echo \"$*\" >> RECEIVED.LOG\n"
    "cat \"$1\" >> RECEIVED.PKT && rm \"$1\"\n"
    "if [ -f REPLY.PKT ]; then cat REPLY.PKT >> NET/P398.NET; rm REPLY.PKT; fi\n";

// A one-block net-file message of system 1 for `to` (0 with a list), with
// dataBytes of pattern bytes from seed.
inline std::vector<uint8_t> Block(int16_t to, std::vector<int16_t> list, size_t dataBytes, uint32_t seed) {
  testpkt::NetSpec n;
  n.toSystem = to;
  n.fromSystem = 1;
  n.destTotal = static_cast<int16_t>(list.empty() ? 1 : list.size());
  n.after = testpkt::BuildEntryAndNote("A.TXT", static_cast<int32_t>(dataBytes), 45000.5, 1, n.destTotal);
  testpkt::Append(n.after, PatternBytes(dataBytes, seed));
  return testpkt::BuildMessage(testpkt::NetMessage(to, 1, testpkt::BuildNetBody(n), std::move(list)));
}

// A carry started with --pause, stepped from one pause to the next: Next()
// waits until carry stands between reading a file and removing it (and
// gives that file's path) or has ended (and gives ""); Release() lets it go
// on. The waits are for what carry writes, not for a time; the bound on
// them only keeps a broken carry from hanging the test.
class PausedCarry {
 public:
  PausedCarry(const std::vector<std::string>& args, const std::string& dir)
      : marker_(dir + "/paused"), out_(dir + "/carry.out") {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--pause", marker_});
    pid_ = StartProgram(Bin("netsim"), all, dir, out_);
  }
  ~PausedCarry() {
    if (pid_ > 0 && status_ < -1) {
      kill(-pid_, SIGKILL);
      WaitFor(pid_);
    }
  }
  std::string Next() { return Wait(true); }
  void Release() { std::filesystem::remove(marker_); }
  void Signal(int signal) { kill(-pid_, signal); }  // as a Ctrl-C at the terminal reaches its group
  // Waits for the end alone (after a signal); the exit status.
  int End() {
    Wait(false);
    return status_;
  }
  // Releases every pause to the end; carry's exit status.
  int Finish() {
    while (!Next().empty()) Release();
    return status_;
  }
  int status() const { return status_; }
  bool Paused() const { return std::filesystem::exists(marker_); }
  std::string out() const { return ReadFile(out_); }

 private:
  std::string Wait(bool pauses) {
    for (int i = 0; i < 60000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        return "";
      }
      const std::string text = pauses ? ReadFile(marker_) : "";
      if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
      usleep(1000);
    }
    ADD_FAILURE() << "carry neither paused nor ended\n" << ReadFile(out_);
    return "";
  }

  std::string marker_, out_;
  pid_t pid_ = -1;
  int status_ = -2;
};

}  // namespace melka::tools::test
