// The receiver run as the host's network software runs it: every message
// for this system appended to "TEMP398.NET" in the packet directory, and
// "MELKA <packet dir>TEMP398.NET .N" run from the BBS's directory once per
// message, the file left where it is. Checked on the built program in a
// system directory laid out as the host lays it out: what arrives, what is
// answered, and that the host's file does not keep growing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "store/custody.h"
#include "tools/testsupport/configfile.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/standin.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"
#include "tools/testsupport/waiting.h"

namespace melka::tools::test {
namespace {

namespace fs = std::filesystem;
using namespace melka::testpkt;

constexpr int kOwn = 3, kPeer = 12;

// A NETWORKS.DAT record: its kind, name, packet directory and own system.
std::string NetworkRecord(const std::string& name, const std::string& dir, int own, int kind = 0) {
  std::string r(100, ' ');
  r[0] = static_cast<char>(kind);
  r.replace(1, name.size() + 1, name + '\0');
  r.replace(17, dir.size() + 1, dir + '\0');
  Put16(r, 86, own);
  return r;
}

// The messages of a packet file, framed by their headers.
std::vector<std::string> Messages(const std::string& packet) {
  std::vector<std::string> out;
  for (size_t at = 0; at + 24 <= packet.size();) {
    const int dest = Get16(packet, at + 12);
    const size_t size = 24 + (dest >= 1 ? 2 * static_cast<size_t>(dest) : 0) + static_cast<size_t>(Get32(packet, at + 18));
    out.push_back(packet.substr(at, size));
    at += size;
  }
  return out;
}

int CountCase(const std::string& packet, int netCase) {
  int n = 0;
  for (const std::string& m : Messages(packet))
    if (Get16(m, 8) == 27 && m.size() >= 88 && Get16(m, 26) == netCase) ++n;
  return n;
}

class HostRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys_ = tmp_ / "bbs";
    WriteFile(sys_ + "/MELKA.CFG", ConfigBytes({}));
    for (const char* d : {"DATA", "MELKHOLD", "DLOADS/SYSOP", "DLOADS/TRAVO", "NET"}) fs::create_directories(sys_ + "/" + d);
    WriteFile(sys_ + "/DATA/NETWORKS.DAT", NetworkRecord("OTHERNET", "ELSEWHERE\\", 40, 1) +
                                               NetworkRecord("TRAVONET", "NET\\", kOwn));
    std::string index(4, '\0');
    Put16(index, 0, kOwn);
    Put16(index, 2, kPeer);
    WriteFile(sys_ + "/NET/BBSDATA.IND", index);
  }
  // The host's way: the message appended to TEMP398.NET, then MELKA run.
  RunResult Deliver(const std::string& message) {
    AppendFile(Net("TEMP398.NET"), message);
    return Melka({"NET/TEMP398.NET", ".1"});
  }
  RunResult Melka(const std::vector<std::string>& args) {
    std::vector<std::string> argv{Bin("MELKA")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, sys_);
  }
  std::string Net(const std::string& name) const { return sys_ + "/NET/" + name; }
  static void AppendFile(const std::string& path, const std::string& bytes) {
    WriteFile(path, (fs::exists(path) ? ReadFile(path) : std::string()) + bytes);
  }
  // The bytes of every file in custody together.
  std::string Custody() const {
    std::string all;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sys_ + "/NET"))
      if (e.path().filename().string().rfind("MELKAIN.", 0) == 0) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) all += ReadFile(n);
    return all;
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(sys_)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir tmp_;
  std::string sys_;
};

TEST_F(HostRunTest, AThreeBlockFileArrivesOnceWithOneReceiptAndTheHostsFileDoesNotGrow) {
  const std::string content = Pattern(70000);
  const std::vector<Block> blocks = FileBlocks("REPORT.DAT", content, 34337.25);
  ASSERT_EQ(blocks.size(), 3u);
  size_t largest = 0;
  for (const Block& b : blocks) {
    const std::string m = Message(b);
    largest = std::max(largest, m.size());
    const RunResult r = Deliver(m);
    ASSERT_EQ(r.status, 0) << r.out;
    // Taken into custody: the host appends to a new file for its next message.
    EXPECT_FALSE(fs::exists(Net("TEMP398.NET")));
    EXPECT_LE(Custody().size(), largest) << "the custody keeps no more than the last message";
  }
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/REPORT.DAT"), content);
  // A retry from cron, and the host's run of a message that another run took
  // already, deliver nothing again.
  EXPECT_EQ(Melka({"--retry", ".1"}).status, 0);
  EXPECT_EQ(CountCase(WaitingBytes(Net("")), 4), 1) << "one receipt";
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(sys_ + "/DLOADS/SYSOP")) files.push_back(e.path().string());
  EXPECT_EQ(files.size(), 1u);
  // The receipt comes from this system's number on the network.
  const std::vector<std::string> out = Messages(WaitingBytes(Net("")));
  for (const std::string& m : out)
    if (Get16(m, 8) == 27) {
      EXPECT_EQ(Get16(m, 0), kPeer);
      EXPECT_EQ(Get16(m, 4), kOwn);
    }
}

TEST_F(HostRunTest, AMessageCutShortIsKeptUntilTheHostHasWrittenItWhole) {
  const std::string content = Pattern(1000);
  const std::string m = Message(FileBlocks("SHORT.TXT", content, 34337.5)[0]);
  // Cut inside the message, and one byte before its end.
  for (const size_t cut : {size_t{500}, m.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    fs::remove_all(sys_);
    SetUp();
    // The host is still writing when the run takes the file: the rest lands
    // in the file the run holds (the host wrote to what it had open).
    AppendFile(Net("TEMP398.NET"), m.substr(0, cut));
    RunResult r = Melka({"NET/TEMP398.NET", ".1"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(sys_ + "/DLOADS/SYSOP/SHORT.TXT"));
    ASSERT_EQ(Custody(), m.substr(0, cut));
    std::string held;
    for (const auto& e : fs::directory_iterator(sys_ + "/NET"))
      if (e.path().filename().string().rfind("MELKAIN.", 0) == 0) held = e.path().string();
    AppendFile(held, m.substr(cut));
    r = Melka({"--retry", ".1"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/SHORT.TXT"), content);
    EXPECT_EQ(CountCase(WaitingBytes(Net("")), 4), 1);
  }
}

TEST_F(HostRunTest, AMessageStillCutShortWhenANewerHostFileCameIsRefused) {
  const std::string m = Message(FileBlocks("LOST.TXT", Pattern(1000), 34337.5)[0]);
  AppendFile(Net("TEMP398.NET"), m.substr(0, 500));
  ASSERT_EQ(Melka({"NET/TEMP398.NET", ".1"}).status, 0);
  // The host moved on: its next message is a poll, in a new file.
  const RunResult r = Deliver(PollRequest(kOwn, kPeer));
  EXPECT_EQ(r.status, 65) << r.out;
  EXPECT_NE(ReadFile(Net("MELKA.LOG")).find("cut short"), std::string::npos);
  EXPECT_FALSE(fs::exists(sys_ + "/DLOADS/SYSOP/LOST.TXT"));
  EXPECT_EQ(CountCase(WaitingBytes(Net("")), 11), 1) << "the poll after it is answered";
  // Refused once: the next run has nothing more to say about it.
  EXPECT_EQ(Melka({"--retry", ".1"}).status, 0);
  EXPECT_EQ(Custody().find(m.substr(0, 500)), std::string::npos);
}

TEST_F(HostRunTest, ARunThatEndsWith75KeepsItsMessageForTheRetry) {
  const std::string content = Pattern(2000);
  fs::remove_all(sys_ + "/MELKHOLD");  // the hold directory is missing: the block cannot be held
  RunResult r = Deliver(Message(FileBlocks("LATER.TXT", content, 34338.25)[0]));
  ASSERT_EQ(r.status, 75) << r.out;
  // The host does not keep its file: the message is in custody all the same.
  fs::remove(Net("TEMP398.NET"));
  fs::create_directories(sys_ + "/MELKHOLD");
  r = Melka({"--retry", ".1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/LATER.TXT"), content);
  EXPECT_EQ(CountCase(WaitingBytes(Net("")), 4), 1);
}

// A run that walked its messages but could not hand what they answer to
// the host ends with 75 and does not record the walk: the retry walks them
// again, and the receipt of a send is counted once, its notice posted once.
TEST_F(HostRunTest, ARunWhoseNoticesCannotBeHandedOverIsWalkedAgainByTheRetry) {
  constexpr double kSent = 34330.5;
  WriteFile(Net("MELKATMP.SND"), SendRecord(kSent, "REPORT.TXT", 1, "TRAVONET"));
  fs::create_directory(Net("MELKAOUT.TMP"));  // no batch can be made for the host
  RunResult r = Deliver(Receipt(kOwn, kPeer, kSent, 34335.75));
  ASSERT_EQ(r.status, 75) << r.out;
  fs::remove(Net("TEMP398.NET"));
  fs::remove(Net("MELKAOUT.TMP"));
  r = Melka({"--retry", ".1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(Net("MELKATMP.SND")), "") << "the send confirmed";
  const auto notices = [&] {
    int n = 0;
    for (const std::string& m : Messages(WaitingBytes(Net("")))) n += Get16(m, 8) == 15;
    return n;
  };
  EXPECT_EQ(notices(), 1);
  EXPECT_EQ(Melka({"--retry", ".1"}).status, 0);
  EXPECT_EQ(notices(), 1) << "nothing walked twice";
}

// A message whose body length is negative cannot be walked over: the walk
// of its custody file stops at it, at once, and says so; what came before it
// is taken.
TEST_F(HostRunTest, AMessageOfANegativeBodyLengthStopsTheWalkAtIt) {
  for (const int32_t body : {-1000, INT32_MIN}) {
    SCOPED_TRACE(body);
    fs::remove_all(sys_);
    SetUp();
    std::string bad = Header(kOwn, 0, kPeer, 27, 398, 0, 0, body) + std::string(64, '\0');
    Put16(bad, 24, 12);
    Put16(bad, 26, 10);
    const RunResult r = Deliver(Message(FileBlocks("ONE.TXT", "one", 34337.25)[0]) + bad + PollRequest(kOwn, kPeer));
    EXPECT_EQ(r.status, 65) << r.out;
    EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/ONE.TXT"), "one");
    EXPECT_NE(ReadFile(Net("MELKA.LOG")).find(" bytes cannot be walked over, walk stopped"), std::string::npos)
        << ReadFile(Net("MELKA.LOG"));
    EXPECT_EQ(CountCase(WaitingBytes(Net("")), 11), 0) << "nothing after it is walked";
  }
}

// A record that names a custody file no longer there says nothing of where
// the files that are there were walked to: they are walked from their start,
// every message of them, also when its offset falls on the end of one.
TEST_F(HostRunTest, ARecordNamingAMissingFileIsRebuiltAndTheFirstFileWalkedFromItsStart) {
  const std::string one = Message(FileBlocks("ONE.TXT", "one", 34337.25)[0]);
  const std::string two = Message(FileBlocks("TWO.TXT", "two", 34337.5)[0]);
  WriteFile(Net("MELKAIN.004"), one + two);  // taken by a run that stopped before its walk
  ASSERT_TRUE(WriteCustodyRecord(sys_ + "/NET/", 9, static_cast<int32_t>(one.size())));
  const RunResult r = Melka({"--retry", ".1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/ONE.TXT"), "one");
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/TWO.TXT"), "two");
  EXPECT_NE(ReadFile(Net("MELKA.LOG")).find("MELKATMP.CUS From The Custody Files (it names MELKAIN.009, not there)"),
            std::string::npos);
}

// The host does not look at the receiver's status: MELKACMD list shows the
// runs that ended with 65 or 75 since the sysop last looked, once.
TEST_F(HostRunTest, ListShowsTheRunsThatFailedSinceTheSysopLastLooked) {
  fs::remove_all(sys_ + "/MELKHOLD");
  ASSERT_EQ(Deliver(Message(FileBlocks("LATER.TXT", Pattern(10), 34338.25)[0])).status, 75);
  fs::create_directories(sys_ + "/MELKHOLD");
  Block damaged = FileBlocks("BAD.TXT", Pattern(10), 34338.5)[0];
  damaged.fileName = "../BAD.TXT";
  ASSERT_EQ(Deliver(Message(damaged)).status, 65);
  RunResult r = RunProgram({Bin("MELKACMD"), "list", "TRAVONET"}, sys_);
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> failed;
  for (size_t at = 0; (at = r.out.find("failed   ", at)) != std::string::npos; at += 9)
    failed.push_back(r.out.substr(at, r.out.find('\n', at) - at));
  ASSERT_EQ(failed.size(), 2u) << r.out;
  EXPECT_NE(failed[0].find(" 75 "), std::string::npos) << failed[0];
  EXPECT_NE(failed[0].find("LATER.TXT"), std::string::npos) << failed[0];
  EXPECT_NE(failed[1].find(" 65 "), std::string::npos) << failed[1];
  r = RunProgram({Bin("MELKACMD"), "list", "TRAVONET"}, sys_);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("failed"), std::string::npos) << "seen once: " << r.out;
}

TEST_F(HostRunTest, ADirectorySplitByTheShellStillNamesThePacket) {
  const std::string content = Pattern(300);
  AppendFile(Net("TEMP398.NET"), Message(FileBlocks("SPLIT.TXT", content, 34339.25)[0]));
  // "C:\MY BBS\NET\TEMP398.NET .1" as the shell hands it over, backslashes dropped.
  const RunResult r = Melka({"C:MY", "BBSNETTEMP398.NET", ".1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/SPLIT.TXT"), content);
}

TEST_F(HostRunTest, AWrongNetworkOrPacketEndsWith64AndWritesNothing) {
  AppendFile(Net("TEMP398.NET"), PollRequest(kOwn, kPeer));
  struct Case {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"NET/TEMP398.NET", ".2"}, "no network .2"},
      {{"NET/TEMP398.NET", ".0"}, "network .0"},  // of another mail format
      {{"NET/", ".1"}, "names no file"},
      {{"--retry"}, "--retry needs the network"},
      {{"--retry", "1"}, "--retry needs the network"},
      {{"--retry", ".1", "NET/TEMP398.NET"}, "--retry needs the network"},
  };
  const std::vector<std::string> before = Entries();
  for (const Case& c : cases) {
    const RunResult r = Melka(c.args);
    EXPECT_EQ(r.status, 64) << c.args[0] << " " << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_EQ(Entries(), before) << c.args[0];
  }
  fs::remove(sys_ + "/DATA/NETWORKS.DAT");
  const RunResult r = Melka({"NET/TEMP398.NET", ".1"});
  EXPECT_EQ(r.status, 64) << r.out;
  EXPECT_NE(r.out.find("NETWORKS.DAT"), std::string::npos) << r.out;
}

// The wrapper eprogs.net names puts the options of MELKA.OPT (or of
// MELKA_OPTIONS, when set) in front of the host's arguments, word by word and
// unexpanded; a MELKA beside it that shows its arguments stands in here.
TEST_F(HostRunTest, TheWrapperPassesTheOptionsOfItsFileOrItsVariable) {
  const std::string wrapper = ScriptBesideArgumentShowingMelka("melka-host.sh", tmp_ / "bin", 7);
  WriteFile(sys_ + "/MELKA.OPT", std::string("# options of every run from the host\r\n--quiet  --ask-after 3\r\n*\n"));
  struct Case {
    std::string environment, shown;
  } cases[] = {
      {"", "[--quiet][--ask-after][3][*][NET/TEMP398.NET][.1]\n"},
      {"MELKA_OPTIONS= ", "[NET/TEMP398.NET][.1]\n"},
      {"MELKA_OPTIONS='-C /x' ", "[-C][/x][NET/TEMP398.NET][.1]\n"},
  };
  for (const Case& c : cases) {
    const std::string line = "cd '" + sys_ + "' && " + c.environment + "'" + wrapper + "' NET/TEMP398.NET .1 >'" +
                             (tmp_ / "out") + "' 2>&1";
    const int status = std::system(line.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << c.environment << " status " << status;
    EXPECT_EQ(ReadFile(tmp_ / "out"), c.shown) << c.environment;
  }
}

// Run with -C DIR (from cron, say), the wrapper reads the MELKA.OPT of DIR,
// where MELKA runs, not of the current directory, and puts the options
// behind the -C arguments, where MELKA takes them.
TEST_F(HostRunTest, TheWrapperReadsTheOptionsOfTheDirectoryThatDashCGives) {
  const std::string wrapper = ScriptBesideArgumentShowingMelka("melka-host.sh", tmp_ / "bin", 7);
  WriteFile(sys_ + "/melka.opt", std::string("--quiet --ask-after 3\n"));
  WriteFile(tmp_ / "MELKA.OPT", std::string("--not-these\n"));
  const std::string rel = fs::relative(sys_, tmp_.path()).string();
  struct Case {
    std::string from, args, shown;
    int status;
  } cases[] = {
      {tmp_.path(), "-C '" + sys_ + "' --retry .1", "[-C][" + sys_ + "][--quiet][--ask-after][3][--retry][.1]\n", 7},
      {tmp_.path(), "-C" + rel + " NET/TEMP398.NET .1", "[-C" + rel + "][--quiet][--ask-after][3][NET/TEMP398.NET][.1]\n", 7},
      {"/", "-C '" + tmp_.path() + "' -C " + rel + " --retry .1",
       "[-C][" + tmp_.path() + "][-C][" + rel + "][--quiet][--ask-after][3][--retry][.1]\n", 7},
      {tmp_.path(), "-C '' --retry .1", "[-C][][--not-these][--retry][.1]\n", 7},
      {tmp_.path(), "-C", "melka-host.sh: -C needs a directory\n", 64},
  };
  for (const Case& c : cases) {
    const std::string line = "cd '" + c.from + "' && '" + wrapper + "' " + c.args + " >'" + (tmp_ / "out") +
                             "' 2>&1";
    const int status = std::system(line.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.args << " status " << status;
    EXPECT_EQ(ReadFile(tmp_ / "out"), c.shown) << c.args;
  }
}

TEST_F(HostRunTest, AMissingHostFileWithNothingWaitingIsMissingAndARetryOfNothingIsQuiet) {
  const std::vector<std::string> before = Entries();
  RunResult r = Melka({"NET/TEMP398.NET", ".1"});
  EXPECT_EQ(r.status, 66) << r.out;
  r = Melka({"--retry", ".1"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Entries(), before);
}

// The custody record damaged in every way a run can meet it, with a
// message waiting in MELKAIN.003 and a file walked before still in
// MELKAIN.002: every custody file is walked (the record rebuilt from the
// files, with a log line), none is removed unwalked, and the file walked
// again is not delivered twice.
TEST_F(HostRunTest, ADamagedCustodyRecordIsRebuiltFromTheFilesAndEveryFileIsWalked) {
  ASSERT_EQ(Deliver(Message(FileBlocks("ONE.TXT", "one", 34337.25)[0])).status, 0);
  ASSERT_EQ(Deliver(Message(FileBlocks("TWO.TXT", "two", 34337.5)[0])).status, 0);
  ASSERT_TRUE(fs::exists(Net("MELKAIN.002")));
  const std::string three = Message(FileBlocks("THREE.TXT", "three", 34337.75)[0]);
  WriteFile(Net("MELKAIN.003"), three);  // taken by a run that stopped before its walk
  const std::string saved = tmp_ / "saved";
  fs::copy(sys_, saved, fs::copy_options::recursive);
  // The record as the case leaves it; empty: none.
  const auto older = [](int32_t number, int32_t walked, const std::string& tag = "CUST") {
    std::string r = tag + std::string(12, '\0');
    Put32(r, 4, number);
    Put32(r, 8, walked);
    return r;
  };
  const std::string netDir = sys_ + "/NET/";
  struct Case {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"deleted", [&] { fs::remove(Net("MELKATMP.CUS")); }},
      {"zeroed", [&] { WriteFile(Net("MELKATMP.CUS"), std::string(32, '\0')); }},
      {"zeroed, older length", [&] { WriteFile(Net("MELKATMP.CUS"), std::string(16, '\0')); }},
      {"checksum fails", [&] {
         std::string r = ReadFile(Net("MELKATMP.CUS"));
         r[8] ^= 1;
         WriteFile(Net("MELKATMP.CUS"), r);
       }},
      {"walked past the end", [&] { ASSERT_TRUE(WriteCustodyRecord(netDir, 3, 5000)); }},
      {"walked past the end, older layout", [&] { WriteFile(Net("MELKATMP.CUS"), older(3, 5000)); }},
      {"walked negative, older layout", [&] { WriteFile(Net("MELKATMP.CUS"), older(3, -24)); }},
      {"walked inside a message", [&] { ASSERT_TRUE(WriteCustodyRecord(netDir, 3, 30)); }},
      {"number ahead of the files", [&] { ASSERT_TRUE(WriteCustodyRecord(netDir, 7, 0)); }},
      {"number ahead, older layout", [&] { WriteFile(Net("MELKATMP.CUS"), older(9, 12)); }},
      {"another tag, older layout", [&] { WriteFile(Net("MELKATMP.CUS"), older(3, 0, "CUSX")); }},
  };
  for (const Case& c : cases) {
    for (const bool retry : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (retry ? ", a retry" : ", the host's run"));
      fs::remove_all(sys_);
      fs::copy(saved, sys_, fs::copy_options::recursive);
      c.damage();
      const RunResult r =
          retry ? Melka({"--retry", ".1"}) : Deliver(Message(FileBlocks("FOUR.TXT", "four", 34338.25)[0]));
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/THREE.TXT"), "three");
      if (!retry) EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/FOUR.TXT"), "four");
      EXPECT_FALSE(fs::exists(sys_ + "/DLOADS/SYSOP/TWO-1.TXT")) << "walked again, delivered once";
      EXPECT_NE(ReadFile(Net("MELKA.LOG")).find("MELKATMP.CUS From The Custody Files ("),
                std::string::npos);
      // The next runs go on from the rebuilt record.
      const RunResult next = Deliver(Message(FileBlocks("FIVE.TXT", "five", 34338.5)[0]));
      EXPECT_EQ(next.status, 0) << next.out;
      EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/FIVE.TXT"), "five");
      EXPECT_EQ(Melka({"--retry", ".1"}).status, 0);
      EXPECT_EQ(Custody().size(), Message(FileBlocks("FIVE.TXT", "five", 34338.5)[0]).size())
          << "only the newest file is left";
    }
  }
}

// A read that fails while the walked offset is checked against the file's
// messages fails the run (75); it is never taken for a damaged record, so
// nothing walked before is walked again.
TEST_F(HostRunTest, AReadFailingAtTheCheckOfTheWalkedOffsetIsAFailureNotARebuild) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  ASSERT_EQ(Deliver(Message(FileBlocks("ONE.TXT", "one", 34337.25)[0])).status, 0);
  ASSERT_TRUE(fs::exists(Net("MELKAIN.001")));
  AppendFile(Net("TEMP398.NET"), Message(FileBlocks("TWO.TXT", "two", 34337.5)[0]));
  const RunResult failed =
      RunProgram({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", Net("MELKAIN.001"), "-e",
                  "inject=read,pread64:error=EIO:when=1", Bin("MELKA"), "NET/TEMP398.NET", ".1"},
                 sys_);
  EXPECT_EQ(failed.status, 75) << failed.out;
  EXPECT_EQ(ReadFile(Net("MELKA.LOG")).find("From The Custody Files"), std::string::npos);
  EXPECT_EQ(Melka({"--retry", ".1"}).status, 0);
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/TWO.TXT"), "two");
  EXPECT_EQ(CountCase(WaitingBytes(sys_ + "/NET"), 4), 2) << "one receipt each";
}

// Custody numbers that reach INT32_MAX begin again at 1, in order, and
// nothing in custody is lost on the way.
TEST_F(HostRunTest, CustodyNumbersAtTheirLargestBeginAgainAtOne) {
  const std::string netDir = sys_ + "/NET/";
  WriteFile(Net("MELKAIN.2147483647"), Message(FileBlocks("LAST.TXT", "last", 34337.25)[0]));
  ASSERT_TRUE(WriteCustodyRecord(netDir, INT32_MAX, 0));
  RunResult r = Deliver(Message(FileBlocks("NEXT.TXT", "next", 34337.5)[0]));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/LAST.TXT"), "last");
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/NEXT.TXT"), "next");
  EXPECT_NE(ReadFile(Net("MELKA.LOG")).find("Custody File(s) Of NET\\ From 1"), std::string::npos);
  EXPECT_FALSE(fs::exists(Net("MELKAIN.2147483647")));
  r = Deliver(Message(FileBlocks("AFTER.TXT", "after", 34337.75)[0]));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/AFTER.TXT"), "after");
  EXPECT_TRUE(fs::exists(Net("MELKAIN.003")));
}

// The renumbering killed at each of its renames and at the record's write,
// or failing there: the next run walks everything in custody, and every
// file is delivered once.
TEST_F(HostRunTest, CustodyNumbersBegunAgainSurviveAKillAnywhere) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const std::string netDir = sys_ + "/NET/";
  WriteFile(Net("MELKAIN.2147483646"), Message(FileBlocks("FIRST.TXT", "first", 34337.25)[0]));
  WriteFile(Net("MELKAIN.2147483647"), Message(FileBlocks("LAST.TXT", "last", 34337.5)[0]));
  ASSERT_TRUE(WriteCustodyRecord(netDir, INT32_MAX - 1, 0));
  WriteFile(Net("TEMP398.NET"), Message(FileBlocks("NEXT.TXT", "next", 34337.75)[0]));
  const std::string saved = tmp_ / "saved";
  fs::copy(sys_, saved, fs::copy_options::recursive);
  int cases = 0;
  for (const std::string inject : {"rename,renameat,renameat2:signal=KILL", "rename,renameat,renameat2:error=EIO",
                                   "write,pwrite64:signal=KILL", "fsync:error=EIO"}) {
    for (int when = 1; when <= 6; ++when) {
      const std::string point = inject + " at " + std::to_string(when);
      SCOPED_TRACE(point);
      fs::remove_all(sys_);
      fs::copy(saved, sys_, fs::copy_options::recursive);
      RunProgram({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                  "inject=" + inject + ":when=" + std::to_string(when), Bin("MELKA"), "NET/TEMP398.NET", ".1"},
                 sys_);
      const RunResult again = Melka({"--retry", ".1"});
      EXPECT_EQ(again.status, 0) << again.out;
      for (const char* name : {"FIRST", "LAST", "NEXT"}) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/" + name + ".TXT"), lower);
        EXPECT_FALSE(fs::exists(sys_ + "/DLOADS/SYSOP/" + name + "-1.TXT")) << "delivered twice";
      }
      EXPECT_FALSE(fs::exists(Net("TEMP398.NET")));
      EXPECT_EQ(Melka({"--retry", ".1"}).status, 0);
      ++cases;
    }
  }
  EXPECT_EQ(cases, 24);
}

}  // namespace
}  // namespace melka::tools::test
