// The events kept apart from the run lines on the stand-in network:
// MELKA.LOG holds what was sent, received and where, counted and
// confirmed, with the start and end of the runs that had an event or
// failed; MELKA.RUN holds every run's start and end and each block's line.
// MELKACMD history lists the events oldest first (also as JSON, also from
// MELKA.LO1, also only the last days); list --json gives the failed runs.
#include "tools/tests/commandsupport.h"

#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>

namespace melka::tools::test {
namespace {

class HistoryTest : public CommandFixture {
 protected:
  std::string Log(int system) { return ReadFile(Sys(system, "NET/MELKA.LOG")); }
  std::string Runs(int system) { return ReadFile(Sys(system, "NET/MELKA.RUN")); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(HistoryTest, BlocksAndRunsThatOnlyTookBlocksStayOutOfTheEventLog) {
  WriteFile(Sys(1, "F.BIN"), PatternBytes(3 * 32000 + 7));  // 4 blocks: 4 runs of the host at each system
  ASSERT_EQ(Command(1, {"send", "a", "F.BIN", "2", "3"}).status, 0);
  ASSERT_EQ(CarryMail().status, 0);
  ASSERT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/F.BIN")), PatternBytes(3 * 32000 + 7));

  const std::string log = Log(2), runs = Runs(2);
  // The events' log: the one run that completed the file, start, event, end.
  const std::vector<std::string> lines = Lines(log);
  ASSERT_EQ(lines.size(), 3u) << log;
  EXPECT_NE(lines[0].find("] start, packet "), std::string::npos) << log;
  EXPECT_NE(lines[1].find("] Received File 'F.BIN' From System @ 1 As DLOADS\\SYSOP\\F.BIN (transfer "),
            std::string::npos)
      << log;
  EXPECT_NE(lines[2].find("] end, 1 message, 0 of other programs passed over, exit status 0"), std::string::npos);
  EXPECT_EQ(log.find("Block"), std::string::npos) << log;
  EXPECT_EQ(log.find("into custody"), std::string::npos) << log;
  // The run lines: every run's start and end, each block's line.
  EXPECT_EQ(Count(runs, "] start, packet "), 4u) << runs;
  EXPECT_EQ(Count(runs, "] end, "), 4u) << runs;
  for (int b = 1; b <= 4; ++b)
    EXPECT_EQ(Count(runs, "] UnPacking File 'F.BIN' Block # " + std::to_string(b) + "\n"), 1u) << runs;
  EXPECT_EQ(Count(runs, "into custody as"), 4u) << runs;
  EXPECT_EQ(runs.find("Received File"), std::string::npos) << "an event stays in the events' log";

  // A run of a block alone adds nothing to the events' log.
  WriteFile(Sys(1, "G.BIN"), PatternBytes(40000));
  ASSERT_EQ(Command(1, {"send", "a", "G.BIN", "2"}).status, 0);
  std::vector<uint8_t> first = ReadFileBytes(Sys(1, "NET/P398.NET"));
  first.resize(24 + 64 + 128 + 32000);
  WriteFile(Sys(2, "NET/IN.PKT"), first);
  ASSERT_EQ(RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(2)).status, 0);
  EXPECT_EQ(Log(2), log);
  EXPECT_EQ(Count(Runs(2), "] UnPacking File 'G.BIN' Block # 1\n"), 1u);
}

TEST_F(HistoryTest, HistoryListsWhatWasSentReceivedAndConfirmedOldestFirst) {
  WriteFile(Sys(1, "F.BIN"), PatternBytes(70000));
  ASSERT_EQ(Command(1, {"send", "a", "F.BIN", "2", "3"}).status, 0);
  ASSERT_EQ(CarryMail().status, 0);
  // An older event in the older log, and one of last week's.
  const std::string older = "2020-05-01 10:00:00 MELKA[7] Received File 'OLD.TXT' From System @ 3 As DLOADS\\SYSOP\\OLD.TXT "
                            "(transfer 0123456789ABCDEF-3, receipt sent)\n";
  WriteFile(Sys(2, "NET/MELKA.LO1"), older + "2020-05-01 10:00:01 MELKA[7] Poll Of System @ 1 Answered\n");

  const RunResult one = Command(1, {"history", "a"});
  ASSERT_EQ(one.status, 0) << one.out;
  const std::vector<std::string> sent = Lines(one.out);
  ASSERT_EQ(sent.size(), 4u) << one.out;
  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )";
  EXPECT_TRUE(std::regex_match(sent[0], std::regex(stamp + "sent      Sent 'F.BIN', 70000 bytes in 3 blocks, on "
                                                          "TRAVONET to System\\(s\\) @2 @3, transfer [0-9A-F]{16}-1")))
      << sent[0];
  EXPECT_TRUE(std::regex_match(sent[1], std::regex(stamp + "receipt   Receipt From System @ [23] For File 'F.BIN' .*")));
  EXPECT_TRUE(std::regex_match(sent[2], std::regex(stamp + "receipt   Receipt From System @ [23] For File 'F.BIN' .*")));
  EXPECT_TRUE(std::regex_match(sent[3], std::regex(stamp + "confirmed File 'F.BIN' \\(transfer [0-9A-F]{16}-1\\) On "
                                                          "TRAVONET Confirmed By All Destinations")))
      << sent[3];

  const RunResult two = Command(2, {"history", "a"});
  ASSERT_EQ(two.status, 0) << two.out;
  const std::vector<std::string> received = Lines(two.out);
  ASSERT_EQ(received.size(), 2u) << two.out;
  EXPECT_EQ(received[0], "2020-05-01 10:00:00 received  " + older.substr(29, older.size() - 30));
  EXPECT_TRUE(std::regex_match(received[1], std::regex(stamp + "received  Received File 'F.BIN' From System @ 1 As "
                                                              "DLOADS.SYSOP.F.BIN \\(transfer [0-9A-F]{16}-1, receipt "
                                                              "sent\\)")))
      << received[1];
  // The last days only.
  const RunResult recent = Command(2, {"history", "a", "--since", "7"});
  ASSERT_EQ(recent.status, 0);
  EXPECT_EQ(Lines(recent.out), std::vector<std::string>{received[1]});

  // As JSON: the same events with their parts.
  const RunResult json = Command(2, {"history", "--json", "a"});
  ASSERT_EQ(json.status, 0) << json.out;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["network"], "TRAVONET");
  ASSERT_EQ(doc["events"].size(), 2u);
  const nlohmann::json& e = doc["events"][1];
  EXPECT_EQ(e["kind"], "received");
  EXPECT_EQ(e["file"], "F.BIN");
  EXPECT_EQ(e["path"], "DLOADS\\SYSOP\\F.BIN");
  EXPECT_EQ(e["systems"], nlohmann::json::array({1}));
  EXPECT_EQ(e["program"], "MELKA");
  EXPECT_TRUE(std::regex_match(e["key"].get<std::string>(), std::regex("[0-9A-F]{16}-1")));
  EXPECT_EQ(e["text"], received[1].substr(30));
  const nlohmann::json none = nlohmann::json::parse(Command(3, {"history", "--json", "a", "--since", "0"}).out);
  EXPECT_EQ(none["events"].size(), 1u) << "today's, from 0 days ago";

  // Wrong command lines.
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"history", "a", "--since"}, "--since needs a whole number of days"},
      {{"history", "a", "--since", "x"}, "--since needs a whole number of days"},
      {{"history", "a", "extra"}, "history takes only a network"},
      {{"history"}, "history needs a network"},
  };
  for (const Case& c : cases) {
    const RunResult r = Command(2, c.args);
    EXPECT_EQ(r.status, 64) << c.says;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

TEST_F(HistoryTest, AFailedRunIsInTheHistoryAndInListJsonOnce) {
  WriteFile(Sys(1, "F.BIN"), PatternBytes(100));
  ASSERT_EQ(Command(1, {"send", "a", "F.BIN", "2"}).status, 0);
  fs::copy_file(Sys(1, "NET/P398.NET"), Sys(2, "NET/IN.PKT"));
  fs::rename(Sys(2, "MELKHOLD"), Sys(2, "AWAY"));  // the hold directory missing: the run fails with 75
  ASSERT_EQ(RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(2)).status, 75);
  const std::string log = Log(2);
  EXPECT_NE(log.find("] start, packet NET\\IN.PKT"), std::string::npos) << log;
  EXPECT_NE(log.find("exit status 75"), std::string::npos) << log;

  const RunResult history = Command(2, {"history", "a"});
  ASSERT_EQ(history.status, 0);
  const std::vector<std::string> lines = Lines(history.out);
  ASSERT_EQ(lines.size(), 1u) << history.out;
  EXPECT_NE(lines[0].find(" failed    status 75: "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("hold directory"), std::string::npos) << lines[0];

  const RunResult listed = Command(2, {"list", "--json", "a"});
  ASSERT_EQ(listed.status, 0) << listed.out;
  const nlohmann::json doc = nlohmann::json::parse(listed.out);
  ASSERT_EQ(doc["failed"].size(), 1u) << listed.out;
  EXPECT_EQ(doc["failed"][0]["status"], 75);
  EXPECT_NE(doc["failed"][0]["text"].get<std::string>().find("hold directory"), std::string::npos);
  EXPECT_EQ(doc["failed"][0]["start"],
            "packet NET\\IN.PKT, " + std::to_string(FileSize(Sys(2, "NET/IN.PKT"))) + " bytes");
  // Shown once: the next list has none; the history keeps it.
  EXPECT_EQ(nlohmann::json::parse(Command(2, {"list", "--json", "a"}).out)["failed"].size(), 0u);
  EXPECT_EQ(Command(2, {"list", "a"}).out.find("failed"), std::string::npos);
  EXPECT_EQ(Lines(Command(2, {"history", "a"}).out).size(), 1u);

  // Run again once the directory is back: the delivery joins the history.
  fs::rename(Sys(2, "AWAY"), Sys(2, "MELKHOLD"));
  ASSERT_EQ(RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(2)).status, 0);
  const std::vector<std::string> after = Lines(Command(2, {"history", "a"}).out);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_NE(after[1].find(" received  Received File 'F.BIN'"), std::string::npos) << after[1];
}

TEST_F(HistoryTest, ARefusedRequestIsLoggedAtTheRequestingSystemOncePerRequest) {
  ASSERT_EQ(Command(1, {"request", "a", "2", "NO.TXT"}).status, 0);
  fs::copy_file(Sys(1, "NET/P398.NET"), Sys(2, "NET/IN.PKT"));
  fs::remove(Sys(1, "NET/P398.NET"));
  ASSERT_EQ(RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(2)).status, 0);
  EXPECT_NE(Log(2).find("] Request For 'NO.TXT' At System @ 2 Refused: no such file (asked by System @ 1)\n"),
            std::string::npos);
  // The notice for the sysop and the refusal for the receiver, in one packet.
  fs::copy_file(Sys(2, "NET/P398.NET"), Sys(1, "NET/IN.PKT"));
  const std::string refused = "] Request For 'NO.TXT' Refused By @ 2: no such file\n";
  const RunResult shown = RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(1));
  ASSERT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("Request For 'NO.TXT' Refused By @ 2: no such file"), std::string::npos) << shown.out;
  EXPECT_EQ(Count(Log(1), refused), 1u) << Log(1);
  // The same packet walked again (after a run that stopped): once.
  ASSERT_EQ(RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(1)).status, 0);
  EXPECT_EQ(Count(Log(1), refused), 1u) << Log(1);
  // A second request of the file, refused again: logged again.
  ASSERT_EQ(Command(1, {"request", "a", "2", "NO.TXT"}).status, 0);
  ASSERT_EQ(RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(1)).status, 0);
  EXPECT_EQ(Count(Log(1), refused), 2u) << Log(1);
  // On the stand-in network, carried as the host carries it.
  ASSERT_EQ(Command(1, {"request", "a", "3", "NONE.TXT"}).status, 0);
  ASSERT_EQ(CarryMail().status, 0);
  EXPECT_EQ(Count(Log(1), "] Request For 'NONE.TXT' Refused By @ 3: no such file\n"), 1u) << Log(1);
}

TEST_F(HistoryTest, OnATerminalTheReceiverShowsWhereEachFileWent) {
  WriteFile(Sys(1, "FRESH.TXT"), PatternBytes(100));
  ASSERT_EQ(Command(1, {"send", "a", "FRESH.TXT", "2"}).status, 0);
  fs::copy_file(Sys(1, "NET/P398.NET"), Sys(2, "NET/IN.PKT"));
  PtySession pty;
  pty.StopAtFullScreenEnd();
  ASSERT_TRUE(pty.Start(Bin("MELKA"), {"NET/IN.PKT"}, Sys(2))) << pty.Error();
  ASSERT_TRUE(pty.WaitExit(kWait));
  EXPECT_EQ(pty.ExitStatus(), 0);
  // The log's line, as far as the row goes.
  const std::string logged = Lines(Log(2)).at(1);
  const std::string line = logged.substr(logged.find("] ") + 2);
  ASSERT_EQ(line.rfind("Received File 'FRESH.TXT' From System @ 1 As DLOADS\\SYSOP\\FRESH.TXT (transfer ", 0), 0u);
  EXPECT_TRUE(TextAt(pty, 11, 1, line.substr(0, 80), 10)) << pty.Screen();
  EXPECT_TRUE(TextAt(pty, 7, 1, "UnPacking File 'FRESH.TXT' Block # 1", 10)) << pty.Screen();
}

// A run killed, or failing a write, at each write of the completed list
// (the last one marks the delivery done after its line is logged): the
// packet run again delivers the file once and logs it once.
TEST_F(HistoryTest, ADeliveryStoppedAtAnyWriteOfItsRecordIsLoggedOnce) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  WriteFile(Sys(1, "F.BIN"), PatternBytes(100));
  ASSERT_EQ(Command(1, {"send", "a", "F.BIN", "2"}).status, 0);
  const std::vector<uint8_t> packet = ReadFileBytes(Sys(1, "NET/P398.NET"));
  for (const char* fault : {"signal=SIGKILL", "error=EIO"}) {
    for (int n = 1; n <= 6; ++n) {
      SCOPED_TRACE(std::string(fault) + " at write " + std::to_string(n));
      fs::remove_all(net_);
      ASSERT_EQ(RunProgram({Bin("netsim"), "create", net_, "--systems", "1,2,3"}, tmp_.path()).status, 0);
      WriteFile(Sys(2, "NET/IN.PKT"), packet);
      RunProgram({"/usr/bin/strace", "-f", "-o", "/dev/null", "-P", Sys(2, "NET/MELKATMP.DON"), "-e", "trace=write,pwrite64",
                  "-e", std::string("inject=write,pwrite64:") + fault + ":when=" + std::to_string(n), Bin("MELKA"),
                  "NET\\IN.PKT"},
                 Sys(2));
      const RunResult again = RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(2));
      EXPECT_EQ(again.status, 0) << again.out;
      EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/F.BIN")), PatternBytes(100));
      EXPECT_FALSE(fs::exists(Sys(2, "DLOADS/SYSOP/F-1.BIN")));
      EXPECT_EQ(Count(Log(2), "] Received File 'F.BIN' From System @ 1 As DLOADS\\SYSOP\\F.BIN"), 1u) << Log(2);
    }
  }
}

}  // namespace
}  // namespace melka::tools::test
