// The built receiver and command line on the host's network list as a
// current host keeps it: networks.json read where it is (alone, too, and
// with a directory of any length), a damaged one passed over for
// NETWORKS.DAT with a log line; a list that is there but cannot be read ends
// the run with 75 and writes nothing; and the host's file found however the
// host joins its directory text and "temp398.net".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/testsupport/configfile.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace melka::tools::test {
namespace {

namespace fs = std::filesystem;
using namespace melka::testpkt;

constexpr int kOwn = 3, kPeer = 12;

// A NETWORKS.DAT record: its kind, name, packet directory and own system.
std::string NetworkRecord(const std::string& name, const std::string& dir, int own, int kind = 0) {
  std::string r(100, '\0');
  r[0] = static_cast<char>(kind);
  r.replace(1, name.size(), name);
  r.replace(17, std::min<size_t>(dir.size(), 68), dir.substr(0, 68));
  Put16(r, 86, own);
  return r;
}

// networks.json as the host writes it, with the network of another format
// first (.0) and this system's network second (.1) in dir.
std::string NetworksJson(const std::string& dir) {
  return R"({"networks": [{"type": "fido", "name": "FIDONET", "dir": "/elsewhere/", "sysnum": 40, "uuid": "a"},
  {"type": "travo", "name": "TRAVONET", "dir": ")" + dir + R"(", "sysnum": )" + std::to_string(kOwn) +
         R"(, "settings": {"fake": false}, "uuid": "b"}]})";
}

class HostListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys_ = tmp_ / "bbs";
    WriteFile(sys_ + "/MELKA.CFG", ConfigBytes({}));
    for (const char* d : {"DATA", "MELKHOLD", "DLOADS/SYSOP", "DLOADS/TRAVO"}) fs::create_directories(sys_ + "/" + d);
    UsePacketDir(sys_ + "/NET/");
  }
  // The packet directory of the network, made with its host files.
  void UsePacketDir(const std::string& dir) {
    net_ = dir.back() == '/' ? dir : dir + "/";
    fs::create_directories(net_);
    std::string index(4, '\0');
    Put16(index, 0, kOwn);
    Put16(index, 2, kPeer);
    WriteFile(net_ + "bbsdata.ind", index);
  }
  RunResult Melka(const std::vector<std::string>& args, const std::vector<std::string>& before = {}) {
    std::vector<std::string> argv = before;
    argv.push_back(Bin("MELKA"));
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, sys_);
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A one-block file from the peer, a transfer of its own for each name.
  static std::string OneBlock(const std::string& name, const std::string& content) {
    double id = 46000.5;
    for (char c : name) id += static_cast<unsigned char>(c) / 86400.0;
    std::vector<Block> blocks = FileBlocks(name, content, id);
    blocks[0].to = kOwn;
    blocks[0].from = kPeer;
    return Message(blocks[0]);
  }
  static bool HasStrace() { return ::system("strace -V >/dev/null 2>&1") == 0; }

  TempDir tmp_;
  std::string sys_, net_;
};

// One EIO on the open of the list: 75, nothing written, never a run of an
// unknown system; the same run once the list reads delivers the file.
TEST_F(HostListTest, AListThatCannotBeReadEndsWith75AndWritesNothing) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  WriteFile(sys_ + "/DATA/NETWORKS.DAT", NetworkRecord("OTHERNET", "/elsewhere/", 40, 1) +
                                             NetworkRecord("TRAVONET", net_, kOwn));
  for (const char* list : {"NETWORKS.DAT", "networks.json"}) {
    SCOPED_TRACE(list);
    if (std::string(list) == "networks.json") WriteFile(sys_ + "/DATA/networks.json", NetworksJson(net_));
    const std::vector<std::string> fault{"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P",
                                         sys_ + "/DATA/" + list, "-e", "inject=openat:error=EIO"};
    WriteFile(net_ + "IN.PKT", OneBlock("A.TXT", "first"));
    WriteFile(net_ + "TEMP398.NET", OneBlock("B.TXT", "second"));
    const std::vector<std::string> before = Entries();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{net_ + "IN.PKT"}, {net_ + "TEMP398.NET", ".1"}, {"--retry", ".1"}}) {
      SCOPED_TRACE(args[0]);
      const RunResult r = Melka(args, fault);
      EXPECT_EQ(r.status, 75) << r.out;
      EXPECT_NE(r.out.find(sys_ + "/DATA/" + list + " cannot be read: input/output error"), std::string::npos)
          << r.out;
      EXPECT_EQ(Entries(), before) << "nothing written";
    }
    const RunResult cmd = RunProgram({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", sys_ + "/DATA/" + list,
                                      "-e", "inject=openat:error=EIO", Bin("MELKACMD"), "list", "TRAVONET"},
                                     sys_);
    EXPECT_EQ(cmd.status, 75) << cmd.out;
    EXPECT_EQ(Entries(), before) << "nothing written";
  }
  EXPECT_EQ(Melka({net_ + "IN.PKT"}).status, 0);
  EXPECT_EQ(Melka({net_ + "TEMP398.NET", ".1"}).status, 0);
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/A.TXT"), "first");
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/B.TXT"), "second");
}

// A host set up anew keeps networks.json alone; its directory may be longer
// than NETWORKS.DAT could hold.
TEST_F(HostListTest, NetworksJsonAloneWithALongDirectoryIsTheList) {
  const std::string longDir = sys_ + "/" + std::string(75 - sys_.size() - 2, 'n') + "/";
  ASSERT_EQ(longDir.size(), 75u);
  UsePacketDir(longDir);
  WriteFile(sys_ + "/DATA/networks.json", NetworksJson(longDir));
  WriteFile(net_ + "TEMP398.NET", OneBlock("LONG.TXT", "long way"));
  RunResult r = Melka({longDir + "temp398.net", ".1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/LONG.TXT"), "long way");
  WriteFile(net_ + "IN.PKT", OneBlock("PLAIN.TXT", "plain"));
  r = Melka({net_ + "IN.PKT"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/PLAIN.TXT"), "plain");
  const RunResult cmd = RunProgram({Bin("MELKACMD"), "list", "TRAVONET"}, sys_);
  EXPECT_EQ(cmd.status, 0) << cmd.out;
  EXPECT_FALSE(fs::exists(sys_ + "/DATA/NETWORKS.DAT")) << "nothing made in the host's data directory";
}

// A damaged networks.json: NETWORKS.DAT is read, and the log says why.
TEST_F(HostListTest, ADamagedNetworksJsonFallsBackToNetworksDatWithALogLine) {
  WriteFile(sys_ + "/DATA/networks.json", "{\"networks\": [{\"name\": ");
  WriteFile(sys_ + "/DATA/networks.dat", NetworkRecord("OTHERNET", "/elsewhere/", 40, 1) +
                                             NetworkRecord("TRAVONET", net_, kOwn));
  WriteFile(net_ + "TEMP398.NET", OneBlock("C.TXT", "third"));
  const RunResult r = Melka({net_ + "TEMP398.NET", ".1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/C.TXT"), "third");
  EXPECT_NE(ReadFile(net_ + "MELKA.LOG").find(sys_ + "/DATA/networks.json is not valid JSON: the networks of " + sys_ +
                                             "/DATA/networks.dat are taken"),
            std::string::npos)
      << ReadFile(net_ + "MELKA.LOG");
}

// A directory written without its final "/": the host joins it and
// "temp398.net" as they stand, and the receiver finds that file, on the
// host's command line and on a retry, in any case; its lists and log lie in
// the packet directory itself.
TEST_F(HostListTest, ADirectoryWithoutItsFinalSeparatorFindsTheHostsFile) {
  const std::string dirText = sys_ + "/NET";
  WriteFile(sys_ + "/DATA/networks.json", NetworksJson(dirText));
  const std::string hostFile = dirText + "temp398.net";  // .../bbs/NETtemp398.net
  WriteFile(hostFile, OneBlock("D.TXT", "fourth"));
  RunResult r = Melka({hostFile, ".1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/D.TXT"), "fourth");
  EXPECT_FALSE(fs::exists(hostFile)) << "taken into custody";
  EXPECT_TRUE(fs::exists(net_ + "MELKA.LOG"));
  EXPECT_FALSE(fs::exists(sys_ + "/NETMELKA.LOG"));
  // Left by a run that did not come (written in another case): the retry takes it.
  WriteFile(dirText + "TEMP398.NET", OneBlock("E.TXT", "fifth"));
  r = Melka({"--retry", ".1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/E.TXT"), "fifth");
  EXPECT_FALSE(fs::exists(dirText + "TEMP398.NET"));
  for (const auto& e : fs::directory_iterator(sys_))
    EXPECT_EQ(e.path().filename().string().rfind("NET", 0) != 0 || e.path().filename() == "NET", true)
        << e.path() << " made beside the packet directory";
  // The command line and the sender take the directory itself.
  const RunResult cmd = RunProgram({Bin("MELKACMD"), "list", "TRAVONET"}, sys_);
  EXPECT_EQ(cmd.status, 0) << cmd.out;
}

// The host's file taken from beside the packet directory: its directory is
// forced too, and a flush of it that fails ends the run with 75; the next
// run delivers the file once.
TEST_F(HostListTest, TheHostsDirectoryIsForcedWhenItsFileIsTakenFromBesideThePacketDirectory) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const std::string dirText = sys_ + "/NET";
  WriteFile(sys_ + "/DATA/networks.json", NetworksJson(dirText));
  const std::string hostFile = dirText + "temp398.net";
  WriteFile(hostFile, OneBlock("G.TXT", "seventh"));
  RunResult r = Melka({hostFile, ".1"}, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", sys_, "-e",
                                         "inject=fsync,fdatasync:error=EIO"});
  EXPECT_EQ(r.status, 75) << r.out;
  EXPECT_NE(ReadFile(net_ + "MELKA.LOG").find("Could Not Take " + hostFile + " Into Custody"), std::string::npos)
      << ReadFile(net_ + "MELKA.LOG");
  r = Melka({"--retry", ".1"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(sys_ + "/DLOADS/SYSOP/G.TXT"), "seventh");
  EXPECT_FALSE(fs::exists(sys_ + "/DLOADS/SYSOP/G-1.TXT"));
}

}  // namespace
}  // namespace melka::tools::test
