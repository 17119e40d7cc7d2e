// What MELKACMD tells a script: a signal before a send writes ends the run
// at once with 128 + the signal and nothing written; one that comes while
// the send writes waits for its commit, after which the run still prints its
// result line, logs the send and ends with 0. A dry run checks what a send
// checks and writes nothing. The signals are given by strace at a chosen
// system call, so the moment is the same in every run.
#include "tools/tests/commandsupport.h"
#include "tools/testsupport/waiting.h"

#include <nlohmann/json.hpp>
#include <sstream>

namespace melka::tools::test {
namespace {

class CommandScriptTest : public CommandFixture {
 protected:
  // MELKACMD under strace, which sends it the signal (SIGINT unless named)
  // on entering the first call of the kind named.
  RunResult SignalledAt(const std::string& call, const std::vector<std::string>& args,
                        const std::string& signal = "SIGINT") {
    std::vector<std::string> argv{"/usr/bin/strace", "-o", "/dev/null", "-e", "trace=" + call,
                                  "-e", "inject=" + call + ":signal=" + signal + ":when=1", Bin("MELKACMD")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, Sys(1));
  }
  std::string Log(int system) { return ReadFile(Sys(system, "NET/MELKA.LOG")); }
};

// The signals that end a run: an interrupt, a hangup, a terminate.
struct Ending {
  const char* name;
  int number;
};
constexpr Ending kEndings[] = {{"SIGINT", 2}, {"SIGHUP", 1}, {"SIGTERM", 15}};

TEST_F(CommandScriptTest, ASignalBeforeTheSendWritesEndsAtOnceWithNothingWritten) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  WriteFile(Sys(1, "F.BIN"), PatternBytes(70000));
  for (const Ending& e : kEndings) {
    SCOPED_TRACE(e.name);
    // The first lock the send takes is on the send list, before it writes.
    const RunResult r = SignalledAt("flock", {"send", "a", "F.BIN", "2"}, e.name);
    EXPECT_EQ(r.status, 128 + e.number) << r.out;
    EXPECT_NE(r.out.find("MELKACMD: stopped by signal " + std::to_string(e.number) + " (" + e.name + ")"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Sent!!!"), std::string::npos) << r.out;
    EXPECT_EQ(WaitingBytes(Sys(1, "NET")).size(), 0u);
    EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u);
    EXPECT_FALSE(fs::exists(Sys(1, "NET/MELKATMP.JNL")));
    EXPECT_FALSE(fs::exists(Sys(1, "NET/MELKATMP.TID")));
    EXPECT_EQ(Log(1).find("Sent '"), std::string::npos) << Log(1);
  }
}

TEST_F(CommandScriptTest, ASignalWhileTheSendWritesWaitsForTheCommitAndTheRunEndsWithZero) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  WriteFile(Sys(1, "F.BIN"), PatternBytes(70000));
  for (const Ending& e : kEndings) {
    SCOPED_TRACE(e.name);
    WriteFile(Sys(1, "NET/MELKATMP.SND"), "");
    fs::remove(Sys(1, "NET/MELKA.LOG"));
    // The blocks go into the packet file in gathered writes.
    const RunResult r = SignalledAt("writev", {"send", "a", "F.BIN", "2"}, e.name);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "File 'F.BIN' Sent!!! On TRAVONET To System(s): 2\n");
    EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 256u);
    EXPECT_GT(WaitingBytes(Sys(1, "NET")).size(), 70000u);
    EXPECT_FALSE(fs::exists(Sys(1, "NET/MELKATMP.JNL")));
    const std::string log = Log(1);
    EXPECT_NE(log.find("Sent 'F.BIN', 70000 bytes in 3 blocks, on TRAVONET to System(s) @2, transfer "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("MELKACMD send ended with status 0 (signal " + std::to_string(e.number) +
                       " came while it wrote"),
              std::string::npos)
        << log;
    // The file arrives once.
    ASSERT_EQ(CarryMail().status, 0);
    EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/F.BIN")), PatternBytes(70000));
    fs::remove(Sys(2, "DLOADS/SYSOP/F.BIN"));
  }
}

TEST_F(CommandScriptTest, ADryRunChecksWhatASendChecksAndWritesNothing) {
  WriteFile(Sys(1, "F.BIN"), PatternBytes(70000));
  WriteFile(Sys(1, "LONGER-NAME.BIN"), PatternBytes(10));
  fs::create_directories(Sys(1, "ADIR"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const std::string lookedIn = "looked in " + Sys(1) + "/)";
  const Case cases[] = {
      {{"a", "F.BIN", "2", "3"}, 0,
       "File 'F.BIN' Would Be Sent On TRAVONET To System(s): 2 3 (70000 bytes in 3 blocks); nothing written"},
      {{"nonet", "F.BIN", "2"}, 65, "no network \"nonet\""},
      {{"a", "F.BIN", "99"}, 65, "99"},
      {{"a", "MISSING.BIN", "2"}, 66, "File Path/Name Not Found.... (MISSING.BIN, " + lookedIn},
      {{"a", "ADIR", "2"}, 66, "File Path/Name Not Found.... (ADIR, " + lookedIn},
      {{"a", "nodir\\MISSING.BIN", "2"}, 66,
       "File Path/Name Not Found.... (nodir\\MISSING.BIN, looked in " + Sys(1) + "/nodir/)"},
      {{"a", "LONGER-NAME.BIN", "2"}, 65, "File Name Too Long To Send"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"send", "--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Command(1, args);
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.says), std::string::npos);
  }
  EXPECT_EQ(WaitingBytes(Sys(1, "NET")).size(), 0u);
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u);
  EXPECT_FALSE(fs::exists(Sys(1, "NET/MELKATMP.TID")));
  EXPECT_EQ(Log(1).find("Sent '"), std::string::npos);
}

TEST_F(CommandScriptTest, TheJsonListingParsesAndHoldsTheEntriesOfTheList) {
  FirstBlockArrives();  // an incoming transfer at system 1
  WriteFile(Sys(1, "A.TXT"), PatternBytes(100));
  WriteFile(Sys(1, "B.TXT"), PatternBytes(40000));
  ASSERT_EQ(Command(1, {"send", "a", "A.TXT", "2", "3"}).status, 0);
  ASSERT_EQ(Command(1, {"send", "a", "B.TXT", "3"}).status, 0);
  const RunResult text = Command(1, {"list", "a"});
  const RunResult json = Command(1, {"list", "--json", "a"});
  ASSERT_EQ(text.status, 0);
  ASSERT_EQ(json.status, 0) << json.out;
  const nlohmann::json doc = nlohmann::json::parse(json.out);  // throws when it is not one document
  EXPECT_EQ(doc["network"], "TRAVONET");
  // Each line of the list against its entry, field by field.
  std::istringstream lines(text.out);
  std::string line;
  size_t sends = 0, incoming = 0, waiting = 0;
  while (std::getline(lines, line)) {
    std::istringstream w(line);
    std::vector<std::string> f;
    for (std::string word; w >> word;) f.push_back(word);
    SCOPED_TRACE(line);
    if (f[0] == "send") {
      ASSERT_EQ(f.size(), 9u);
      const nlohmann::json& e = doc["sends"].at(sends++);
      EXPECT_EQ(e["key"], f[1]);
      EXPECT_EQ(e["file"], f[2]);
      EXPECT_EQ(std::to_string(e["size"].get<int>()), f[3]);
      EXPECT_EQ(e["network"], f[4]);
      EXPECT_EQ(e["sent"], f[5] + " " + f[6]);
      EXPECT_EQ(std::to_string(e["ageDays"].get<int>()), f[7]);
      std::string dests;
      for (const auto& d : e["destinations"])
        dests += (dests.empty() ? "" : ",") + std::to_string(d["system"].get<int>()) + (d["confirmed"] ? "*" : "");
      EXPECT_EQ(dests, f[8]);
    } else if (f[0] == "host") {
      ASSERT_EQ(f.size(), 5u);
      const nlohmann::json& e = doc["waitingForHost"].at(waiting++);
      EXPECT_EQ(e["file"], f[1]);
      EXPECT_EQ(std::to_string(e["messages"].get<int>()), f[2]);
      EXPECT_EQ(std::to_string(e["deleted"].get<int>()), f[3]);
      EXPECT_EQ(std::to_string(e["bytes"].get<int64_t>()), f[4]);
    } else {
      ASSERT_EQ(f[0], "incoming");
      // Ten columns, then when MELKA will ask on its own, last.
      ASSERT_GE(f.size(), 10u);
      const nlohmann::json& e = doc["incoming"].at(incoming++);
      EXPECT_EQ(e["key"], f[1]);
      EXPECT_EQ(e["file"], f[2]);
      EXPECT_EQ(std::to_string(e["from"].get<int>()), f[3]);
      EXPECT_EQ(std::to_string(e["blocksArrived"].get<int>()) + "/" + std::to_string(e["blocks"].get<int>()), f[4]);
      EXPECT_EQ(std::to_string(e["size"].get<int>()), f[5]);
      EXPECT_EQ(e["firstBlock"], f[6] + " " + f[7]);
      EXPECT_EQ(e["lastBlock"], f[8] + " " + f[9]);
      std::string rest;
      for (size_t i = 10; i < f.size(); ++i) rest += (rest.empty() ? "" : " ") + f[i];
      EXPECT_EQ(rest, "asks for " + std::to_string(e["nextAskBlocks"].get<int>()) + " missing blocks on " +
                          e["nextAskOn"].get<std::string>());
    }
  }
  EXPECT_EQ(sends, 2u);
  EXPECT_EQ(incoming, 1u);
  EXPECT_EQ(doc["sends"].size(), sends);
  EXPECT_EQ(doc["incoming"].size(), incoming);
  EXPECT_EQ(doc["waitingForHost"].size(), waiting);
  EXPECT_EQ(doc["sends"][0]["destinations"].size(), 2u);
}

}  // namespace
}  // namespace melka::tools::test
