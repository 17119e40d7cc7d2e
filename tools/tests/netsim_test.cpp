// The network stand-in run as a user runs it: the host files of a new
// network byte by byte, its refusals, and the carrying of mail with a
// stand-in receiver that records the packets it is given, so that routing is
// checked on its own (the real receiver is driven by the end-to-end tests).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "store/netlist.h"
#include "toolkit/bytes.h"
#include "toolkit/dospath.h"
#include "tools/packet/packet.h"
#include "tools/testsupport/configfile.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"
#include "tools/testsupport/waiting.h"
#include "tools/tests/netsimsupport.h"

namespace melka::tools::test {

using namespace testpkt;

namespace fs = std::filesystem;
namespace {

// Records every run and leaves the host's file alone.
constexpr const char* kLeavingReceiver =
    "#!/bin/sh\n"
    "echo \"$*\" >> RECEIVED.LOG\n"
    "wc -c < \"$1\" >> SIZES.LOG\n";

class NetsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    net_ = dir_ / "net";
    const RunResult r = RunProgram({Bin("netsim"), "create", net_, "--systems", "1,2,3"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.out;
    fake_ = dir_ / "fake-melka";
    WriteFile(fake_, std::vector<uint8_t>(kFakeReceiver, kFakeReceiver + std::strlen(kFakeReceiver)));
    chmod(fake_.c_str(), 0755);
  }
  std::string Sys(int n, const std::string& rest) const { return net_ + "/SYS" + std::to_string(n) + "/" + rest; }
  RunResult Carry() { return RunProgram({Bin("netsim"), "carry", net_, "--melka", fake_}, dir_.path()); }

  TempDir dir_;
  std::string net_, fake_;
};

TEST_F(NetsimTest, CreateWritesTheHostFilesOfEverySystem) {
  for (int s = 1; s <= 3; ++s) {
    SCOPED_TRACE("system " + std::to_string(s));
    // As the host writes them: lower-case names, kind 0, NUL-padded texts.
    const std::vector<uint8_t> nets = ReadFileBytes(Sys(s, "DATA/networks.dat"));
    ASSERT_EQ(nets.size(), 100u);
    EXPECT_EQ(nets[0], 0);
    EXPECT_EQ(std::string(nets.begin() + 1, nets.begin() + 17), std::string("TRAVONET\0\0\0\0\0\0\0\0", 16));
    const std::string packetDir = fs::canonical(Sys(s, "NET")).string() + "/";
    EXPECT_EQ(std::string(nets.begin() + 17, nets.begin() + 86), packetDir + std::string(69 - packetDir.size(), '\0'));
    EXPECT_EQ(GetI16(&nets[86]), s);
    // And the list a current host keeps beside it, the same network.
    const std::string json = ReadFile(Sys(s, "DATA/networks.json"));
    for (const std::string& field : {std::string("\"name\": \"TRAVONET\""), "\"dir\": \"" + packetDir + "\"",
                                     "\"sysnum\": " + std::to_string(s), std::string("\"type\": \"travo\"")})
      EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
    const std::vector<uint8_t> index = ReadFileBytes(Sys(s, "NET/bbsdata.ind"));
    ASSERT_EQ(index.size(), 6u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(GetI16(&index[2 * i]), i + 1);
    const std::vector<uint8_t> names = ReadFileBytes(Sys(s, "NET/bbsdata.net"));
    ASSERT_EQ(names.size(), 3u * 68);
    const char* expected[] = {"ALPHA BBS", "BETA BBS", "GAMMA BBS"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(GetI16(&names[68 * i]), i + 1);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&names[68 * i + 15])), expected[i]);
    }
    // What the programs read from them.
    const NetworkList list = ReadNetworkList(Sys(s, "DATA/"));
    ASSERT_TRUE(list.Read()) << list.problem;
    std::vector<Network> ofDat;
    std::string error;
    ASSERT_TRUE(NetworksOfRecords(nets, ofDat, error)) << error;
    for (const std::vector<Network>& networks : {list.networks, ofDat}) {
      ASSERT_EQ(networks.size(), 1u);
      EXPECT_EQ(networks[0].netName, "TRAVONET");
      EXPECT_EQ(networks[0].packetDir, packetDir);
      EXPECT_EQ(networks[0].ownSystem, s);
      EXPECT_EQ(networks[0].kind, kOwnKind);
    }
    EXPECT_EQ(ReadSystemIndex(packetDir), (std::vector<int16_t>{1, 2, 3}));
    const std::vector<HostSystem> systems = ReadSystemNames(packetDir);
    ASSERT_EQ(systems.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(systems[static_cast<size_t>(i)].name, expected[i]);
    const std::vector<uint8_t> cfg = ReadFileBytes(Sys(s, "MELKA.CFG"));
    ASSERT_EQ(cfg.size(), 256u);
    EXPECT_EQ(GetText(&cfg[0], 40), "DATA\\");
    EXPECT_EQ(GetText(&cfg[42], 40), "MELKHOLD\\");
    EXPECT_EQ(GetText(&cfg[82], 40), "DLOADS\\SYSOP\\");
    EXPECT_EQ(GetText(&cfg[122], 40), "DLOADS\\TRAVO\\");
    EXPECT_EQ(GetI16(&cfg[254]), 0);
    for (const char* d : {"MELKHOLD", "DLOADS/SYSOP", "DLOADS/TRAVO"}) EXPECT_TRUE(fs::is_directory(Sys(s, d))) << d;
    EXPECT_EQ(WaitingBytes(Sys(s, "NET")).size(), 0u);
    // The program the host runs on this system's messages: the wrapper beside
    // netsim, for appNumber 398 alone.
    EXPECT_EQ(ReadFile(Sys(s, "NET/eprogs.net")), Bin("melka-host.sh") + " 398 398\n");
  }
}

TEST_F(NetsimTest, CreateRefusesWhatItCannotBuild) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"create", dir_ / "a"}, "create needs --systems"},
      {{"create", dir_ / "b", "--systems", "1,x"}, "\"x\" is not a number from 1 to 32766"},
      {{"create", dir_ / "c", "--systems", "1,0"}, "\"0\" is not a number"},
      {{"create", dir_ / "d", "--systems", "2,2"}, "system 2 is listed twice"},
      {{"create", dir_ / "e", "--systems", "1", "--name", "SIXTEENLETTERSXX"}, "must be 1 to 15 characters"},
      {{"create", dir_ / "f", "--systems", "1,2", "--names", "ONE"}, "one name per system"},
      {{"create", net_, "--systems", "1"}, "already holds a network"},
      {{"carry", dir_ / "nothing"}, "holds no network"},
      {{"launch", net_}, "unknown command launch"},
      {{"create", dir_ / "g", "--systems"}, "needs a value"},
      {{"carry", net_, "--melka", dir_ / "no-such-program"}, "is not there or cannot be run"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{Bin("netsim")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = RunProgram(argv, dir_.path());
    EXPECT_EQ(r.status, 1) << c.message << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  const RunResult help = RunProgram({Bin("netsim"), "--help"}, dir_.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: netsim create DIR --systems"), std::string::npos) << help.out;
}

// The longest names create takes are the ones its help and its manual page
// give: 15 characters of a network's name, 39 of a system's.
TEST_F(NetsimTest, NameLimitsAreTheOnesHelpAndManualGive) {
  const std::string net15(15, 'N'), sys39(39, 'S');
  RunResult r = RunProgram({Bin("netsim"), "create", dir_ / "longest", "--systems", "1,2", "--name", net15, "--names",
                            sys39 + "," + sys39},
                           dir_.path());
  EXPECT_EQ(r.status, 0) << r.out;
  r = RunProgram({Bin("netsim"), "create", dir_ / "longer", "--systems", "1", "--names", sys39 + "S"}, dir_.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("must be 1 to 39 characters"), std::string::npos) << r.out;
  const std::string help = RunProgram({Bin("netsim"), "--help"}, dir_.path()).out;
  EXPECT_NE(help.find("(default TRAVONET, at most 15 characters)"), std::string::npos) << help;
  EXPECT_NE(help.find("at most 39\n        characters each"), std::string::npos) << help;
  const std::string page = ReadFile(std::string(MELKA_SOURCE_DIR) + "/doc/netsim.1");
  EXPECT_NE(page.find("(default TRAVONET, 1 to 15 characters without blanks"), std::string::npos);
  EXPECT_NE(page.find("(1 to 39 characters each"), std::string::npos);
}

TEST_F(NetsimTest, CarryGivesEachListedSystemItsOwnCopyWithoutTheList) {
  std::vector<uint8_t> outbound = Block(0, {2, 3}, 1000, 1);
  Append(outbound, Block(2, {}, 10, 2));
  WriteFile(Sys(1, "NET/P398.NET"), outbound);
  const RunResult r = Carry();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(AnyWaiting(Sys(1, "NET"))) << "the outbound file is taken";

  const Scan original = ScanPacket(outbound);
  auto expectCopy = [&](const Message& got, const Message& sent, int to) {
    EXPECT_TRUE(got.destinations.empty());
    EXPECT_EQ(got.toSystem(), to);
    EXPECT_EQ(got.destCount(), 0);
    EXPECT_EQ(GetI16(got.body.data() + 4), to) << "NetFileHeader toSystem";
    std::vector<uint8_t> a(got.header), b(sent.header);
    a[0] = a[1] = a[12] = a[13] = b[0] = b[1] = b[12] = b[13] = 0;
    EXPECT_EQ(a, b) << "the rest of the header as sent";
    std::vector<uint8_t> ba(got.body), bb(sent.body);
    ba[4] = ba[5] = bb[4] = bb[5] = 0;
    EXPECT_EQ(ba, bb) << "the rest of the body as sent";
  };
  const Scan at2 = ScanPacket(ReadFileBytes(Sys(2, "RECEIVED.PKT")));
  ASSERT_TRUE(at2.ok);
  ASSERT_EQ(at2.messages.size(), 2u);
  expectCopy(at2.messages[0], original.messages[0], 2);
  EXPECT_EQ(at2.messages[1].Bytes(), original.messages[1].Bytes()) << "a message for one system travels unchanged";
  const Scan at3 = ScanPacket(ReadFileBytes(Sys(3, "RECEIVED.PKT")));
  ASSERT_EQ(at3.messages.size(), 1u);
  expectCopy(at3.messages[0], original.messages[0], 3);
  // Run once per message, on the host's file in the packet directory that
  // NETWORKS.DAT names, with the network's record.
  const std::string packetDir = fs::canonical(Sys(2, "NET")).string() + "/";
  EXPECT_EQ(ReadFile(Sys(2, "RECEIVED.LOG")), packetDir + "TEMP398.NET .0\n" + packetDir + "TEMP398.NET .0\n");
  EXPECT_FALSE(fs::exists(Sys(1, "RECEIVED.LOG"))) << "no message, no run";
  EXPECT_EQ(ReadFileBytes(Sys(2, "NETSIM/IN0002.PKT")), original.messages[1].Bytes()) << "each message is kept";
}

TEST_F(NetsimTest, CarryFilesNoticesInTheSysopsMailbox) {
  std::vector<uint8_t> outbound = BuildMessage(Notice(15, 1, 2, "File 'A.TXT' Received OK At TRAVONET System: @ 2"));
  Append(outbound, BuildMessage(Notice(2, 2, 1, std::string("TRAVO 'MELKA' Systems") + '\0' +
                                                      "MELKA System @ 1\r\nMon-Jan-3-1994\r\nFile 'X' Received OK!!!")));
  WriteFile(Sys(2, "NET/P398.NET"), outbound);
  const RunResult r = Carry();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(ReadFile(Sys(1, "MAILBOX.TXT")).find("File 'A.TXT' Received OK At TRAVONET System: @ 2\n"),
            std::string::npos)
      << ReadFile(Sys(1, "MAILBOX.TXT"));
  EXPECT_NE(ReadFile(Sys(2, "MAILBOX.TXT"))
                .find("Title: TRAVO 'MELKA' Systems\nMELKA System @ 1\nMon-Jan-3-1994\nFile 'X' Received OK!!!\n"),
            std::string::npos)
      << ReadFile(Sys(2, "MAILBOX.TXT"));
  EXPECT_FALSE(fs::exists(Sys(1, "RECEIVED.PKT"))) << "notices are not given to the receiver";
  EXPECT_FALSE(fs::exists(Sys(2, "RECEIVED.PKT")));
}

TEST_F(NetsimTest, CarryKeepsWhatItCannotDeliver) {
  const std::vector<uint8_t> good = Block(3, {}, 100, 3);
  const std::vector<uint8_t> unknown = Block(9, {}, 100, 4);
  const std::vector<uint8_t> cut = Block(2, {}, 5000, 5);
  std::vector<uint8_t> outbound = good;
  Append(outbound, unknown);
  Append(outbound, std::vector<uint8_t>(cut.begin(), cut.begin() + 3000));
  WriteFile(Sys(1, "NET/P398.NET"), outbound);
  const RunResult r = Carry();
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("addressed to system 9, which is not on the network"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("cut short at byte " + std::to_string(outbound.size())), std::string::npos) << r.out;
  EXPECT_EQ(ReadFileBytes(Sys(3, "RECEIVED.PKT")), good);
  EXPECT_FALSE(fs::exists(Sys(2, "RECEIVED.PKT"))) << "a cut message is not delivered";
  std::vector<uint8_t> kept = unknown;
  Append(kept, std::vector<uint8_t>(cut.begin(), cut.begin() + 3000));
  EXPECT_EQ(ReadFileBytes(net_ + "/DEADLETTER.NET"), kept) << "nothing is lost";
  const std::string log = ReadFile(net_ + "/DEADLETTER.TXT");
  EXPECT_NE(log.find("message at byte " + std::to_string(good.size()) + ": addressed to system 9"), std::string::npos)
      << log;
  EXPECT_FALSE(AnyWaiting(Sys(1, "NET")));
}

TEST_F(NetsimTest, CarryGoesOnWhileReceiversAnswer) {
  WriteFile(Sys(1, "NET/P398.NET"), Block(2, {}, 10, 6));
  const std::vector<uint8_t> reply = Block(1, {}, 20, 7);
  WriteFile(Sys(2, "REPLY.PKT"), reply);
  const RunResult r = Carry();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFileBytes(Sys(1, "RECEIVED.PKT")), reply) << "the answer is carried in the next round";
  EXPECT_NE(r.out.find("carried 2 messages in 2 rounds"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(Sys(1, "NETSIM/IN0001.PKT")));

  // A later carry keeps its messages beside the earlier ones.
  WriteFile(Sys(1, "NET/P398.NET"), Block(2, {}, 30, 8));
  ASSERT_EQ(Carry().status, 0);
  EXPECT_EQ(ReadFileBytes(Sys(2, "NETSIM/IN0002.PKT")), Block(2, {}, 30, 8));
  EXPECT_EQ(ReadFileBytes(Sys(2, "NETSIM/IN0001.PKT")), Block(2, {}, 10, 6));
}

// The host's way: every P*.NET is taken; each message for this system is
// appended to TEMP398.NET and the program run at once on it, which the host
// leaves to the program; the older host's way runs once per round on the
// gathered messages and removes the file. A message no program of eprogs.net
// takes is kept as a dead letter.
TEST_F(NetsimTest, CarryRunsTheProgramOfEprogsOncePerMessageAndLeavesTheFile) {
  const std::string leaving = dir_ / "leaving-melka";
  WriteFile(leaving, std::string(kLeavingReceiver));
  chmod(leaving.c_str(), 0755);
  WriteFile(Sys(2, "NET/eprogs.net"), "/bin/false 1 99\r\n" + leaving + " 398 398\r\n");
  const std::vector<uint8_t> a = Block(2, {}, 10, 9), b = Block(2, {}, 20, 10);
  WriteFile(Sys(1, "NET/P398.NET"), a);
  WriteFile(Sys(1, "NET/p1.net"), b);  // another program's outbound file of the same system
  RunResult r = RunProgram({Bin("netsim"), "carry", net_}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists(Sys(1, "NET/p1.net"))) << "every P*.NET is taken";
  EXPECT_EQ(ReadFile(Sys(2, "SIZES.LOG")), std::to_string(a.size()) + "\n" + std::to_string(a.size() + b.size()) + "\n")
      << "one run per message, the file growing";
  std::vector<uint8_t> both = a;
  Append(both, b);
  EXPECT_EQ(ReadFileBytes(Sys(2, "NET/TEMP398.NET")), both) << "the host leaves its file";

  fs::remove(Sys(2, "NET/TEMP398.NET"));
  fs::remove(Sys(2, "SIZES.LOG"));
  WriteFile(Sys(1, "NET/P398.NET"), both);
  r = RunProgram({Bin("netsim"), "carry", net_, "--older-host"}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(Sys(2, "SIZES.LOG")), std::to_string(both.size()) + "\n") << "one run on the gathered messages";
  EXPECT_FALSE(fs::exists(Sys(2, "NET/TEMP398.NET"))) << "removed after the run";

  fs::remove(Sys(3, "NET/eprogs.net"));
  WriteFile(Sys(1, "NET/P398.NET"), Block(3, {}, 10, 11));
  r = RunProgram({Bin("netsim"), "carry", net_}, dir_.path());
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("no program in eprogs.net of system 3 takes appNumber 398"), std::string::npos) << r.out;
}

// show finds a hand-made system's files where its own MELKA.CFG and packet
// directory put them: the upload directory relative to its directory (found
// case-blind) or absolute with a drive letter, the send list in its packet
// directory, the notices in its mailbox; a system without a valid MELKA.CFG
// says so.
TEST_F(NetsimTest, ShowListsHandMadeSystemsWhereTheirConfigurationPutsThem) {
  const std::string hand = dir_ / "hand";
  struct Case {
    int number;
    std::string upload;     // as MELKA.CFG gives it
    std::string uploadDir;  // where that is, below the system's directory
    std::string shown;      // as show names it
  };
  const std::string abs = dir_ / "b/UPLOADS";
  const std::vector<Case> cases = {{11, "INCOMING\\", "incoming", "incoming"},
                                   {22, "C:" + abs + "\\", "", abs}};
  for (const Case& c : cases) {
    const std::string sys = dir_ / ("sys" + std::to_string(c.number));
    const std::string spool = dir_ / ("spool/p" + std::to_string(c.number));
    ConfigFields fields;
    fields.upload = c.upload;
    ASSERT_LE(c.upload.size(), 40u);
    ASSERT_TRUE(WriteFile(sys + "/MELKA.CFG", ConfigBytes(fields)));
    const std::string upload = c.uploadDir.empty() ? abs : sys + "/" + c.uploadDir;
    ASSERT_TRUE(WriteFile(upload + "/GOT" + std::to_string(c.number) + ".TXT", std::string(5, 'x')));
    ASSERT_TRUE(WriteFile(spool + "/MELKATMP.SND", SendRecord(45000.5, "SENT.ZIP", 2, "HANDNET")));
    ASSERT_TRUE(WriteFile(sys + "/MAILBOX.TXT", "--- Notice from system @9\nhello " + std::to_string(c.number) + "\n"));
    const RunResult joined = RunProgram(
        {Bin("netsim"), "join", hand, "--system", std::to_string(c.number), "--dir", sys, "--packets", spool},
        dir_.path());
    ASSERT_EQ(joined.status, 0) << joined.out;
  }
  // A name a sending system gave, and a notice that holds it: "?" for what a terminal would act on.
  ConfigFields fields44;
  fields44.upload = "INCOMING\\";
  ASSERT_TRUE(WriteFile(dir_ / "sys44/MELKA.CFG", ConfigBytes(fields44)));
  ASSERT_TRUE(WriteFile(dir_ / "sys44/incoming/A\x9b[2J.TXT", "abc"));
  ASSERT_TRUE(WriteFile(dir_ / "sys44/MAILBOX.TXT", "--- Notice from system @9\nhello 44 'A\x9b[2J.TXT'\n"));
  ASSERT_TRUE(fs::create_directories(dir_ / "spool/p44"));
  ASSERT_EQ(RunProgram({Bin("netsim"), "join", hand, "--system", "44", "--dir", dir_ / "sys44", "--packets",
                        dir_ / "spool/p44"},
                       dir_.path())
                .status,
            0);
  const std::string broken = dir_ / "sys33";
  ASSERT_TRUE(WriteFile(broken + "/MELKA.CFG", std::string(10, ' ')));
  ASSERT_TRUE(fs::create_directories(dir_ / "spool/p33"));
  ASSERT_EQ(RunProgram({Bin("netsim"), "join", hand, "--system", "33", "--dir", broken, "--packets",
                        dir_ / "spool/p33"},
                       dir_.path())
                .status,
            0);

  const RunResult shown = RunProgram({Bin("netsim"), "show", hand}, dir_.path());
  ASSERT_EQ(shown.status, 0) << shown.out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string n = std::to_string(c.number);
    const std::string spool = dir_ / ("spool/p" + n);
    EXPECT_NE(shown.out.find("  received files (" + c.shown + "):\n    GOT" + n + ".TXT  5 bytes\n"),
              std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("  send list (" + spool + "/MELKATMP.SND):\n    "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("hello " + n), std::string::npos) << shown.out;
  }
  EXPECT_NE(shown.out.find("  received files (incoming):\n    A?[2J.TXT  3 bytes\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\n    hello 44 'A?[2J.TXT'\n"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find('\x9b'), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("SENT.ZIP"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("  received files: MELKA.CFG is missing or not 256 bytes long\n"), std::string::npos)
      << shown.out;
}

// The pick-up takes every regular file "p*.net" of a packet directory in
// any case, in name order, and nothing else; the program for a message is
// the one that "eprogs.net" names, in lower case: "EPROGS.NET" is not read.
TEST_F(NetsimTest, CarryTakesEveryPNetInAnyCaseInNameOrderAndReadsOnlyLowerCaseEprogs) {
  const std::vector<std::string> taken{"P398-000001.NET", "P398.NET", "Px.Net", "p.net", "p2.net"};  // name order
  const std::vector<std::string> left{"X398.NET", "P398.NET.TMP", "P398.NETX", "MELKATMP.NET"};
  TakeWaiting(Sys(1, "NET"));
  std::vector<uint8_t> expected;
  uint32_t seed = 20;
  // Written in another order than the names', so that the order is the carry's.
  for (auto name = taken.rbegin(); name != taken.rend(); ++name) WriteFile(Sys(1, "NET/" + *name), Block(2, {}, 10, ++seed));
  for (const std::string& name : taken) Append(expected, ReadFileBytes(Sys(1, "NET/" + name)));
  for (const std::string& name : left) WriteFile(Sys(1, "NET/" + name), Block(2, {}, 10, ++seed));
  fs::create_directory(Sys(1, "NET/p5.net"));
  const RunResult r = Carry();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFileBytes(Sys(2, "RECEIVED.PKT")), expected);
  for (const std::string& name : taken) EXPECT_FALSE(fs::exists(Sys(1, "NET/" + name))) << name;
  for (const std::string& name : left) EXPECT_TRUE(fs::exists(Sys(1, "NET/" + name))) << name;
  EXPECT_TRUE(fs::is_directory(Sys(1, "NET/p5.net")));

  for (const std::string& name : left) fs::remove(Sys(1, "NET/" + name));
  fs::rename(Sys(3, "NET/eprogs.net"), Sys(3, "NET/EPROGS.NET"));
  WriteFile(Sys(1, "NET/P398.NET"), Block(3, {}, 10, ++seed));
  const RunResult upper = RunProgram({Bin("netsim"), "carry", net_}, dir_.path());
  EXPECT_EQ(upper.status, 2) << upper.out;
  EXPECT_NE(upper.out.find("no program in eprogs.net of system 3 takes appNumber 398"), std::string::npos) << upper.out;
  EXPECT_EQ(ReadFileBytes(net_ + "/DEADLETTER.NET"), Block(3, {}, 10, seed)) << "kept, not lost";
}

// Whether some process waits for a flock of the file (its inode in a
// waiting line of /proc/locks).
bool LockWaitedFor(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::istringstream locks(ReadFile("/proc/locks"));
  for (std::string line; std::getline(locks, line);)
    if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// The pick-up reads a file under its exclusive flock, as the host's does: a
// writer that holds the lock is waited for, and what it adds while it holds
// it is carried with the rest.
TEST_F(NetsimTest, CarryReadsAnOutboundFileUnderItsLock) {
  const std::string outbound = Sys(1, "NET/P398.NET");
  const std::vector<uint8_t> first = Block(2, {}, 10, 40), second = Block(2, {}, 20, 41);
  WriteFile(outbound, first);
  const int fd = open(outbound.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const pid_t carry = StartProgram(Bin("netsim"), {"carry", net_, "--melka", fake_}, dir_.path(), dir_ / "carry.out");
  ASSERT_GT(carry, 0);
  for (int i = 0; i < 3000 && !LockWaitedFor(outbound); ++i) usleep(10000);
  ASSERT_TRUE(LockWaitedFor(outbound)) << ReadFile(dir_ / "carry.out");
  EXPECT_FALSE(fs::exists(Sys(2, "RECEIVED.PKT"))) << "nothing is taken while the lock is held";
  ASSERT_EQ(write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
  flock(fd, LOCK_UN);
  close(fd);
  ASSERT_EQ(WaitFor(carry, 120), 0) << ReadFile(dir_ / "carry.out");
  std::vector<uint8_t> both = first;
  Append(both, second);
  EXPECT_EQ(ReadFileBytes(Sys(2, "RECEIVED.PKT")), both);
  EXPECT_FALSE(fs::exists(outbound));
}

// Ctrl-C (SIGINT to the group), SIGTERM or SIGHUP while carry stands between
// reading a file and removing it: it finishes that file (delivered, then
// removed), stops with 2 and leaves the rest; the next carry delivers all of
// it, each message once.
TEST_F(NetsimTest, CarryStoppedBySignalFinishesTheFileAndLeavesTheRest) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    fs::remove(Sys(2, "RECEIVED.PKT"));
    fs::remove(Sys(3, "MAILBOX.TXT"));
    std::vector<uint8_t> first = Block(2, {}, 10, 50 + signal);
    const std::vector<uint8_t> notice = BuildMessage(Notice(15, 3, 1, "Notice " + std::to_string(signal)));
    Append(first, notice);
    const std::vector<uint8_t> second = Block(2, {}, 20, 60 + signal);
    WriteFile(Sys(1, "NET/P398.NET"), first);
    WriteFile(Sys(3, "NET/P398.NET"), second);
    PausedCarry carry({"carry", net_, "--melka", fake_}, dir_.path());
    ASSERT_EQ(carry.Next(), fs::canonical(Sys(1, "NET")).string() + "/P398.NET");
    carry.Signal(signal);
    EXPECT_EQ(carry.End(), 2) << carry.out();
    EXPECT_FALSE(carry.Paused()) << "no further file is taken";
    EXPECT_NE(carry.out().find("stopped by signal " + std::to_string(signal)), std::string::npos) << carry.out();
    EXPECT_FALSE(fs::exists(Sys(1, "NET/P398.NET"))) << "the file on hand is finished";
    EXPECT_EQ(ReadFileBytes(Sys(3, "NET/P398.NET")), second) << "the rest is left";
    EXPECT_FALSE(fs::exists(Sys(2, "RECEIVED.PKT"))) << "no program run after the stop";

    ASSERT_EQ(Carry().status, 0);
    std::vector<uint8_t> both = Block(2, {}, 10, 50 + signal);
    Append(both, second);
    EXPECT_EQ(ReadFileBytes(Sys(2, "RECEIVED.PKT")), both) << "every message once, in order";
    const std::string mailbox = ReadFile(Sys(3, "MAILBOX.TXT"));
    EXPECT_EQ(mailbox.find("Notice " + std::to_string(signal)), mailbox.rfind("Notice " + std::to_string(signal)))
        << mailbox;
    EXPECT_NE(mailbox.find("Notice " + std::to_string(signal)), std::string::npos) << mailbox;
  }
}

// A stop asked for while a program runs on a message lets that run end (the
// run is in a group of its own, so that a Ctrl-C does not reach it), and the
// messages not yet handed wait for the next carry.
TEST_F(NetsimTest, CarryStoppedWhileAProgramRunsLetsTheRunEnd) {
  const std::string slow = dir_ / "slow-melka";
  WriteFile(slow, std::string("#!/bin/sh\n"
                              "touch RUNNING\n"
                              "while [ -f RUNNING ]; do sleep 0.01; done\n"
                              "cat \"$1\" >> RECEIVED.PKT && rm \"$1\"\n"));
  chmod(slow.c_str(), 0755);
  const std::vector<uint8_t> a = Block(2, {}, 10, 70), b = Block(2, {}, 20, 71);
  std::vector<uint8_t> both = a;
  Append(both, b);
  WriteFile(Sys(1, "NET/P398.NET"), both);
  const pid_t carry = StartProgram(Bin("netsim"), {"carry", net_, "--melka", slow}, dir_.path(), dir_ / "carry.out");
  for (int i = 0; i < 60000 && !fs::exists(Sys(2, "RUNNING")); ++i) usleep(1000);
  ASSERT_TRUE(fs::exists(Sys(2, "RUNNING"))) << ReadFile(dir_ / "carry.out");
  kill(-carry, SIGINT);
  // carry has the signal once it stops waiting in its sleep; the run goes on.
  fs::remove(Sys(2, "RUNNING"));
  EXPECT_EQ(WaitFor(carry, 120), 2) << ReadFile(dir_ / "carry.out");
  EXPECT_EQ(ReadFileBytes(Sys(2, "RECEIVED.PKT")), a) << "the run on hand ended, no other began";
  ASSERT_TRUE(fs::exists(Sys(2, "NETSIM/QUEUE.NET")));
  const RunResult shown = RunProgram({Bin("netsim"), "show", net_}, dir_.path());
  EXPECT_NE(shown.out.find("  carried, not yet handed to its program (NETSIM/QUEUE.NET):\n    "), std::string::npos)
      << shown.out;

  WriteFile(slow, std::string(kFakeReceiver));
  const RunResult again = RunProgram({Bin("netsim"), "carry", net_, "--melka", slow}, dir_.path());
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(ReadFileBytes(Sys(2, "RECEIVED.PKT")), both);
  EXPECT_FALSE(fs::exists(Sys(2, "NETSIM/QUEUE.NET")));
}

// Killed outright between delivering a file and removing it: the next carry
// cuts back what it had written for the file and takes the file again, so
// that each message arrives once; what a writer added in the gap comes too.
TEST_F(NetsimTest, CarryKilledBeforeTheRemovalDeliversTheFileOnceAtTheNextStart) {
  std::vector<uint8_t> outbound = Block(2, {}, 10, 80);
  Append(outbound, BuildMessage(Notice(15, 3, 1, "Once only")));
  const std::vector<uint8_t> late = Block(3, {}, 20, 81);
  WriteFile(Sys(1, "NET/P398.NET"), outbound);
  {
    PausedCarry carry({"carry", net_, "--melka", fake_}, dir_.path());
    ASSERT_EQ(carry.Next(), fs::canonical(Sys(1, "NET")).string() + "/P398.NET");
    EXPECT_TRUE(fs::exists(net_ + "/CARRYING.JNL"));
    AppendFile(Sys(1, "NET/P398.NET"), std::string(late.begin(), late.end()));
    carry.Signal(SIGKILL);
    EXPECT_EQ(carry.End(), 1000 + SIGKILL);
  }
  const RunResult r = Carry();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("delivered again"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFileBytes(Sys(2, "RECEIVED.PKT")), Block(2, {}, 10, 80));
  EXPECT_EQ(ReadFileBytes(Sys(3, "RECEIVED.PKT")), late);
  const std::string mailbox = ReadFile(Sys(3, "MAILBOX.TXT"));
  EXPECT_NE(mailbox.find("Once only"), std::string::npos) << mailbox;
  EXPECT_EQ(mailbox.find("Once only"), mailbox.rfind("Once only")) << mailbox;
  EXPECT_FALSE(fs::exists(net_ + "/CARRYING.JNL"));
  EXPECT_FALSE(fs::exists(Sys(1, "NET/P398.NET")));
}

// Sends made while the pick-up stands between reading a system's outbound
// file and removing it (the gap the host's pick-up has) are carried whole:
// every block of every send reaches its system and the file is received.
TEST_F(NetsimTest, SendsMadeWhileThePickUpStandsBeforeItsRemovalAreCarried) {
  struct Send {
    const char* name;
    size_t size;  // blocks of at most 32000 bytes
    const char* to;
  };
  const Send sends[] = {{"FIRST.TXT", 40000, "2"}, {"SECOND.TXT", 70000, "2"}, {"THIRD.TXT", 100, "3"},
                        {"FOURTH.TXT", 33000, "2"}};
  for (size_t i = 0; i < std::size(sends); ++i)
    WriteFile(Sys(1, sends[i].name), std::string(sends[i].size, static_cast<char>('a' + i)));
  const auto send = [&](const Send& one) {
    const RunResult r = RunProgram({Bin("MELKACMD"), "send", "a", one.name, one.to}, Sys(1, ""));
    EXPECT_EQ(r.status, 0) << one.name << "\n" << r.out;
  };
  send(sends[0]);
  size_t next = 1;
  PausedCarry carry({"carry", net_}, dir_.path());
  const std::string outbound = fs::canonical(Sys(1, "NET")).string() + "/";
  for (std::string taken = carry.Next(); !taken.empty(); taken = carry.Next()) {
    // One send in each gap of system 1's outbound files, the file just read
    // holding mail.
    if (next < std::size(sends) && taken.rfind(outbound, 0) == 0 && FileSize(taken) > 0) send(sends[next++]);
    carry.Release();
  }
  EXPECT_EQ(carry.status(), 0) << carry.out();
  EXPECT_EQ(next, std::size(sends)) << "every send was made in a gap";
  for (size_t i = 0; i < std::size(sends); ++i) {
    SCOPED_TRACE(sends[i].name);
    const std::string got = Sys(std::stoi(sends[i].to), std::string("DLOADS/SYSOP/") + sends[i].name);
    const std::string arrived = ReadFile(got);
    EXPECT_TRUE(arrived == std::string(sends[i].size, static_cast<char>('a' + i)))
        << got << ": " << arrived.size() << " bytes of " << sends[i].size;
  }
}

}  // namespace
}  // namespace melka::tools::test

namespace melka::tools::test {
namespace {

// A system that joins is put on the other systems' lists and they on its
// own: a send from system 1 to it is accepted and carried there, and it
// can send back.
TEST(NetsimJoin, JoinedSystemCanBeSentToAndSendsBack) {
  TempDir dir;
  const std::string net = dir / "net", other = dir / "other";
  ASSERT_EQ(RunProgram({Bin("netsim"), "create", net, "--systems", "1,2"}, dir.path()).status, 0);
  // A system made elsewhere, with host files that list only itself.
  ASSERT_EQ(RunProgram({Bin("netsim"), "create", other, "--systems", "7"}, dir.path()).status, 0);
  const std::string seven = other + "/SYS7";
  const RunResult joined = RunProgram({Bin("netsim"), "join", net, "--system", "7", "--dir", seven, "--packets",
                                       seven + "/NET", "--name", "HAND BBS"},
                                      dir.path());
  ASSERT_EQ(joined.status, 0) << joined.out;

  // Every system lists every other, the earlier entries unchanged in front.
  for (const std::string& packets : {net + "/SYS1/NET", net + "/SYS2/NET", seven + "/NET"}) {
    SCOPED_TRACE(packets);
    // In any case: the stand-in's systems have them in lower case, as the host writes them.
    const std::vector<uint8_t> index = ReadFileBytes(HostPath(packets + "/BBSDATA.IND"));
    const std::vector<uint8_t> names = ReadFileBytes(HostPath(packets + "/BBSDATA.NET"));
    ASSERT_EQ(index.size(), 6u);
    ASSERT_EQ(names.size(), 3u * 68);
    std::vector<int> numbers;
    for (size_t i = 0; i < index.size(); i += 2) numbers.push_back(GetI16(index.data() + i));
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 7}));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(GetI16(names.data() + 68 * i), GetI16(index.data() + 2 * i));
  }
  const std::vector<uint8_t> atOne = ReadFileBytes(net + "/SYS1/NET/bbsdata.net");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(atOne.data()) + 2 * 68 + 15), "HAND BBS");

  // Joining again changes nothing and is refused.
  EXPECT_NE(RunProgram({Bin("netsim"), "join", net, "--system", "7", "--dir", seven, "--packets", seven + "/NET"},
                       dir.path())
                .status,
            0);

  ASSERT_TRUE(WriteFile(net + "/SYS1/TO7.TXT", std::string(40000, 'q')));
  const RunResult sent = RunProgram({Bin("MELKACMD"), "send", "a", "TO7.TXT", "7"}, net + "/SYS1");
  ASSERT_EQ(sent.status, 0) << sent.out;
  ASSERT_TRUE(WriteFile(seven + "/BACK.TXT", std::string("back")));
  const RunResult back = RunProgram({Bin("MELKACMD"), "send", "a", "BACK.TXT", "1"}, seven);
  ASSERT_EQ(back.status, 0) << back.out;
  const RunResult carried = RunProgram({Bin("netsim"), "carry", net}, dir.path());
  ASSERT_EQ(carried.status, 0) << carried.out;
  EXPECT_EQ(ReadFile(seven + "/DLOADS/SYSOP/TO7.TXT"), std::string(40000, 'q'));
  EXPECT_EQ(ReadFile(net + "/SYS1/DLOADS/SYSOP/BACK.TXT"), "back");
}

// The tools answer --help and --version with 0, on standard output.
TEST(ToolsAbout, HelpAndVersionEndWithZero) {
  TempDir dir;
  for (const std::string tool : {"netsim", "pktlist", "melka-hook.sh", "melka-host.sh"}) {
    SCOPED_TRACE(tool);
    const RunResult help = RunProgram({Bin(tool), "--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: " + tool), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    const RunResult version = RunProgram({Bin(tool), "--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind(tool + " (MELKA System) 6\n", 0), 0u) << version.out;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace melka::tools::test
