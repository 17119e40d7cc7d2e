// MELKACMD and the request service end to end on the stand-in network: a
// request brings the file and its receipt goes back; a missing or unsafe
// name brings a refusal notice and nothing is sent; ten requests per system
// and day; a poll from the command line is logged; list, drop and purge; and
// the stand-in carrying mail between systems whose directories were made by
// hand.
#include "formats/configrecord.h"
#include "formats/hostfiles.h"
#include "formats/netformat.h"
#include "tools/tests/commandsupport.h"
#include "tools/testsupport/waiting.h"

#include <map>
#include <sstream>
#include <thread>

namespace melka::tools::test {
namespace {

class CommandE2eTest : public CommandFixture {
 protected:
  static size_t FilesIn(const std::string& dir) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) n += e.is_regular_file();
    return n;
  }
  void Carried() {
    const RunResult r = CarryMail();
    ASSERT_EQ(r.status, 0) << r.out;
  }
};

TEST_F(CommandE2eTest, ARequestBringsTheFileAndItsReceiptGoesBack) {
  const std::vector<uint8_t> content = PatternBytes(70000, 3);
  WriteFile(Sys(2, "DLOADS/TRAVO/Share.Bin"), content);
  const RunResult asked = Command(1, {"request", "a", "2", "SHARE.BIN"});
  ASSERT_EQ(asked.status, 0) << asked.out;
  EXPECT_EQ(asked.out, "File 'SHARE.BIN' Requested From System @ 2 On TRAVONET\n");
  Carried();
  EXPECT_EQ(ReadFileBytes(Sys(1, "DLOADS/SYSOP/Share.Bin")), content);
  EXPECT_EQ(FileSize(Sys(2, "NET/MELKATMP.SND")), 0u) << "the receipt came back to system 2";
  const std::string mail2 = ReadFile(Sys(2, "MAILBOX.TXT"));
  EXPECT_NE(mail2.find("File 'Share.Bin' Received OK At TRAVONET System: @ 1"), std::string::npos) << mail2;
  EXPECT_EQ(ReadFile(Sys(2, "DLOADS/TRAVO/Share.Bin")).size(), content.size()) << "the shareware file stays";
  // The packet with the request, run again at system 2, is answered once.
  ASSERT_TRUE(fs::exists(Sys(2, "NETSIM/IN0001.PKT")));
  fs::copy_file(Sys(2, "NETSIM/IN0001.PKT"), Sys(2, "NET/AGAIN.PKT"));
  ASSERT_EQ(RunProgram({Bin("MELKA"), "NET\\AGAIN.PKT"}, Sys(2)).status, 0);
  EXPECT_EQ(WaitingBytes(Sys(2, "NET")).size(), 0u) << "nothing sent a second time";
  EXPECT_EQ(FileSize(Sys(2, "NET/MELKATMP.SND")), 0u);
}

TEST_F(CommandE2eTest, AMissingOrUnsafeNameBringsARefusalAndNothingIsSent) {
  WriteFile(Sys(2, "S.TXT"), PatternBytes(10));
  fs::create_directories(Sys(2, "DLOADS/TRAVO/SUB"));
  fs::create_symlink(Sys(2, "S.TXT"), Sys(2, "DLOADS/TRAVO/LINK.TXT"));
  WriteFile(Sys(2, "DLOADS/TRAVO/HUGE.BIN"), "");
  fs::resize_file(Sys(2, "DLOADS/TRAVO/HUGE.BIN"), 32766ULL * 32000 + 32000);  // a byte past the send limit, sparse
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"NONE.TXT", "no such file"},
      {"..\\S.TXT", "not a plain file name (name holds a path)"},
      {"../S.TXT", "not a plain file name (name holds a path)"},
      {"C:S.TXT", "not a plain file name (name holds a drive)"},
      {"..", "not a plain file name"},
      {"SUB", "not a regular file"},
      {"LINK.TXT", "not a regular file"},
      {"HUGE.BIN", "too large to send"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Command(1, {"request", "a", "2", c.name}).status, 0);
    Carried();
    const std::string mail = ReadFile(Sys(1, "MAILBOX.TXT"));
    // The notice as the host keeps it (79 characters), the whole text in the asked system's log.
    const std::string text = "Request For '" + std::string(c.name) + "' At System @ 2 Refused: " + c.reason;
    EXPECT_NE(mail.find(text.size() <= 79 ? text : text.substr(0, 76) + "..."), std::string::npos) << mail;
    EXPECT_NE(ReadFile(Sys(2, "NET/MELKA.LOG")).find(text), std::string::npos);
    EXPECT_EQ(FilesIn(Sys(1, "DLOADS/SYSOP")), 0u);
    EXPECT_EQ(FileSize(Sys(2, "NET/MELKATMP.SND")), 0u);
    fs::remove(Sys(1, "MAILBOX.TXT"));
  }
  // No shareware directory at all, and none configured.
  fs::remove_all(Sys(2, "DLOADS/TRAVO"));
  ASSERT_EQ(Command(1, {"request", "a", "2", "NONE.TXT"}).status, 0);
  Carried();
  EXPECT_NE(ReadFile(Sys(1, "MAILBOX.TXT")).find("Request For 'NONE.TXT' At System @ 2 Refused: "), std::string::npos);
  EXPECT_NE(ReadFile(Sys(2, "NET/MELKA.LOG")).find("Refused: the shareware directory is missing"), std::string::npos);
  std::vector<uint8_t> cfg = ReadFileBytes(Sys(2, "MELKA.CFG"));
  ASSERT_EQ(cfg.size(), 256u);
  PutText(cfg.data() + ConfigRecord::kSharewareDir, ConfigRecord::kPathWidth, "");
  WriteFile(Sys(2, "MELKA.CFG"), cfg);
  ASSERT_EQ(Command(1, {"request", "a", "2", "S.TXT"}).status, 0);
  Carried();
  EXPECT_NE(ReadFile(Sys(1, "MAILBOX.TXT")).find("Request For 'S.TXT' At System @ 2 Refused: no shareware directory is configured"),
            std::string::npos);
  EXPECT_EQ(FilesIn(Sys(1, "DLOADS/SYSOP")), 0u);
}

TEST_F(CommandE2eTest, TenRequestsOfOneSystemAreServedAndTheRestPassedOver) {
  WriteFile(Sys(2, "DLOADS/TRAVO/A.TXT"), PatternBytes(100));
  for (int i = 0; i < 12; ++i) ASSERT_EQ(Command(1, {"request", "a", "2", "A.TXT"}).status, 0);
  // The older host's way: the twelve requests reach the receiver in one run.
  const RunResult oneRun = RunProgram({Bin("netsim"), "carry", net_, "--older-host"}, tmp_.path(), 600);
  ASSERT_EQ(oneRun.status, 0) << oneRun.out;
  EXPECT_EQ(FilesIn(Sys(1, "DLOADS/SYSOP")), 10u);
  const std::string mail = ReadFile(Sys(1, "MAILBOX.TXT"));
  EXPECT_EQ(mail.find("Refused"), std::string::npos) << "the rest are not answered at all\n" << mail;
  const std::string log = ReadFile(Sys(2, "NET/MELKA.LOG"));
  size_t passed = 0;
  for (size_t at = log.find("Passed Over: 10 requests of system @ 1 were answered today"); at != std::string::npos;
       at = log.find("Passed Over: 10 requests of system @ 1", at + 1))
    ++passed;
  EXPECT_EQ(passed, 2u) << log;
}

TEST_F(CommandE2eTest, APollFromTheCommandLineIsLogged) {
  const RunResult polled = Command(1, {"poll", "TRAVONET", "GAMMA BBS"});
  ASSERT_EQ(polled.status, 0) << polled.out;
  EXPECT_EQ(polled.out, "Poll Request Sent To System @ 3 On TRAVONET\n");
  EXPECT_EQ(WaitingBytes(Sys(1, "NET")).size(), 88u);
  Carried();
  EXPECT_EQ(ReadFile(Sys(1, "NET/POLLDATA.MLK")), "Poll Return - Node @ 3  Reg#: 0  Ver: 6\r\n");
}

// A packet file that cannot be written: the refusal says what was not
// done, as MELKAM says it, on standard error and in the log, and asks for
// a later try.
TEST_F(CommandE2eTest, AnUnwritablePacketFileSaysWhatWasNotDone) {
  TakeWaiting(Sys(1, "NET"));
  fs::create_directory(Sys(1, "NET/MELKAOUT.TMP"));
  struct Case {
    std::vector<std::string> args;
    const char* nothing;
  };
  const Case cases[] = {
      {{"request", "a", "2", "A.TXT"}, "P398.NET - Nothing Requested!!!"},
      {{"poll", "a", "2"}, "P398.NET - Nothing Sent!!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult r = Command(1, c.args);
    EXPECT_EQ(r.status, 75) << r.out;
    EXPECT_NE(r.out.find("MELKACMD: Could Not Write "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.nothing), std::string::npos) << r.out;
    const std::string log = ReadFile(Sys(1, "NET/MELKA.LOG"));
    EXPECT_NE(log.find(std::string("MELKACMD ") + c.args[0] + ": Could Not Write "), std::string::npos) << log;
  }
}

// A network's system lists that are there but cannot be read (a failed
// read, a directory in their place) are a failure to retry, named with the
// file and the system's error, never a system that is not known; nothing is
// written. A missing list still knows no system.
TEST_F(CommandE2eTest, AnUnreadableSystemListIsARetryNotAnUnknownSystem) {
  if (::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  WriteFile(Sys(1, "R.TXT"), PatternBytes(100));
  const std::string dir = Sys(1, "NET/");
  // Every file of system 1 but its logs, with its bytes.
  const auto state = [this] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(Sys(1))) {
      const std::string name = e.path().filename().string();
      if (name != "MELKA.LOG" && name != "MELKA.RUN")
        files[e.path().string()] = e.is_regular_file() ? ReadFile(e.path().string()) : "(dir)";
    }
    return files;
  };
  enum class Break { kReadFails, kDirectory, kMissing };
  struct Case {
    const char* file;
    Break how;
    std::vector<std::string> args;
    int status;
    std::string told;
  };
  const Case cases[] = {
      {"bbsdata.ind", Break::kReadFails, {"send", "a", "R.TXT", "2"}, 75,
       "cannot read " + dir + "BBSDATA.IND: input/output error"},
      {"bbsdata.ind", Break::kDirectory, {"send", "a", "R.TXT", "2", "3"}, 75,
       "cannot read " + dir + "BBSDATA.IND: is a directory"},
      {"bbsdata.ind", Break::kReadFails, {"poll", "a", "2"}, 75,
       "cannot read " + dir + "BBSDATA.IND: input/output error"},
      {"bbsdata.net", Break::kReadFails, {"request", "a", "BETA BBS", "R.TXT"}, 75,
       "cannot read " + dir + "BBSDATA.NET: input/output error"},
      {"bbsdata.net", Break::kDirectory, {"send", "a", "R.TXT", "beta"}, 75,
       "cannot read " + dir + "BBSDATA.NET: is a directory"},
      {"bbsdata.ind", Break::kMissing, {"send", "a", "R.TXT", "2"}, 65, "System Doesn't Exist Or UnConnected! (2)"},
  };
  const std::string kept = tmp_ / "kept";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2] + ", " + c.file);
    const std::string file = dir + c.file;
    const std::map<std::string, std::string> before = state();
    std::vector<std::string> argv{Bin("MELKACMD")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    if (c.how == Break::kReadFails)
      argv.insert(argv.begin(), {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", file, "-e",
                                 "inject=read:error=EIO"});
    else
      fs::rename(file, kept);
    if (c.how == Break::kDirectory) fs::create_directory(file);
    const RunResult r = RunProgram(argv, Sys(1));
    if (c.how == Break::kDirectory) fs::remove(file);
    if (c.how != Break::kReadFails) fs::rename(kept, file);
    EXPECT_EQ(state(), before) << "nothing written";
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find("MELKACMD: " + c.told + "\n"), std::string::npos) << r.out;
    EXPECT_NE(ReadFile(dir + "MELKA.LOG").find("MELKACMD " + c.args[0] + ": " + c.told), std::string::npos);
    if (c.status == 75) EXPECT_EQ(r.out.find("System Doesn't Exist"), std::string::npos) << r.out;
  }
  // With the lists readable again the same send goes.
  const RunResult sent = Command(1, {"send", "a", "R.TXT", "beta"});
  EXPECT_EQ(sent.status, 0) << sent.out;
}

TEST_F(CommandE2eTest, ListDropAndPurge) {
  // System 2 sends a file of three blocks to 1, of which only block 1 comes;
  // system 1 sends a file to 2 and 3.
  FirstBlockArrives();
  WriteFile(Sys(1, "DATA.BIN"), PatternBytes(5000));
  ASSERT_EQ(Command(1, {"send", "a", "DATA.BIN", "2", "3"}).status, 0);

  const RunResult listed = Command(1, {"list", "a"});
  ASSERT_EQ(listed.status, 0) << listed.out;
  std::istringstream lines(listed.out);
  std::string sendLine, incomingLine, hostLine, extra;
  std::getline(lines, sendLine);
  std::getline(lines, incomingLine);
  std::getline(lines, hostLine);
  EXPECT_EQ(hostLine, "host     " + fs::path(WaitingPaths(Sys(1, "NET")).front()).filename().string() + " 1 0 5220")
      << "the send's one block waits for the host";
  EXPECT_FALSE(std::getline(lines, extra)) << listed.out;
  std::istringstream s(sendLine);
  std::string kind, key, file, size, network, date, time, age, dests;
  s >> kind >> key >> file >> size >> network >> date >> time >> age >> dests;
  EXPECT_EQ(kind, "send");
  ASSERT_EQ(key.size(), 18u) << "the transferId and this system";
  EXPECT_EQ(key.substr(16), "-1");
  EXPECT_EQ(file, "DATA.BIN");
  EXPECT_EQ(size, "5000");
  EXPECT_EQ(network, "TRAVONET");
  EXPECT_EQ(date.size(), 10u);
  EXPECT_EQ(age, "0");
  EXPECT_TRUE(dests == "left=2" || dests == "2,3") << dests;
  std::istringstream i(incomingLine);
  std::string ikind, ikey, ifile, from, blocks, isize;
  i >> ikind >> ikey >> ifile >> from >> blocks >> isize;
  EXPECT_EQ(ikind, "incoming");
  EXPECT_EQ(ikey.substr(16), "-2") << "the transferId and the sending system";
  EXPECT_EQ(ifile, "BIG.BIN");
  EXPECT_EQ(from, "2");
  EXPECT_EQ(blocks, "1/3");
  EXPECT_EQ(isize, "70000");
  EXPECT_EQ(sendLine.find("DATA.BIN"), incomingLine.find("BIG.BIN")) << "stable columns";

  // Purge keeps what is younger than the days given.
  EXPECT_EQ(Command(1, {"purge", "a", "--older-than", "1"}).status, 0);
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.REC")), 128u);
  // A drop of a key that is not there changes nothing.
  EXPECT_EQ(Command(1, {"drop", "a", "incoming", "0000000000000000"}).status, 65);
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.REC")), 128u);
  const RunResult dropped = Command(1, {"drop", "a", "send", key});
  EXPECT_EQ(dropped.status, 0) << dropped.out;
  EXPECT_EQ(dropped.out, "Dropped send list entry " + key + ": 1 of its 1 block taken back from P398.NET\n");
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u);
  const RunResult purged = Command(1, {"purge", "a", "--older-than", "0"});
  EXPECT_EQ(purged.status, 0) << purged.out;
  EXPECT_EQ(purged.out, "Dropped incoming transfer " + ikey + "\n");
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.REC")), 0u);
  EXPECT_EQ(FilesIn(Sys(1, "MELKHOLD")), 0u);
  EXPECT_EQ(Command(1, {"list", "a"}).out, "");
}

// A drop whose write or cut fails says so with 75 and reports nothing as
// done; it never leaves a record half-written, and run again it completes.
TEST_F(CommandE2eTest, AFailingDropIsReportedAndCanBeRunAgain) {
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
    WriteFile(Sys(1, name), PatternBytes(100));
    ASSERT_EQ(Command(1, {"send", "a", name, "2"}).status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::vector<uint8_t> before = ReadFileBytes(Sys(1, "NET/MELKATMP.SND"));
  ASSERT_EQ(before.size(), 3 * kSendRecordSize);
  const std::string key = [&] {
    std::istringstream lines(Command(1, {"list", "a"}).out);
    std::string kind, k;
    lines >> kind >> k;  // the first record: A.TXT
    return k;
  }();
  const std::vector<uint8_t> after(before.begin() + kSendRecordSize, before.end());
  int failures = 0;
  for (const char* call : {"write", "ftruncate"}) {
    for (int when = 1; when <= 4; ++when) {
      SCOPED_TRACE(std::string(call) + " " + std::to_string(when));
      WriteFile(Sys(1, "NET/MELKATMP.SND"), before);
      const RunResult r = RunProgram({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                      "inject=" + std::string(call) + ":error=EIO:when=" + std::to_string(when),
                                      Bin("MELKACMD"), "drop", "a", "send", key},
                                     Sys(1));
      const std::vector<uint8_t> list = ReadFileBytes(Sys(1, "NET/MELKATMP.SND"));
      if (r.status == 0) {
        EXPECT_EQ(list, after) << r.out;
        continue;
      }
      ++failures;
      EXPECT_EQ(r.status, 75) << r.out;
      EXPECT_NE(r.out.find("cannot write"), std::string::npos) << r.out;
      // Either as it was, or (the cut failed) whole records with the last one twice.
      std::vector<uint8_t> doubled = after;
      doubled.insert(doubled.end(), before.end() - kSendRecordSize, before.end());
      EXPECT_TRUE(list == before || list == doubled) << "size " << list.size();
      // Left as it was, the drop run again completes.
      if (list == before) {
        const RunResult again = Command(1, {"drop", "a", "send", key});
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_EQ(ReadFileBytes(Sys(1, "NET/MELKATMP.SND")), after);
      }
    }
  }
  EXPECT_GE(failures, 2) << "the injected failures reached the drop";
}

// The receiver serving a request is stopped (killed, or a write fails) at
// each of its writes in turn; run again on the same packet it completes,
// and system 1 gets the file once.
TEST_F(CommandE2eTest, AServedRequestStoppedAnywhereIsSentOnce) {
  WriteFile(Sys(2, "DLOADS/TRAVO/A.TXT"), PatternBytes(40000, 4));
  ASSERT_EQ(Command(1, {"request", "a", "2", "A.TXT"}).status, 0);
  const std::vector<uint8_t> request = WaitingFileBytes(Sys(1, "NET"));
  ASSERT_EQ(request.size(), 88u);
  // The system directories as they are before the request is served.
  const std::string saved = tmp_ / "saved";
  fs::copy(net_, saved, fs::copy_options::recursive);
  TakeWaiting(Sys(1, "NET"));
  int stopped = 0;
  for (const std::string call : {"write", "writev"}) {
   for (const char* fault : {"signal=KILL", "error=ENOSPC"}) {
    for (int when = 1; when <= (call == "write" ? 8 : 3); ++when) {
      SCOPED_TRACE(std::string(fault) + " at " + call + " " + std::to_string(when));
      fs::remove_all(net_);
      fs::copy(saved, net_, fs::copy_options::recursive);
      TakeWaiting(Sys(1, "NET"));
      WriteFile(Sys(2, "NET/IN.PKT"), request);
      const RunResult first = RunProgram({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                          "inject=" + call + ":" + fault + ":when=" + std::to_string(when),
                                          Bin("MELKA"), "NET\\IN.PKT"},
                                         Sys(2));
      if (first.status != 0) ++stopped;
      const RunResult again = RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(2));
      ASSERT_EQ(again.status, 0) << again.out;
      Carried();
      EXPECT_EQ(FilesIn(Sys(1, "DLOADS/SYSOP")), 1u);
      EXPECT_EQ(ReadFileBytes(Sys(1, "DLOADS/SYSOP/A.TXT")), ReadFileBytes(Sys(2, "DLOADS/TRAVO/A.TXT")));
      EXPECT_EQ(FileSize(Sys(2, "NET/MELKATMP.SND")), 0u) << "its receipt came back";
    }
   }
  }
  EXPECT_GE(stopped, 5) << "the kills reached the run";
}

// A system's tree as a sysop makes it: MELKA.CFG, NETWORKS.DAT in DATA/,
// the packet directory elsewhere.
void MakeSystemByHand(const std::string& dir, const std::string& packetDir, int16_t own,
                      const std::vector<std::pair<int16_t, std::string>>& systems) {
  for (const std::string& d : {dir + "/DATA", dir + "/HOLD", dir + "/IN", packetDir}) fs::create_directories(d);
  ConfigRecord cfg;
  cfg.SetPath(ConfigRecord::kNetDataDir, "DATA\\");
  cfg.SetPath(ConfigRecord::kHoldDir, "HOLD\\");
  cfg.SetPath(ConfigRecord::kSysopUploadDir, "IN\\");
  cfg.SetPath(ConfigRecord::kSharewareDir, "SHARE\\");
  WriteFile(dir + "/MELKA.CFG", std::vector<uint8_t>(cfg.bytes.begin(), cfg.bytes.end()));
  std::vector<uint8_t> net(kNetworkRecordSize, 0);
  PutText(net.data() + kNetNameOffset, kNetNameWidth, std::string("HANDNET") + '\0');
  PutText(net.data() + kNetDataPathOffset, kNetDataPathWidth, packetDir + "/" + '\0');
  PutI16(net.data() + kNetOwnSystemOffset, own);
  WriteFile(dir + "/DATA/NETWORKS.DAT", net);
  std::vector<uint8_t> index, names;
  for (const auto& [number, name] : systems) {
    std::vector<uint8_t> n(2), rec(kSystemRecordSize, 0);
    PutI16(n.data(), number);
    PutI16(rec.data(), number);
    std::copy(name.begin(), name.end(), rec.begin() + kSysNameOffset);
    testpkt::Append(index, n);
    testpkt::Append(names, rec);
  }
  WriteFile(packetDir + "/BBSDATA.IND", index);
  WriteFile(packetDir + "/BBSDATA.NET", names);
  WriteFile(packetDir + "/eprogs.net", Bin("melka-host.sh") + " 398 398\r\n");
}

TEST_F(CommandE2eTest, TheStandInCarriesBetweenSystemsMadeByHand) {
  const std::string hand = tmp_ / "hand";
  const std::vector<std::pair<int16_t, std::string>> systems{{11, "NORTH BBS"}, {22, "SOUTH BBS"}};
  MakeSystemByHand(tmp_ / "north", tmp_ / "spool/north", 11, systems);
  MakeSystemByHand(tmp_ / "south", tmp_ / "spool/south", 22, systems);
  for (const auto& [number, dir] : {std::pair<int, std::string>{11, "north"}, {22, "south"}}) {
    const RunResult joined = RunProgram({Bin("netsim"), "join", hand, "--system", std::to_string(number), "--dir",
                                         tmp_ / dir, "--packets", tmp_ / ("spool/" + dir)},
                                        tmp_.path());
    ASSERT_EQ(joined.status, 0) << joined.out;
  }
  const std::vector<uint8_t> content = PatternBytes(40000, 9);
  WriteFile(tmp_ / "north/REPORT.TXT", content);
  const RunResult sent = RunProgram({Bin("MELKACMD"), "send", "HANDNET", "REPORT.TXT", "SOUTH"}, tmp_ / "north");
  ASSERT_EQ(sent.status, 0) << sent.out;
  const RunResult carried = RunProgram({Bin("netsim"), "carry", hand}, tmp_.path(), 600);
  ASSERT_EQ(carried.status, 0) << carried.out;
  EXPECT_EQ(ReadFileBytes(tmp_ / "south/IN/REPORT.TXT"), content);
  EXPECT_EQ(FileSize(tmp_ / "spool/north/MELKATMP.SND"), 0u) << "the receipt came back";
  EXPECT_NE(ReadFile(tmp_ / "north/MAILBOX.TXT").find("File 'REPORT.TXT' Received OK At HANDNET System: @ 22"),
            std::string::npos);
  EXPECT_EQ(FileSize(tmp_ / "spool/north/P398.NET"), 0u);
  EXPECT_EQ(FileSize(tmp_ / "spool/south/P398.NET"), 0u);
}

}  // namespace
}  // namespace melka::tools::test
