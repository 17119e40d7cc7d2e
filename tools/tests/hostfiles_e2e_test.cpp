// The programs on systems whose host files are laid out as the host lays
// them out: lower-case names ("networks.dat", "bbsdata.ind", "bbsdata.net"),
// NUL-padded texts, a packet directory of the longest length the field
// holds, networks of other kinds beside this system's own.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/hostfiles.h"
#include "toolkit/bytes.h"
#include "tools/testsupport/configfile.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/packetreader.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"
#include "tools/testsupport/waiting.h"

namespace melka {
namespace {

namespace fs = std::filesystem;

struct HostNetwork {
  uint8_t kind = 0;
  std::string name;
  std::string packetDir;  // as it stands in the record
  int16_t own = 0;
};

// A record as the host writes it: each text ended by a NUL and NUL-padded.
std::vector<uint8_t> HostRecord(const HostNetwork& n) {
  std::vector<uint8_t> r(kNetworkRecordSize, 0);
  r[kNetKindOffset] = n.kind;
  std::copy(n.name.begin(), n.name.end(), r.begin() + kNetNameOffset);
  std::copy(n.packetDir.begin(), n.packetDir.end(), r.begin() + kNetDataPathOffset);
  PutI16(r.data() + kNetOwnSystemOffset, n.own);
  return r;
}

// A packet directory whose path, with its final "/", is exactly 68
// characters long: the longest the host's field holds.
std::string LongPacketDir(const std::string& base) {
  std::string dir = base + "/";
  dir += std::string(68 - dir.size() - 1, 'p') + "/";
  return dir;
}

// One system's directory (MELKA.CFG, data/networks.dat) and the host files
// of its network's packet directory (bbsdata.ind, bbsdata.net), lower case.
class HostSystem {
 public:
  HostSystem(const std::string& dir, const std::vector<HostNetwork>& networks) : dir_(dir) {
    for (const std::string& d : {dir + "/DATA", dir + "/HOLD", dir + "/IN"}) fs::create_directories(d);
    WriteFile(dir + "/MELKA.CFG", ConfigBytes({"DATA\\", "HOLD\\", "IN\\", "SHARE\\", 0}));
    std::vector<uint8_t> all;
    for (const HostNetwork& n : networks) {
      const std::vector<uint8_t> r = HostRecord(n);
      all.insert(all.end(), r.begin(), r.end());
    }
    WriteFile(dir + "/DATA/networks.dat", all);
  }
  // The systems of a packet directory: BBSDATA.IND holds each record's
  // number, or 0 where reachable is false.
  static void WriteSystems(const std::string& packetDir, const std::vector<std::pair<int16_t, bool>>& systems) {
    fs::create_directories(packetDir);
    std::vector<uint8_t> index, names;
    for (const auto& [number, reachable] : systems) {
      uint8_t n[2];
      PutI16(n, reachable ? number : 0);
      index.insert(index.end(), n, n + 2);
      std::vector<uint8_t> rec(kSystemRecordSize, 0);
      PutI16(rec.data(), number);
      const std::string name = "BBS NUMBER " + std::to_string(number);
      std::copy(name.begin(), name.end(), rec.begin() + kSysNameOffset);
      names.insert(names.end(), rec.begin(), rec.end());
    }
    WriteFile(packetDir + "bbsdata.ind", index);
    WriteFile(packetDir + "bbsdata.net", names);
  }
  RunResult Run(const std::string& program, const std::vector<std::string>& args) const {
    std::vector<std::string> argv{Bin(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, dir_, 60);
  }
  std::string operator/(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

class HostFilesTest : public ::testing::Test {
 protected:
  TempDir tmp_{"melka-host"};
};

// Every message that waits for the host in the directory, whole, carries in
// bytes 14-17 a moment from..to (seconds since 1970, UTC).
void EveryMessageWrittenBetween(const std::string& packet, uint32_t from, uint32_t to, size_t atLeast) {
  const testpkt::Walked walked = testpkt::WalkPacket(WaitingBytes(packet));
  EXPECT_EQ(walked.problem, "") << packet;
  EXPECT_GE(walked.messages.size(), atLeast) << packet;
  for (const testpkt::WalkedMessage& m : walked.messages) {
    const uint32_t at = static_cast<uint32_t>(m.writtenAt);
    EXPECT_TRUE(at >= from && at <= to) << packet << ": the message of kind " << m.msgKind << " case " << m.netCase
                                        << " at byte " << m.at << " says " << at << ", written in " << from << ".."
                                        << to;
  }
}

TEST_F(HostFilesTest, ANulPaddedNetworkListWithALongDirectorySendsAndReceives) {
  const uint32_t before = static_cast<uint32_t>(::time(nullptr));
  const std::string northNet = LongPacketDir(tmp_ / "n");
  const std::string southNet = LongPacketDir(tmp_ / "s");
  ASSERT_EQ(northNet.size(), 68u);
  const HostSystem north(tmp_ / "north", {{0, "HOSTNET", northNet, 11}});
  const HostSystem south(tmp_ / "south", {{0, "HOSTNET", southNet, 22}});
  HostSystem::WriteSystems(northNet, {{11, true}, {22, true}});
  HostSystem::WriteSystems(southNet, {{11, true}, {22, true}});
  const std::vector<uint8_t> content = PatternBytes(70000, 5);
  WriteFile(north / "REPORT.BIN", content);
  WriteFile(south / "SHARE/GAMES.ZIP", PatternBytes(40000, 6));

  // A send, a poll and a request, the network named by its name and by its letter.
  const RunResult sent = north.Run("MELKACMD", {"send", "HOSTNET", "REPORT.BIN", "22"});
  ASSERT_EQ(sent.status, 0) << sent.out;
  EXPECT_EQ(FileSize(northNet + "MELKATMP.SND"), 256u);
  ASSERT_GT(WaitingBytes(northNet).size(), 70000u);
  ASSERT_EQ(north.Run("MELKACMD", {"poll", "a", "22"}).status, 0);
  ASSERT_EQ(north.Run("MELKACMD", {"request", "a", "22", "GAMES.ZIP"}).status, 0);

  // The host carries the mail: the blocks, poll and request to the south;
  // the receipt, the poll's answer and the served file back.
  WriteFile(southNet + "IN0001.PKT", WaitingBytes(northNet));
  const RunResult received = south.Run("MELKA", {southNet + "IN0001.PKT"});
  ASSERT_EQ(received.status, 0) << received.out << ReadFile(southNet + "MELKA.LOG");
  EXPECT_EQ(ReadFileBytes(south / "IN/REPORT.BIN"), content);
  WriteFile(northNet + "IN0001.PKT", WaitingBytes(southNet));
  const RunResult receipt = north.Run("MELKA", {northNet + "IN0001.PKT"});
  ASSERT_EQ(receipt.status, 0) << receipt.out << ReadFile(northNet + "MELKA.LOG");
  EXPECT_EQ(ReadFileBytes(north / "IN/GAMES.ZIP"), PatternBytes(40000, 6));
  EXPECT_NE(ReadFile(northNet + "POLLDATA.MLK"), "") << "the poll was answered";

  // Every message either side wrote (blocks, poll, request, receipts, the
  // poll's answer, the served file, notices and letters) carries the moment
  // it was written.
  const uint32_t after = static_cast<uint32_t>(::time(nullptr));
  EveryMessageWrittenBetween(southNet, before, after, 5);
  EveryMessageWrittenBetween(northNet, before, after, 8);
}

// The host keeps 79 characters of a one-line notice: every one-line notice of
// the receiver's own fits, and MELKA.LOG keeps the whole text.
TEST_F(HostFilesTest, EveryOneLineNoticeFitsSeventyNineCharactersAndTheLogKeepsTheWhole) {
  const std::string southNet = LongPacketDir(tmp_ / "s");
  const HostSystem south(tmp_ / "south", {{0, "HOSTNET", southNet, 22}});
  HostSystem::WriteSystems(southNet, {{11, true}, {22, true}});
  // A request whose name holds a path, and a message of another program that
  // runs past the end of the packet.
  std::string request = testpkt::NetOnly(22, 11, 20, 45000.5, 0, 45000.5);
  testpkt::PutText(request, 24 + 44, 12, "..\\ETC\\X.ZIP");
  const std::string packet = request + testpkt::Header(22, 0, 11, 99, 7, 0, 0, 1000000) + "xyz";
  WriteFile(southNet + "IN0001.PKT", packet);
  const RunResult r = south.Run("MELKA", {southNet + "IN0001.PKT"});
  EXPECT_EQ(r.status, 65) << r.out;
  const std::string log = ReadFile(southNet + "MELKA.LOG");
  size_t notices = 0, cut = 0;
  for (const testpkt::WalkedMessage& m : testpkt::WalkPacket(WaitingBytes(southNet)).messages) {
    if (m.msgKind != 15) continue;
    ++notices;
    EXPECT_LE(m.text.size(), 79u) << m.text;
    if (m.text.size() == 79 && m.text.ends_with("...")) {
      ++cut;
      EXPECT_NE(log.find(m.text.substr(0, 76)), std::string::npos) << "the log has the whole text of: " << m.text;
    }
  }
  EXPECT_EQ(notices, 2u) << log;
  EXPECT_GE(cut, 1u) << log;
  EXPECT_NE(log.find("runs past the end of the packet"), std::string::npos) << log;
}

// Two systems of one network, 11 (north) and 22 (south), and 33 and 44 in
// their lists; a second network of another kind beside it in each list.
class TwoHostSystems : public HostFilesTest {
 protected:
  void SetUp() override {
    northNet_ = LongPacketDir(tmp_ / "n");
    southNet_ = LongPacketDir(tmp_ / "s");
    fidoNet_ = tmp_ / "fido/";
    fs::create_directories(fidoNet_);
    north_ = std::make_unique<HostSystem>(tmp_ / "north", std::vector<HostNetwork>{
                                                              {1, "FIDONET", fidoNet_, 1}, {0, "HOSTNET", northNet_, 11}});
    south_ = std::make_unique<HostSystem>(tmp_ / "south", std::vector<HostNetwork>{
                                                              {2, "FIDONET", fidoNet_, 2}, {0, "HOSTNET", southNet_, 22}});
    for (const std::string& dir : {northNet_, southNet_})
      HostSystem::WriteSystems(dir, {{11, true}, {22, true}, {33, true}, {44, true}});
  }
  // Runs MELKA at the south on the packet (its bytes), named name in dir.
  RunResult Receive(const std::string& bytes, const std::string& dir, const std::string& name = "IN0001.PKT") {
    WriteFile(dir + name, bytes);
    return south_->Run("MELKA", {dir + name});
  }
  std::string northNet_, southNet_, fidoNet_;
  std::unique_ptr<HostSystem> north_, south_;
};

TEST_F(TwoHostSystems, ANetworkOfAnotherKindIsNotOfferedNorItsLetter) {
  WriteFile(*north_ / "A.TXT", std::string("hello"));
  const RunResult byLetter = north_->Run("MELKACMD", {"send", "a", "A.TXT", "22"});
  EXPECT_EQ(byLetter.status, 65) << byLetter.out;
  EXPECT_NE(byLetter.out.find("not of this system's mail format"), std::string::npos) << byLetter.out;
  EXPECT_EQ(north_->Run("MELKACMD", {"send", "FIDONET", "A.TXT", "22"}).status, 65);
  EXPECT_FALSE(AnyWaiting(fidoNet_)) << "nothing written to the other network";
  const RunResult sent = north_->Run("MELKACMD", {"send", "b", "A.TXT", "22"});
  EXPECT_EQ(sent.status, 0) << sent.out << ": the letter is the record's index";
  EXPECT_GT(WaitingBytes(northNet_).size(), 0u);
}

// As the host frames messages: 24 bytes, the list, bodyLength bytes. A
// 27/398 message whose body is not what its header says is refused and the
// walk goes on after it by its length.
TEST_F(TwoHostSystems, AShort398MessageDoesNotHideThePollAfterIt) {
  std::string shortOne = testpkt::Header(22, 0, 11, 27, 398, 0, 0, 3) + "abc";
  const RunResult r = Receive(shortOne + testpkt::PollRequest(22, 11), southNet_);
  EXPECT_EQ(r.status, 65) << r.out;
  const auto posted = testpkt::ReadPosted(WaitingBytes(southNet_));
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].msgKind, 15);
  EXPECT_EQ(posted[0].body, "Refused Message From System @ 11: a body of 3 bytes, too short for its header");
  EXPECT_EQ(posted[1].msgKind, 27) << "the poll after it is answered";
  EXPECT_EQ(posted[1].to, 11);
  EXPECT_EQ(posted[1].from, 22);
}

// A send to three systems as the sender writes it, with its destination
// list in front of each body, is read after the list.
TEST_F(TwoHostSystems, ASendToThreeSystemsAsWrittenIsReceived) {
  const std::vector<uint8_t> content = PatternBytes(40000, 9);
  WriteFile(*north_ / "THREE.BIN", content);
  ASSERT_EQ(north_->Run("MELKACMD", {"send", "HOSTNET", "THREE.BIN", "33", "22", "44"}).status, 0);
  const std::string written = WaitingBytes(northNet_);
  ASSERT_EQ(testpkt::Get16(written, 12), 3) << "written with its list";
  const RunResult r = Receive(written, southNet_);
  ASSERT_EQ(r.status, 0) << r.out << ReadFile(southNet_ + "MELKA.LOG");
  EXPECT_EQ(ReadFileBytes(*south_ / "IN/THREE.BIN"), content);
  const auto posted = testpkt::ReadPosted(WaitingBytes(southNet_));
  ASSERT_GE(posted.size(), 1u);
  EXPECT_EQ(posted[0].msgKind, 27);
  EXPECT_EQ(posted[0].to, 11) << "the receipt goes to the sender";
  EXPECT_EQ(posted[0].from, 22) << "from this system's own number, not the toSystem 0 of the blocks";
}

// Messages for another system are passed over with a log line and change
// nothing; a message to 0 without a list is this system's, and is answered
// from its own number.
TEST_F(TwoHostSystems, AMisroutedMessageChangesNothing) {
  testpkt::Block forOther;
  forOther.to = 33;
  forOther.from = 11;
  forOther.data = "not for the south";
  forOther.fileSize = static_cast<int64_t>(forOther.data.size());
  const std::string listed = testpkt::NetOnly(0, 11, 10, 0, 0, 45000.5);
  std::string notInList = listed.substr(0, 24) + std::string("\x21\0\x2c\0", 4) + listed.substr(24);
  testpkt::Put16(notInList, 12, 2);  // a list of 33 and 44
  const RunResult r = Receive(testpkt::Message(forOther) + testpkt::PollRequest(33, 11) + notInList, southNet_);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(AnyWaiting(southNet_)) << "nothing answered";
  EXPECT_EQ(FileSize(southNet_ + "MELKATMP.REC"), 0u) << "no transfer begun";
  EXPECT_TRUE(fs::is_empty(*south_ / "HOLD"));
  const std::string log = ReadFile(southNet_ + "MELKA.LOG");
  EXPECT_NE(log.find("Passed Over A Message For System @ 33 From System @ 11: This Is System @ 22"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Passed Over A Message For Systems @ 33, @ 44 From System @ 11"), std::string::npos) << log;

  const RunResult toZero = Receive(testpkt::PollRequest(0, 11), southNet_, "IN0002.PKT");
  EXPECT_EQ(toZero.status, 0) << toZero.out;
  const auto posted = testpkt::ReadPosted(WaitingBytes(southNet_));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].to, 11);
  EXPECT_EQ(posted[0].from, 22) << "answered from this system's own number";
}

// Where NETWORKS.DAT lists networks, a packet outside the packet directory
// of every network of this system's kind is not walked: 64, a message that
// names the directories, and nothing written.
TEST_F(TwoHostSystems, APacketOutsideThePacketDirectoriesIsNotWalked) {
  const std::string elsewhere = tmp_ / "spool/";
  fs::create_directories(elsewhere);
  for (const std::string& dir : {elsewhere, fidoNet_}) {
    SCOPED_TRACE(dir);
    const RunResult r = Receive(testpkt::PollRequest(22, 11), dir);
    EXPECT_EQ(r.status, 64) << r.out;
    EXPECT_NE(r.out.find("lies outside the packet directory of every network"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(southNet_), std::string::npos) << "names the packet directories: " << r.out;
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.path().filename() != "IN0001.PKT";
    EXPECT_EQ(files, 0u) << "nothing written beside it";
  }
  EXPECT_FALSE(fs::exists(southNet_ + "MELKA.LOG"));
  // In its network's packet directory, under a name with blanks, it is walked.
  const RunResult inPlace = Receive(testpkt::PollRequest(22, 11), southNet_, "IN 0001.PKT");
  EXPECT_EQ(inPlace.status, 0) << inPlace.out;
  EXPECT_EQ(testpkt::ReadPosted(WaitingBytes(southNet_)).size(), 1u);
}

}  // namespace
}  // namespace melka
