// The built programs on stand-in networks whose host network list is kept
// as current hosts keep it: networks.json alone, a packet directory of 75
// characters (cut to 68 in networks.dat, whole in networks.json), and a
// directory written without its final "/" (the host then puts its file
// beside the directory). A file sent with MELKACMD arrives whole and its
// receipt comes back in each.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/netlist.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace melka::tools::test {
namespace {

namespace fs = std::filesystem;

class NetsimHostListTest : public ::testing::Test {
 protected:
  // A network of systems 1 and 2 in dir, made with the extra options.
  void Create(const std::string& dir, const std::vector<std::string>& options) {
    net_ = dir;
    std::vector<std::string> argv{Bin("netsim"), "create", net_, "--systems", "1,2"};
    argv.insert(argv.end(), options.begin(), options.end());
    const RunResult r = RunProgram(argv, tmp_.path());
    ASSERT_EQ(r.status, 0) << r.out;
  }
  std::string Sys(int n, const std::string& rest = "") const {
    return net_ + "/SYS" + std::to_string(n) + (rest.empty() ? "" : "/" + rest);
  }
  // The directory of the system's network as the programs read it from
  // its list (networks.json, which must be there).
  std::string ListedDir(int n) const {
    const NetworkList list = ReadNetworkList(Sys(n, "DATA/"));
    EXPECT_EQ(list.path, Sys(n, "DATA/networks.json")) << list.problem;
    return list.networks.empty() ? "" : list.networks[0].dirText;
  }
  // A file sent from system 1 to 2 and the mail carried both ways.
  void SendAndCarry(const std::string& content) {
    WriteFile(Sys(1, "F.BIN"), content);
    RunResult r = RunProgram({Bin("MELKACMD"), "send", "TRAVONET", "F.BIN", "2"}, Sys(1));
    ASSERT_EQ(r.status, 0) << r.out;
    r = RunProgram({Bin("netsim"), "carry", net_}, tmp_.path(), 600);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(Sys(2, "DLOADS/SYSOP/F.BIN")), content);
    r = RunProgram({Bin("MELKACMD"), "list", "TRAVONET"}, Sys(1));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("send "), std::string::npos) << "confirmed by its receipt\n" << r.out;
  }

  TempDir tmp_;
  std::string net_;
};

TEST_F(NetsimHostListTest, NetworksJsonAloneCarriesAFile) {
  Create(tmp_ / "net", {"--list", "json"});
  EXPECT_FALSE(fs::exists(Sys(1, "DATA/networks.dat")));
  EXPECT_EQ(ListedDir(2), fs::canonical(Sys(2, "NET")).string() + "/");
  SendAndCarry(Pattern(70000));
  EXPECT_FALSE(fs::exists(Sys(2, "DATA/networks.dat"))) << "nothing made in the host's data directory";
}

TEST_F(NetsimHostListTest, APacketDirectoryOfSeventyFiveCharactersCarriesAFile) {
  // DIR/SYS<n>/NET/ of 75 characters.
  const std::string base = fs::canonical(tmp_.path()).string() + "/";
  const std::string dir = base + std::string(65 - base.size(), 'd');
  Create(dir, {});
  const std::string packetDir = Sys(2, "NET/");
  ASSERT_EQ(packetDir.size(), 75u);
  EXPECT_EQ(ListedDir(2), packetDir);
  const std::string record = ReadFile(Sys(2, "DATA/networks.dat"));
  ASSERT_EQ(record.size(), 100u);
  EXPECT_EQ(record.substr(kNetDataPathOffset, kNetDataPathWidth), packetDir.substr(0, kNetDataPathWidth - 1) + '\0')
      << "cut silently, as the host cuts it";
  SendAndCarry(Pattern(40000));
}

TEST_F(NetsimHostListTest, ADirectoryWithoutItsFinalSlashCarriesAFile) {
  Create(tmp_ / "net", {"--no-final-slash"});
  const std::string dirText = fs::canonical(Sys(2, "NET")).string();
  EXPECT_EQ(ListedDir(2), dirText);
  SendAndCarry(Pattern(70000));
  // The host ran the receiver on the file beside the directory, which it took.
  EXPECT_NE(ReadFile(Sys(2, "NETSIM/RUNS.TXT")).find(" " + dirText + "TEMP398.NET .0"), std::string::npos)
      << ReadFile(Sys(2, "NETSIM/RUNS.TXT"));
  for (const auto& e : fs::directory_iterator(Sys(2))) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name != "NET" && name != "NETSIM" && name.rfind("NET", 0) == 0)
        << e.path() << " left or made beside the packet directory";
  }
  EXPECT_TRUE(fs::exists(Sys(2, "NET/MELKA.LOG")));
}

}  // namespace
}  // namespace melka::tools::test
