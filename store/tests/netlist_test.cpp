// The host's network list: networks.json where it is there and valid, in
// array order with its kinds and texts whole; NETWORKS.DAT otherwise, a
// damaged networks.json passed over with a line for the log; missing,
// damaged and unreadable told apart (an I/O error is never a missing list).
#include "store/netlist.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "toolkit/bytes.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

// One NETWORKS.DAT record as the host writes it: NUL-terminated texts.
std::string Record(const std::string& name, const std::string& dir, int16_t own, uint8_t kind = 0) {
  std::string r(kNetworkRecordSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(r.data());
  p[kNetKindOffset] = kind;
  r.replace(kNetNameOffset, name.size(), name);
  r.replace(kNetDataPathOffset, dir.size(), dir);
  PutI16(p + kNetOwnSystemOffset, own);
  return r;
}

const std::string kDir75 = "/bbs/" + std::string(54, 'n') + "-as-some-sysops/";  // 75 characters

const std::string kJson = R"({"networks": [
  {"type": "travo", "name": "TRAVONET", "dir": "/bbs/net/", "sysnum": 2, "settings": {"x": 1}, "uuid": "u1"},
  {"type": "fido", "name": "FIDONET", "dir": "/bbs/fido/", "sysnum": 0},
  {"type": "internet", "name": "MAIL", "dir": "/bbs/mail/", "sysnum": 0},
  {"type": "anything", "name": "A NAME OF TWENTY-FIVE CH", "dir": ")" + kDir75 + R"(", "sysnum": 7, "more": [1, 2]}
]})";

class NetworkListTest : public ::testing::Test {
 protected:
  std::string Data() const { return dir_.path() + "/DATA/"; }
  void Json(const std::string& text) const { dir_.Write("DATA/networks.json", text); }
  void Dat(const std::string& bytes) const { dir_.Write("DATA/networks.dat", bytes); }
  TempDir dir_{"melka-netlist"};
};

TEST_F(NetworkListTest, JsonIsReadInArrayOrderWithKindsAndWholeTexts) {
  Json(kJson);
  Dat(Record("OLDNET", "/old/", 9));  // the json wins where it is valid
  const NetworkList list = ReadNetworkList(Data());
  ASSERT_TRUE(list.Read()) << list.problem;
  EXPECT_EQ(list.path, dir_.path() + "/DATA/networks.json");
  EXPECT_TRUE(list.fellBack.empty());
  ASSERT_EQ(list.networks.size(), 4u);
  struct Want {
    const char* name;
    std::string dir;
    int16_t own;
    int kind;
  } want[] = {{"TRAVONET", "/bbs/net/", 2, 0},
              {"FIDONET", "/bbs/fido/", 0, 1},
              {"MAIL", "/bbs/mail/", 0, 2},
              {"A NAME OF TWENTY-FIVE CH", kDir75, 7, 0}};
  for (size_t i = 0; i < list.networks.size(); ++i) {
    SCOPED_TRACE(i);
    const Network& n = list.networks[i];
    EXPECT_EQ(n.index, static_cast<int>(i));
    EXPECT_EQ(n.netName, want[i].name);
    EXPECT_EQ(n.packetDir, want[i].dir);
    EXPECT_EQ(n.ownSystem, want[i].own);
    EXPECT_EQ(n.kind, want[i].kind);
  }
  // The whole name picks it on the command line.
  Network chosen;
  std::string error;
  ASSERT_TRUE(PickNetwork(list.networks, "a name of twenty-five ch", chosen, error)) << error;
  EXPECT_EQ(chosen.index, 3);
}

TEST_F(NetworkListTest, ADamagedJsonFallsBackToTheDatWithALogLine) {
  const char* damaged[] = {
      "{\"networks\": [",                                    // cut short
      "{\"nets\": []}",                                      // no list
      "[1, 2]",                                              // not an object
      "{\"networks\": [3]}",                                 // an entry that is not an object
      "{\"networks\": [{\"name\": 5}]}",                     // a name that is not a text
      "{\"networks\": [{\"dir\": [\"/x/\"]}]}",              // nor a directory
      "{\"networks\": [{\"sysnum\": \"two\"}]}",             // a number that is not one
      "{\"networks\": [{\"sysnum\": 70000}]}",               // nor a system number
      "",                                                    // empty
  };
  Dat(Record("TRAVONET", "/bbs/net/", 2) + Record("OTHER", "/bbs/o/", 3, 1));
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    Json(text);
    const NetworkList list = ReadNetworkList(Data());
    ASSERT_TRUE(list.Read()) << list.problem;
    EXPECT_EQ(list.path, dir_.path() + "/DATA/networks.dat");
    EXPECT_NE(list.fellBack.find(dir_.path() + "/DATA/networks.json "), std::string::npos) << list.fellBack;
    ASSERT_EQ(list.networks.size(), 2u);
    EXPECT_EQ(list.networks[0].netName, "TRAVONET");
    EXPECT_EQ(list.networks[1].kind, 1);
  }
}

TEST_F(NetworkListTest, MissingDamagedAndUnreadableAreToldApart) {
  const std::string json = dir_.path() + "/DATA/networks.json";
  const std::string dat = dir_.path() + "/DATA/networks.dat";
  struct Case {
    const char* what;
    const char* json;  // nullptr: no file
    std::string dat;   // "-": no file
    NetworkList::Status status;
    std::string problem;
  } cases[] = {
      {"neither", nullptr, "-", NetworkList::Status::kMissing, dir_.path() + "/DATA/NETWORKS.DAT is missing"},
      {"json alone", "{\"networks\": []}", "-", NetworkList::Status::kRead, ""},
      {"dat of 250 bytes", nullptr, std::string(250, ' '), NetworkList::Status::kDamaged,
       dat + " is 250 bytes long, not whole 100-byte records"},
      {"empty dat", nullptr, "", NetworkList::Status::kDamaged, dat + " is empty"},
      {"damaged json alone", "{", "-", NetworkList::Status::kDamaged,
       json + " is not valid JSON, and " + dir_.path() + "/DATA/NETWORKS.DAT is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Data());
    std::filesystem::create_directories(Data());
    if (c.json != nullptr) Json(c.json);
    if (c.dat != "-") Dat(c.dat);
    const NetworkList list = ReadNetworkList(Data());
    EXPECT_EQ(list.status, c.status);
    EXPECT_EQ(list.problem, c.problem);
    EXPECT_TRUE(list.networks.empty());
    EXPECT_EQ(std::filesystem::exists(dat), c.dat != "-") << "nothing is made";
  }
}

// An I/O error on either file is a list that cannot be read, never a
// missing one, and never a fall-back to the other file.
TEST_F(NetworkListTest, AnIoErrorOnEitherFileIsUnreadable) {
  Json(kJson);
  Dat(Record("TRAVONET", "/bbs/net/", 2));
  struct Case {
    std::string file;
    bool onOpen;
  } cases[] = {{"networks.json", true}, {"networks.json", false}, {"networks.dat", true}, {"networks.dat", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + (c.onOpen ? " open" : " read"));
    if (c.file == "networks.dat") Json("{");  // damaged, so that the dat is read
    PathFaultFileSys faults(dir_.path() + "/DATA/" + c.file);
    (c.onOpen ? faults.openErrno : faults.readErrno) = EIO;
    ScopedFileSys scoped(&faults);
    const NetworkList list = ReadNetworkList(Data());
    EXPECT_EQ(list.status, NetworkList::Status::kUnreadable);
    EXPECT_EQ(list.problem, dir_.path() + "/DATA/" + c.file + " cannot be read: input/output error");
    EXPECT_TRUE(list.networks.empty());
    std::vector<Network> networks;
    std::string error;
    EXPECT_FALSE(ReadNetworks(Data(), networks, error));
    EXPECT_EQ(error.find("Corrupted"), std::string::npos) << error;
  }
}

// Found in any case, as the host's other files are.
TEST_F(NetworkListTest, TheFilesAreFoundInAnyCase) {
  dir_.Write("DATA/NETWORKS.JSON", "{\"networks\": [{\"name\": \"UPPER\", \"dir\": \"/u/\", \"sysnum\": 4}]}");
  NetworkList list = ReadNetworkList(Data());
  ASSERT_TRUE(list.Read()) << list.problem;
  ASSERT_EQ(list.networks.size(), 1u);
  EXPECT_EQ(list.networks[0].netName, "UPPER");
  EXPECT_EQ(list.networks[0].kind, 0) << "no type is this system's own format";
  std::filesystem::remove(dir_.path() + "/DATA/NETWORKS.JSON");
  dir_.Write("DATA/Networks.Dat", Record("DATNET", "/d/", 5));
  list = ReadNetworkList(Data());
  ASSERT_TRUE(list.Read()) << list.problem;
  EXPECT_EQ(list.networks.at(0).netName, "DATNET");
  EXPECT_EQ(list.networks.at(0).ownSystem, 5);
}

// The systems of a packet directory: every whole entry of BBSDATA.IND (an
// odd last byte left out), every whole record of BBSDATA.NET with its name
// up to the first NUL; a missing file lists none, one that cannot be read
// says so.
TEST_F(NetworkListTest, TheSystemListsReadWholeEntriesOnly) {
  std::string index(5, '\0');
  PutI16(reinterpret_cast<uint8_t*>(index.data()), 12);
  PutI16(reinterpret_cast<uint8_t*>(index.data()) + 2, 0);
  dir_.Write("NET/bbsdata.ind", index);
  std::string names(2 * kSystemRecordSize + 10, '\0');
  auto* p = reinterpret_cast<uint8_t*>(names.data());
  PutI16(p, 12);
  names.replace(kSysNameOffset, 7, "ABC BBS");
  PutI16(p + kSystemRecordSize, 13);
  names.replace(kSystemRecordSize + kSysNameOffset, kSysNameWidth, std::string(kSysNameWidth - 3, 'N') + "   ");
  dir_.Write("NET/bbsdata.net", names);
  const std::string packetDir = dir_.path() + "/NET/";
  EXPECT_EQ(ReadSystemIndex(packetDir), (std::vector<int16_t>{12, 0}));
  const std::vector<HostSystem> systems = ReadSystemNames(packetDir);
  ASSERT_EQ(systems.size(), 2u);
  EXPECT_EQ(systems[0].number, 12);
  EXPECT_EQ(systems[0].name, "ABC BBS");
  EXPECT_EQ(systems[1].name, std::string(kSysNameWidth - 3, 'N')) << "no NUL: the field less its blanks";

  std::vector<int16_t> read;
  std::string error;
  EXPECT_TRUE(ReadSystemIndex(dir_.path() + "/ELSEWHERE/", read, error));
  EXPECT_TRUE(read.empty());
  PathFaultFileSys faults(packetDir + "bbsdata.ind");
  faults.readErrno = EIO;
  ScopedFileSys scoped(&faults);
  EXPECT_FALSE(ReadSystemIndex(packetDir, read, error));
  EXPECT_NE(error.find("BBSDATA.IND"), std::string::npos) << error;
}

}  // namespace
}  // namespace melka
