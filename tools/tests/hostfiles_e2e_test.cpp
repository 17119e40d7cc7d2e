// The programs on systems whose host files are laid out as the host lays
// them out: lower-case names ("networks.dat", "bbsdata.ind", "bbsdata.net"),
// NUL-padded texts, a packet directory of the longest length the field
// holds, networks of other kinds beside this system's own.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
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

// Every message in the packet file, whole, carries in bytes 14-17 a moment
// from..to (seconds since 1970, UTC).
void EveryMessageWrittenBetween(const std::string& packet, uint32_t from, uint32_t to, size_t atLeast) {
  const testpkt::Walked walked = testpkt::WalkPacket(ReadFile(packet));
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
  ASSERT_GT(FileSize(northNet + "P398.NET"), 70000u);
  ASSERT_EQ(north.Run("MELKACMD", {"poll", "a", "22"}).status, 0);
  ASSERT_EQ(north.Run("MELKACMD", {"request", "a", "22", "GAMES.ZIP"}).status, 0);

  // The host carries the mail: the blocks, poll and request to the south;
  // the receipt, the poll's answer and the served file back.
  fs::copy_file(northNet + "P398.NET", southNet + "IN0001.PKT");
  const RunResult received = south.Run("MELKA", {southNet + "IN0001.PKT"});
  ASSERT_EQ(received.status, 0) << received.out << ReadFile(southNet + "MELKA.LOG");
  EXPECT_EQ(ReadFileBytes(south / "IN/REPORT.BIN"), content);
  fs::copy_file(southNet + "P398.NET", northNet + "IN0001.PKT");
  const RunResult receipt = north.Run("MELKA", {northNet + "IN0001.PKT"});
  ASSERT_EQ(receipt.status, 0) << receipt.out << ReadFile(northNet + "MELKA.LOG");
  EXPECT_EQ(ReadFileBytes(north / "IN/GAMES.ZIP"), PatternBytes(40000, 6));
  EXPECT_NE(ReadFile(northNet + "POLLDATA.MLK"), "") << "the poll was answered";

  // Every message either side wrote (blocks, poll, request, receipts, the
  // poll's answer, the served file, notices and letters) carries the moment
  // it was written.
  const uint32_t after = static_cast<uint32_t>(::time(nullptr));
  EveryMessageWrittenBetween(southNet + "P398.NET", before, after, 5);
  EveryMessageWrittenBetween(northNet + "P398.NET", before, after, 8);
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
  for (const testpkt::WalkedMessage& m : testpkt::WalkPacket(ReadFile(southNet + "P398.NET")).messages) {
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

}  // namespace
}  // namespace melka
