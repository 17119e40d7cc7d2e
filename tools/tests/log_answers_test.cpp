// MELKA.LOG answers "was my file delivered, and where is it?" on the
// stand-in network: the send with its transfer KEY, each receipt counted
// with the destinations still due, the moment all confirmed, the file
// received and where, polls sent, answered and returned, requests made,
// served and refused. MELKA --quiet without a terminal writes those events
// alone, no line per block. POLLDATA.MLK past its size is begun again.
#include "toolkit/dospath.h"
#include "tools/tests/commandsupport.h"

#include <regex>
#include <sstream>

namespace melka::tools::test {
namespace {

class LogAnswersTest : public CommandFixture {
 protected:
  std::string Log(int system) { return ReadFile(Sys(system, "NET/MELKA.LOG")); }
  // The log's lines, each without its date, time and program.
  static std::vector<std::string> Events(const std::string& log) {
    std::vector<std::string> events;
    std::istringstream in(log);
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [A-Z]+\[\d+\] )");
    for (std::string line; std::getline(in, line);) events.push_back(std::regex_replace(line, stamp, ""));
    return events;
  }
  static ::testing::AssertionResult Has(const std::string& log, const std::string& wanted) {
    for (const std::string& e : Events(log))
      if (std::regex_match(e, std::regex(wanted))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no line \"" << wanted << "\" in\n" << log;
  }
};

TEST_F(LogAnswersTest, ARoundTripLogsEachStepWithItsTransfer) {
  WriteFile(Sys(1, "F.BIN"), PatternBytes(70000));
  WriteFile(Sys(2, "DLOADS/TRAVO/S.TXT"), PatternBytes(10));
  const RunResult sent = Command(1, {"send", "a", "F.BIN", "2", "3"});
  ASSERT_EQ(sent.status, 0) << sent.out;
  ASSERT_EQ(Command(1, {"poll", "a", "2"}).status, 0);
  ASSERT_EQ(Command(1, {"request", "a", "2", "S.TXT"}).status, 0);
  ASSERT_EQ(Command(1, {"request", "a", "2", "NO.TXT"}).status, 0);
  // The KEY of the send, as list shows it, is the one the log names.
  const RunResult listed = Command(1, {"list", "a"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(listed.out, m, std::regex(R"(^send +([0-9A-F]{16}-1) +F\.BIN)"))) << listed.out;
  const std::string key = m[1];
  ASSERT_EQ(CarryMail().status, 0);

  const std::string one = Log(1);
  // Sent: name, size, network, destinations, transfer.
  EXPECT_TRUE(Has(one, "Sent 'F.BIN', 70000 bytes in 3 blocks, on TRAVONET to System\\(s\\) @2 @3, transfer " + key));
  // Each receipt counted, from which system, what is still due; then all confirmed.
  EXPECT_TRUE(Has(one, "Receipt From System @ 2 For File 'F.BIN' \\(transfer " + key +
                           "\\) Counted: 1 destination still due \\(@3\\)"));
  EXPECT_TRUE(Has(one, "Receipt From System @ 3 For File 'F.BIN' \\(transfer " + key + "\\) Counted: none still due"));
  EXPECT_TRUE(Has(one, "File 'F.BIN' \\(transfer " + key + "\\) On TRAVONET Confirmed By All Destinations"));
  // The poll sent and returned; the requests made, one served (the file came).
  EXPECT_TRUE(Has(one, "Poll Request Sent To System @ 2 On TRAVONET"));
  EXPECT_TRUE(Has(one, "Poll Return From System @ 2 Logged In .*POLLDATA.MLK: Poll Return - Node @ 2 .*"));
  EXPECT_TRUE(Has(one, "File 'S.TXT' Requested From System @ 2 On TRAVONET"));
  EXPECT_TRUE(Has(one, "File 'NO.TXT' Requested From System @ 2 On TRAVONET"));
  EXPECT_TRUE(Has(one, "Received File 'S.TXT' From System @ 2 As DLOADS.SYSOP.S.TXT \\(transfer [0-9A-F]{16}-2, "
                       "receipt sent\\)"));

  const std::string two = Log(2);
  // Where the file is, at each destination.
  EXPECT_TRUE(Has(two, "Received File 'F.BIN' From System @ 1 As DLOADS.SYSOP.F.BIN \\(transfer " + key +
                           ", receipt sent\\)"));
  EXPECT_TRUE(Has(Log(3), "Received File 'F.BIN' From System @ 1 As DLOADS.SYSOP.F.BIN \\(transfer " + key +
                              ", receipt sent\\)"));
  EXPECT_TRUE(Has(two, "Poll Of System @ 1 Answered"));
  EXPECT_TRUE(Has(two, "Request For 'S.TXT' From System @ 1 Sent From DLOADS.TRAVO. \\(transfer [0-9A-F]{16}-2\\)"));
  EXPECT_TRUE(Has(two, "Request For 'NO.TXT' At System @ 2 Refused: no such file \\(asked by System @ 1\\)"));
}

TEST_F(LogAnswersTest, QuietOutputWithoutATerminalHoldsTheEventsAndNoBlockLines) {
  // 100 blocks, for systems 2 and 3 (a system passes over what is not for it).
  WriteFile(Sys(1, "BIG.BIN"), PatternBytes(99 * 32000 + 5));
  ASSERT_EQ(Command(1, {"send", "a", "BIG.BIN", "2", "3"}).status, 0);
  fs::copy_file(Sys(1, "NET/P398.NET"), Sys(2, "NET/IN.PKT"));
  fs::copy_file(Sys(1, "NET/P398.NET"), Sys(3, "NET/IN.PKT"));
  const RunResult quiet = RunProgram({Bin("MELKA"), "--quiet", "NET\\IN.PKT"}, Sys(2));
  ASSERT_EQ(quiet.status, 0) << quiet.out;
  EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/BIG.BIN")), PatternBytes(99 * 32000 + 5));
  // Exactly the log's events, in their order.
  EXPECT_EQ(quiet.out, [&] {
    std::string events;
    for (const std::string& e : Events(Log(2))) events += e + "\n";
    return events;
  }());
  EXPECT_EQ(quiet.out.find("Handling"), std::string::npos) << quiet.out;
  EXPECT_EQ(quiet.out.find("Block"), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find("start, packet NET\\IN.PKT"), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find("Received File 'BIG.BIN' From System @ 1 As DLOADS\\SYSOP\\BIG.BIN"), std::string::npos);
  EXPECT_NE(quiet.out.find("exit status 0"), std::string::npos);
  std::istringstream lines(quiet.out);
  size_t n = 0;
  for (std::string line; std::getline(lines, line);) ++n;
  EXPECT_LE(n, 5u) << quiet.out;
  // Without --quiet the lines stay: one per message.
  const RunResult loud = RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(3));
  ASSERT_EQ(loud.status, 0);
  size_t handling = 0;
  for (size_t at = loud.out.find("Handling TRAVO Type:"); at != std::string::npos;
       at = loud.out.find("Handling TRAVO Type:", at + 1))
    ++handling;
  EXPECT_EQ(handling, 100u);
}

TEST_F(LogAnswersTest, ThePollLogPastItsSizeIsBegunAgainWithTheOlderOneKept) {
  const std::string old(1024 * 1024, 'p');
  WriteFile(Sys(1, "NET/POLLDATA.MLK"), old);
  WriteFile(Sys(1, "NET/POLLDATA.ML1"), "the one before\r\n");
  ASSERT_EQ(Command(1, {"poll", "a", "2"}).status, 0);
  ASSERT_EQ(CarryMail().status, 0);
  EXPECT_EQ(ReadFile(Sys(1, "NET/POLLDATA.ML1")), old);
  const std::string now = ReadFile(Sys(1, "NET/POLLDATA.MLK"));
  EXPECT_EQ(now.rfind("Poll Return - Node @ 2", 0), 0u) << now;
  EXPECT_EQ(now.find("\r\n"), now.size() - 2) << "one line";
}

TEST_F(LogAnswersTest, TheRunLogPastItsSizeIsBegunAgainWithTheOlderOneKept) {
  // The events past 4 MiB, the run lines past 1 MiB.
  const std::string old(4 * 1024 * 1024 + 10, 'l');
  const std::string oldRuns(1024 * 1024 + 10, 'r');
  WriteFile(Sys(1, "NET/MELKA.LOG"), old);
  WriteFile(Sys(1, "NET/MELKA.RUN"), oldRuns);
  ASSERT_EQ(Command(1, {"poll", "a", "2"}).status, 0);
  EXPECT_TRUE(ReadFile(Sys(1, "NET/MELKA.LO1")) == old);
  EXPECT_TRUE(ReadFile(Sys(1, "NET/MELKA.RU1")) == oldRuns);
  EXPECT_TRUE(Has(Log(1), "Poll Request Sent To System @ 2 On TRAVONET"));
  EXPECT_LT(Log(1).size(), 1000u);
  EXPECT_TRUE(Has(ReadFile(Sys(1, "NET/MELKA.RUN")), "MELKACMD poll ended with status 0"));
  // Below its size a log grows on.
  const std::string events(4 * 1024 * 1024 - 100, 'e');
  WriteFile(Sys(1, "NET/MELKA.LOG"), events);
  ASSERT_EQ(Command(1, {"poll", "a", "2"}).status, 0);
  EXPECT_TRUE(ReadFile(Sys(1, "NET/MELKA.LO1")) == old);
  EXPECT_EQ(ReadFile(Sys(1, "NET/MELKA.LOG")).rfind(events, 0), 0u);
}

// The turning over under faults given by strace at its rename: killed there,
// the next run turns it over and loses nothing; a rename that fails leaves
// the file growing, the run's work done.
TEST_F(LogAnswersTest, ALogTurnedOverUnderAKillOrAFailedRenameLosesNothing) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  WriteFile(Sys(1, "F.BIN"), PatternBytes(100));
  ASSERT_EQ(Command(1, {"send", "a", "F.BIN", "2"}).status, 0);
  ASSERT_EQ(Command(1, {"poll", "a", "2"}).status, 0);
  const std::string packet = ReadFile(Sys(1, "NET/P398.NET"));
  struct Case {
    const char* what;
    const char* big;    // the file past its size, in NET/
    const char* older;  // its older name
    size_t size;
    const char* fault;
    int status;         // of the run with the fault; 1009 for SIGKILL
  } cases[] = {
      {"log, killed", "MELKA.LOG", "MELKA.LO1", 4 * 1024 * 1024, "signal=SIGKILL", 1009},
      {"log, rename fails", "MELKA.LOG", "MELKA.LO1", 4 * 1024 * 1024, "error=EIO", 0},
      {"run lines, killed", "MELKA.RUN", "MELKA.RU1", 1024 * 1024, "signal=SIGKILL", 1009},
      {"run lines, rename fails", "MELKA.RUN", "MELKA.RU1", 1024 * 1024, "error=EIO", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string old(c.size, 'o');
    const std::string big = std::string("NET/") + c.big, older = std::string("NET/") + c.older;
    fs::remove_all(net_);
    ASSERT_EQ(RunProgram({Bin("netsim"), "create", net_, "--systems", "1,2,3"}, tmp_.path()).status, 0);
    WriteFile(Sys(2, "NET/IN.PKT"), packet);
    WriteFile(Sys(2, big), old);
    // The fault at the rename of that log alone.
    const RunResult faulty = RunProgram({"/usr/bin/strace", "-f", "-o", "/dev/null", "-P", big, "-e", "trace=rename",
                                         "-e", std::string("inject=rename:") + c.fault + ":when=1", Bin("MELKA"),
                                         "NET\\IN.PKT"},
                                        Sys(2));
    EXPECT_EQ(faulty.status, c.status == 1009 ? -1 : c.status) << faulty.out;
    if (c.status == 1009) {
      // Killed before its rename: the packet is run again, as a hook does.
      EXPECT_TRUE(ReadFile(Sys(2, big)) == old) << "nothing was written before the rename";
      ASSERT_EQ(RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(2)).status, 0);
      EXPECT_TRUE(ReadFile(Sys(2, older)) == old);
      EXPECT_TRUE(Has(ReadFile(Sys(2, big)), "start, packet NET.IN.PKT, [0-9]+ bytes"));
      EXPECT_TRUE(Has(ReadFile(Sys(2, big)), "end, .*exit status 0"));
    } else {
      EXPECT_FALSE(fs::exists(Sys(2, older)));
      const std::string log = ReadFile(Sys(2, big));
      EXPECT_TRUE(log.substr(0, old.size()) == old);
      EXPECT_TRUE(Has(log.substr(old.size()), "end, .*exit status 0"));
    }
    EXPECT_TRUE(Has(Log(2), "Received File 'F.BIN' From System @ 1 As DLOADS.SYSOP.F.BIN .*"));
    // The file arrived once, its receipt went back once.
    EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/F.BIN")), PatternBytes(100));
    EXPECT_FALSE(fs::exists(Sys(2, "DLOADS/SYSOP/F-1.BIN")));
    const std::string out = ReadFile(Sys(2, "NET/P398.NET"));
    size_t receipts = 0;
    for (size_t at = out.find("Received OK"); at != std::string::npos; at = out.find("Received OK", at + 1)) ++receipts;
    EXPECT_LE(receipts, 1u);
  }
}

TEST_F(LogAnswersTest, FailuresNameTheDirectoryOrFileConcerned) {
  // The host's lower-case file, found in any case; a missing one is named as asked for.
  const std::string networks = HostPath(Sys(1, "DATA/NETWORKS.DAT"));
  const std::string records = ReadFile(networks);
  const std::string json = ReadFile(Sys(1, "DATA/networks.json"));
  fs::remove(Sys(1, "DATA/networks.json"));  // the list is NETWORKS.DAT alone here
  struct Case {
    const char* what;
    std::string bytes;  // of NETWORKS.DAT; empty: removed
    std::string says;
  } cases[] = {
      {"missing", "", Sys(1, "DATA/NETWORKS.DAT") + " is missing"},
      {"cut", records + std::string(50, ' '), networks + " is " + std::to_string(records.size() + 50) +
                                                    " bytes long, not whole 100-byte records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(networks);
    if (!c.bytes.empty()) WriteFile(networks, c.bytes);
    const RunResult r = Command(1, {"list", "a"});
    EXPECT_EQ(r.status, 65);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
  WriteFile(networks, records);
  WriteFile(Sys(1, "DATA/networks.json"), json);

  WriteFile(Sys(1, "F.BIN"), PatternBytes(100));
  ASSERT_EQ(Command(1, {"send", "a", "F.BIN", "2"}).status, 0);
  fs::copy_file(Sys(1, "NET/P398.NET"), Sys(2, "NET/IN.PKT"));
  // No hold directory: the block is not counted, and the directory is named.
  fs::remove_all(Sys(2, "MELKHOLD"));
  const RunResult noHold = RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(2));
  EXPECT_EQ(noHold.status, 75) << noHold.out;
  EXPECT_NE(Log(2).find("the hold directory MELKHOLD\\ is missing, the block is not counted"), std::string::npos)
      << Log(2);
  // An upload directory that cannot be made (a file has the name of its parent).
  fs::create_directories(Sys(2, "MELKHOLD"));
  fs::remove_all(Sys(2, "DLOADS"));
  WriteFile(Sys(2, "DLOADS"), "not a directory");
  const RunResult noUpload = RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(2));
  EXPECT_EQ(noUpload.status, 75);
  EXPECT_NE(Log(2).find("Could Not Move File 'F.BIN' To DLOADS\\SYSOP\\"), std::string::npos) << Log(2);
}

}  // namespace
}  // namespace melka::tools::test
