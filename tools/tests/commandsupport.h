// Helpers for the tests of MELKACMD and of what it lists: running it in a
// system's directory, and a transfer left half-way at system 1.
#pragma once

#include <cctype>
#include <map>
#include <sstream>

#include "tools/tests/e2esupport.h"
#include "tools/testsupport/waiting.h"

namespace melka::tools::test {

class CommandFixture : public NetworkFixture {
 protected:
  RunResult Command(int system, const std::vector<std::string>& args) {
    std::vector<std::string> argv{Bin("MELKACMD")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, Sys(system));
  }

  // How often a clean run of MELKACMD with the arguments in the system's
  // directory makes each system call (strace -c), by the call's name; the
  // run's outcome in run.
  std::map<std::string, int> CallCounts(int system, const std::vector<std::string>& args, RunResult& run) {
    const std::string counted = tmp_ / "calls.txt";
    std::vector<std::string> argv{"/usr/bin/strace", "-f", "-c", "-o", counted, Bin("MELKACMD")};
    argv.insert(argv.end(), args.begin(), args.end());
    run = RunProgram(argv, Sys(system));
    std::map<std::string, int> calls;
    std::istringstream in(ReadFile(counted));
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::vector<std::string> words;
      for (std::string word; w >> word;) words.push_back(word);
      if (words.size() >= 5 && std::isdigit(static_cast<unsigned char>(words[3][0])))
        calls[words.back()] = std::stoi(words[3]);
    }
    return calls;
  }

  // Runs system 1's receiver on one packet, as the host does (NET/IN.PKT),
  // behind the command words of `before` (strace with a fault, say).
  RunResult Receive(const std::string& packet, const std::vector<std::string>& before = {}) {
    WriteFile(Sys(1, "NET/IN.PKT"), packet);
    std::vector<std::string> argv = before;
    argv.push_back(Bin("MELKA"));
    argv.push_back("NET\\IN.PKT");
    return RunProgram(argv, Sys(1));
  }

  // System 1 gets block 1 of a three-block file BIG.BIN from system 2: a
  // transfer still arriving, with its hold record, hold file and arrivals
  // record.
  void FirstBlockArrives() {
    WriteFile(Sys(2, "BIG.BIN"), PatternBytes(70000));
    ASSERT_EQ(Command(2, {"send", "a", "BIG.BIN", "1"}).status, 0);
    std::vector<uint8_t> out = WaitingFileBytes(Sys(2, "NET"));
    out.resize(24 + 64 + 128 + 32000);
    WriteFile(Sys(1, "NET/IN.PKT"), out);
    ASSERT_EQ(RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(1)).status, 0);
    ASSERT_EQ(FileSize(Sys(1, "NET/MELKATMP.REC")), 128u);
  }
};

}  // namespace melka::tools::test
