// The host's network list: networks.json where it is there and valid, in
// array order with its kinds and texts whole; NETWORKS.DAT otherwise, a
// damaged networks.json passed over with a line for the log; missing,
// damaged and unreadable told apart (an I/O error is never a missing list).
// The records of each form read field by field, odd ones included. The
// system lists of a packet directory (BBSDATA.IND, BBSDATA.NET): whole
// entries only, a missing file none, one that cannot be read said so.
#include "store/netlist.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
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
    EXPECT_EQ(list.Told(), c.status == NetworkList::Status::kDamaged
                               ? "NETWORKS.DAT File Corrupted!!! (" + c.problem + ")"
                               : c.problem);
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

// NETWORKS.DAT's records field by field, as the host and older writers
// leave them: texts up to their NUL, or less their trailing blanks without
// one; a final separator added to a directory that lacks one, in the form
// the directory is written in; every record read, its number its index.
TEST_F(NetworkListTest, DatRecordsAreReadFieldByField) {
  // A record with its texts blank-padded and no NUL, as an older writer
  // leaves them.
  const auto blankPadded = [](const std::string& name, const std::string& dir, int16_t own) {
    std::string r = Record("", "", own);
    r.replace(kNetNameOffset, kNetNameWidth, (name + std::string(kNetNameWidth, ' ')).substr(0, kNetNameWidth));
    r.replace(kNetDataPathOffset, kNetDataPathWidth,
              (dir + std::string(kNetDataPathWidth, ' ')).substr(0, kNetDataPathWidth));
    return r;
  };
  struct Case {
    const char* what;
    std::string record;
    std::string name, dirText, packetDir;
    int16_t own;
    int kind;
  } cases[] = {
      {"host's form", Record("TRAVONET", "/bbs/net/", 2), "TRAVONET", "/bbs/net/", "/bbs/net/", 2, 0},
      {"another kind", Record("FIDO", "/bbs/fido/", 1, 3), "FIDO", "/bbs/fido/", "/bbs/fido/", 1, 3},
      {"blank-padded", blankPadded("OLDNET", "C:\\BBS\\NET\\", 7), "OLDNET", "C:\\BBS\\NET\\", "C:\\BBS\\NET\\", 7,
       0},
      {"blank throughout", blankPadded("", "", 0), "", "", "", 0, 0},
      {"DOS directory without its separator", Record("N", "C:\\BBS\\NET", 4), "N", "C:\\BBS\\NET",
       "C:\\BBS\\NET\\", 4, 0},
      {"directory without its slash", Record("N", "/bbs/net", 4), "N", "/bbs/net", "/bbs/net/", 4, 0},
      {"fields full, no NUL", Record(std::string(kNetNameWidth, 'A'), std::string(kNetDataPathWidth, 'd'), 5),
       std::string(kNetNameWidth, 'A'), std::string(kNetDataPathWidth, 'd'), std::string(kNetDataPathWidth, 'd') + "/",
       5, 0},
      {"negative own system", Record("N", "/n/", -3), "N", "/n/", "/n/", -3, 0},
      {"bytes after the NUL", Record("NET\0JUNK", "/n/\0/x/", 9), "NET", "/n/", "/n/", 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dat(Record("FIRST", "/first/", 1) + c.record);
    const NetworkList list = ReadNetworkList(Data());
    ASSERT_TRUE(list.Read()) << list.problem;
    ASSERT_EQ(list.networks.size(), 2u);
    const Network& n = list.networks[1];
    EXPECT_EQ(n.index, 1);
    EXPECT_EQ(n.netName, c.name);
    EXPECT_EQ(n.dirText, c.dirText);
    EXPECT_EQ(n.packetDir, c.packetDir);
    EXPECT_EQ(n.ownSystem, c.own);
    EXPECT_EQ(n.kind, c.kind);
    // The bytes alone read the same.
    std::vector<Network> networks;
    std::string error;
    const std::string bytes = ReadFile(dir_.path() + "/DATA/networks.dat");
    ASSERT_TRUE(NetworksOfRecords(std::vector<uint8_t>(bytes.begin(), bytes.end()), networks, error)) << error;
    EXPECT_EQ(networks.at(1).netName, c.name);
    EXPECT_EQ(networks.at(1).packetDir, c.packetDir);
  }

  // More records than the sender can list are all read, in file order.
  std::string many;
  for (int i = 0; i < 30; ++i) many += Record("NET" + std::to_string(i), "/n" + std::to_string(i) + "/", 1);
  Dat(many);
  const NetworkList list = ReadNetworkList(Data());
  ASSERT_TRUE(list.Read()) << list.problem;
  ASSERT_EQ(list.networks.size(), 30u);
  EXPECT_EQ(list.networks[29].netName, "NET29");
  EXPECT_EQ(list.networks[29].index, 29);
}

// networks.json's entries: fields it lacks keep their defaults, the
// directory is kept as written and made a packet directory, and a list of
// no network is a list read.
TEST_F(NetworkListTest, JsonEntriesReadWithTheirDefaults) {
  struct Case {
    const char* what;
    std::string json;
    size_t count;
    std::string name, dirText, packetDir;
    int16_t own;
    int kind;
  } cases[] = {
      {"no network", R"({"networks": []})", 0, "", "", "", 0, 0},
      {"every field missing", R"({"networks": [{}]})", 1, "", "", "", 0, 0},
      {"DOS directory", R"({"networks": [{"name": "N", "dir": "C:\\BBS\\NET", "sysnum": 32767}]})", 1, "N",
       "C:\\BBS\\NET", "C:\\BBS\\NET\\", 32767, 0},
      {"other fields passed over", R"({"version": 3, "networks": [{"type": "wwivnet", "x": null, "name": "W"}]})", 1,
       "W", "", "", 0, 0},
      {"internet", R"({"networks": [{"type": "internet", "name": "I", "dir": "/i/", "sysnum": 0}]})", 1, "I", "/i/",
       "/i/", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json(c.json);
    const NetworkList list = ReadNetworkList(Data());
    ASSERT_TRUE(list.Read()) << list.problem;
    EXPECT_EQ(list.path, dir_.path() + "/DATA/networks.json");
    ASSERT_EQ(list.networks.size(), c.count);
    if (c.count == 0) continue;
    const Network& n = list.networks[0];
    EXPECT_EQ(n.netName, c.name);
    EXPECT_EQ(n.dirText, c.dirText);
    EXPECT_EQ(n.packetDir, c.packetDir);
    EXPECT_EQ(n.ownSystem, c.own);
    EXPECT_EQ(n.kind, c.kind);
  }
}

// A directory where a file of the list should be is a list that cannot be
// read, not a missing or an empty one.
TEST_F(NetworkListTest, ADirectoryInPlaceOfTheListIsUnreadable) {
  for (const char* name : {"networks.json", "NETWORKS.DAT"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(Data());
    std::filesystem::create_directories(Data() + name);
    if (std::string(name) == "NETWORKS.DAT") Json("{");
    const NetworkList list = ReadNetworkList(Data());
    EXPECT_EQ(list.status, NetworkList::Status::kUnreadable);
    EXPECT_EQ(list.problem, Data() + name + " cannot be read: is a directory");
  }
}

// The two system lists of a packet directory, each through every way the
// file can be there: whole entries read, a missing file (or directory)
// lists none, a file that cannot be read (open or read failing at the
// file-system seam, a directory in its place) says so and lists none.
class SystemListsTest : public ::testing::Test {
 protected:
  std::string Net() const { return dir_.path() + "/NET/"; }
  TempDir dir_{"melka-systems"};
};

std::string IndexBytes(const std::vector<int16_t>& numbers) {
  std::string bytes(2 * numbers.size(), '\0');
  for (size_t i = 0; i < numbers.size(); ++i) PutI16(reinterpret_cast<uint8_t*>(bytes.data()) + 2 * i, numbers[i]);
  return bytes;
}

std::string SystemRecord(int16_t number, const std::string& field) {
  std::string r(kSystemRecordSize, '\0');
  PutI16(reinterpret_cast<uint8_t*>(r.data()) + kSysNumberOffset, number);
  r.replace(kSysNameOffset, std::min<size_t>(field.size(), kSysNameWidth), field.substr(0, kSysNameWidth));
  r.replace(2, 13, std::string(13, 'x'));  // bytes not read
  r.replace(kSysNameOffset + kSysNameWidth, 13, std::string(13, 'y'));
  return r;
}

enum class Fault { kNone, kOpen, kRead, kDirectory, kMissing, kNoPacketDir };

struct FileCase {
  const char* what;
  const char* name;  // as the file is named on disk
  std::string bytes;
  Fault fault;
};

// Puts the case's file in place; returns the host path the seam fails.
std::string Place(const std::string& net, const FileCase& c) {
  std::filesystem::remove_all(net);
  if (c.fault == Fault::kNoPacketDir) return "";
  std::filesystem::create_directories(net);
  if (c.fault == Fault::kMissing) return "";
  if (c.fault == Fault::kDirectory) {
    std::filesystem::create_directories(net + c.name);
    return "";
  }
  WriteFile(net + c.name, c.bytes);
  return net + c.name;
}

// The case's file in place, its open or read failing at the file-system
// seam for the scope where the case says so.
class PlacedFile {
 public:
  PlacedFile(const std::string& net, const FileCase& c) : faults_(Place(net, c)), scoped_(&faults_) {
    if (c.fault == Fault::kOpen) faults_.openErrno = EIO;
    if (c.fault == Fault::kRead) faults_.readErrno = EIO;
  }

 private:
  PathFaultFileSys faults_;
  ScopedFileSys scoped_;
};

TEST_F(SystemListsTest, TheIndexReadsItsWholeEntries) {
  struct Case {
    FileCase file;
    std::vector<int16_t> want;
    std::string error;  // empty: read
  } cases[] = {
      {{"good", "bbsdata.ind", IndexBytes({12, 57, 3}), Fault::kNone}, {12, 57, 3}, ""},
      {{"upper case", "BBSDATA.IND", IndexBytes({4}), Fault::kNone}, {4}, ""},
      {{"odd last byte", "bbsdata.ind", IndexBytes({12, 57}) + "\x07", Fault::kNone}, {12, 57}, ""},
      {{"one byte", "bbsdata.ind", "\x07", Fault::kNone}, {}, ""},
      {{"empty", "bbsdata.ind", "", Fault::kNone}, {}, ""},
      {{"0, negative and out of range kept", "bbsdata.ind", IndexBytes({0, -1, 32767}), Fault::kNone}, {0, -1, 32767},
       ""},
      {{"missing", "bbsdata.ind", "", Fault::kMissing}, {}, ""},
      {{"no packet directory", "bbsdata.ind", "", Fault::kNoPacketDir}, {}, ""},
      {{"open fails", "bbsdata.ind", IndexBytes({12}), Fault::kOpen}, {}, "input/output error"},
      {{"read fails", "bbsdata.ind", IndexBytes({12}), Fault::kRead}, {}, "input/output error"},
      {{"a directory", "bbsdata.ind", "", Fault::kDirectory}, {}, "is a directory"},
  };
  std::vector<int16_t> many(1500);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<int16_t>(i + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.what);
    const PlacedFile placed(Net(), c.file);
    std::vector<int16_t> index{99};
    std::string error;
    EXPECT_EQ(ReadSystemIndex(Net(), index, error), c.error.empty());
    EXPECT_EQ(index, c.want);
    if (!c.error.empty()) {
      EXPECT_EQ(error, "cannot read " + Net() + "BBSDATA.IND: " + c.error);
    }
    EXPECT_EQ(ReadSystemIndex(Net()), c.want);
    EXPECT_EQ(std::filesystem::exists(Net() + "BBSDATA.IND") || std::filesystem::exists(Net() + "bbsdata.ind"),
              c.file.fault != Fault::kMissing && c.file.fault != Fault::kNoPacketDir)
        << "nothing is made";
  }
  // Past the sender's table of 1000: every entry.
  std::filesystem::remove_all(Net());
  WriteFile(Net() + "bbsdata.ind", IndexBytes(many));
  EXPECT_EQ(ReadSystemIndex(Net()), many);
}

TEST_F(SystemListsTest, TheNamesReadTheirWholeRecords) {
  using Systems = std::vector<std::pair<int16_t, std::string>>;
  struct Case {
    FileCase file;
    Systems want;
    std::string error;  // empty: read
  } cases[] = {
      {{"good", "bbsdata.net", SystemRecord(12, "ABC BBS") + SystemRecord(57, "BBS ONE"), Fault::kNone},
       {{12, "ABC BBS"}, {57, "BBS ONE"}},
       ""},
      {{"upper case", "BBSDATA.NET", SystemRecord(4, "FOUR"), Fault::kNone}, {{4, "FOUR"}}, ""},
      {{"partial last record", "bbsdata.net", SystemRecord(12, "ABC BBS") + std::string(67, 'z'), Fault::kNone},
       {{12, "ABC BBS"}},
       ""},
      {{"no NUL: the field less its blanks", "bbsdata.net",
        SystemRecord(13, std::string(kSysNameWidth - 3, 'N') + "   "), Fault::kNone},
       {{13, std::string(kSysNameWidth - 3, 'N')}},
       ""},
      {{"a name of 40", "bbsdata.net", SystemRecord(14, std::string(kSysNameWidth, 'L')), Fault::kNone},
       {{14, std::string(kSysNameWidth, 'L')}},
       ""},
      {{"an empty name", "bbsdata.net", SystemRecord(15, ""), Fault::kNone}, {{15, ""}}, ""},
      {{"bytes after the NUL", "bbsdata.net", SystemRecord(16, std::string("AB\0CD", 5)), Fault::kNone},
       {{16, "AB"}},
       ""},
      {{"empty", "bbsdata.net", "", Fault::kNone}, {}, ""},
      {{"missing", "bbsdata.net", "", Fault::kMissing}, {}, ""},
      {{"no packet directory", "bbsdata.net", "", Fault::kNoPacketDir}, {}, ""},
      {{"open fails", "bbsdata.net", SystemRecord(12, "ABC BBS"), Fault::kOpen}, {}, "input/output error"},
      {{"read fails", "bbsdata.net", SystemRecord(12, "ABC BBS"), Fault::kRead}, {}, "input/output error"},
      {{"a directory", "bbsdata.net", "", Fault::kDirectory}, {}, "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.what);
    const PlacedFile placed(Net(), c.file);
    std::vector<HostSystem> systems{{99, "x"}};
    std::string error;
    EXPECT_EQ(ReadSystemNames(Net(), systems, error), c.error.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(error, "cannot read " + Net() + "BBSDATA.NET: " + c.error);
    }
    Systems got;
    for (const HostSystem& s : systems) got.emplace_back(s.number, s.name);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(ReadSystemNames(Net()).size(), c.want.size());
  }
}

// The bytes alone, as a tool that has them in hand reads them.
TEST(SystemListBytesTest, EntriesAndRecordsOfBytes) {
  const std::string index = IndexBytes({1, 2, 3}) + "\x01";
  EXPECT_EQ(SystemsOfIndex(std::vector<uint8_t>(index.begin(), index.end())), (std::vector<int16_t>{1, 2, 3}));
  const std::string names = SystemRecord(7, "SEVEN") + SystemRecord(8, "EIGHT").substr(0, 60);
  const std::vector<HostSystem> systems = SystemsOfRecords(std::vector<uint8_t>(names.begin(), names.end()));
  ASSERT_EQ(systems.size(), 1u);
  EXPECT_EQ(systems[0].number, 7);
  EXPECT_EQ(systems[0].name, "SEVEN");
  EXPECT_TRUE(SystemsOfIndex({}).empty());
  EXPECT_TRUE(SystemsOfRecords({}).empty());
}

}  // namespace
}  // namespace melka
