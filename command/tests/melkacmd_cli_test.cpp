// MELKACMD as a script runs it: the built program in a system's directory of
// its own, without a terminal. A command line it cannot use ends with 64,
// says why on standard error with the pointer to --help, writes nothing to
// standard output and leaves the system as it was; the network is picked by
// its letter or by its name in any case, and an unknown, ambiguous or
// foreign one is refused with 65 before anything is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "toolkit/runlog.h"
#include "tools/testsupport/configfile.h"
#include "tools/testsupport/hostfilewriters.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace melka::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

// SetUp builds a fresh system for each test. Run starts the built program in it and collects
// status and outputs; Entries pictures the system, to be compared before and after.
class MelkacmdCli : public ::testing::Test {
 protected:
  // Networks get their letters from their place in the list: WILDNET is a, FIDONET b, QNET c and
  // the two TWINs d and e, so "twin" is ambiguous while d and e are not. FIDONET, with kind 1,
  // serves as the foreign network. HOLD is configured but not made, since a test checks that a
  // refused command does not make it.
  void SetUp() override {
    for (const char* d : {"NETDATA", "PKT", "QPKT", "DOCS"}) fs::create_directories(tmp_ / d);
    tmp_.Write("MELKA.CFG", ConfigBytes({"NETDATA\\", "HOLD\\", "UPLOAD\\", "SHARE\\", 0}));
    WriteNetworks(tmp_ / "NETDATA/NETWORKS.DAT",
                  {{"WILDNET", "PKT\\", 1}, {"FIDONET", "FIDO\\", 2, 1}, {"QNET", "QPKT\\", 3}, {"TWIN", "PKT\\", 4},
                   {"TWIN", "QPKT\\", 5}});
    // Both packet directories start with BBSDATA files alone; the last test takes any other name
    // there as something the program made. System 57 is in the index and in the list, so it can be
    // given as a destination.
    for (const char* d : {"PKT", "QPKT"}) {
      WriteSystemIndex(tmp_ / (std::string(d) + "/BBSDATA.IND"), {1, 3, 57});
      WriteSystems(tmp_ / (std::string(d) + "/BBSDATA.NET"), {{57, "ABC BBS"}});
    }
    tmp_.Write("DOCS/A.TXT", "hello");
  }

  // The outputs are read only once the program has ended, and removed afterwards so that no run
  // can be credited with the text of the one before.
  Outcome Run(const std::vector<std::string>& args) {
    const std::string out = outputs_ / "out.txt";
    const std::string err = outputs_ / "err.txt";
    const pid_t pid = StartProgram(Bin("MELKACMD"), args, tmp_.path(), out, kNoLimit, err);
    Outcome o;
    o.status = WaitFor(pid, 120);
    o.out = ReadFile(out);
    o.err = ReadFile(err);
    fs::remove(out);
    fs::remove(err);
    return o;
  }

  // Every entry of the system with its size (0 for a directory).
  std::map<std::string, uintmax_t> Entries() const {
    // Keyed by the whole path, so an entry made, removed or changed in size makes two pictures
    // differ. A directory has no portable file_size, hence its 0.
    std::map<std::string, uintmax_t> entries;
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path()))
      entries[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
    return entries;
  }

  TempDir tmp_{"melkacmd-cli"};
  TempDir outputs_{"melkacmd-cli-out"};  // beside the system, so that they change nothing in it
};

// Where a case names network a, that network exists, so the refusal can come only from the rest of
// the line.
TEST_F(MelkacmdCli, ACommandLineItCannotUseEndsWith64AndTouchesNothing) {
  const struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{}, "no command given"},
      {{"fetch", "a"}, "unknown command \"fetch\""},
      {{"doctor", "a"}, "doctor takes no arguments"},
      {{"list"}, "list needs a network"},
      {{"list", "--sends", "a"}, "unknown option --sends for list"},
      {{"history", "--since"}, "--since needs a whole number of days from 0 to 100000"},
      {{"history", "--since", "-1", "a"}, "--since needs a whole number of days from 0 to 100000"},
      {{"purge", "--older-than", "x", "a"}, "--older-than needs a whole number of days from 0 to 100000"},
      {{"purge", "a"}, "purge needs --older-than DAYS"},
      {{"setup-host", "--wrapper"}, "--wrapper needs the path of the wrapper"},
  };
  // Taken once for all cases: whatever a case leaves behind also fails those after it.
  const auto before = Entries();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, kExitUsage);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, std::string("MELKACMD: ") + c.said + "\n(MELKACMD --help tells how it is used)\n");
    EXPECT_EQ(Entries(), before) << "nothing made, nothing changed";
  }
}

// Refused once the network is known: each says what is missing, and no
// message, list entry or hold file is made.
TEST_F(MelkacmdCli, ArgumentsAfterTheNetworkAreCheckedBeforeAnythingIsWritten) {
  // Network a is right in each line; what fails is something lacking or too much: send has no
  // system, drop has no KEY, and 12 is not accepted as one.
  const struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"send", "a", "DOCS\\A.TXT"}, "send needs a network, a file and 1 to 10 systems"},
      {{"request", "a", "57"}, "request needs a network, one system and a file name"},
      {{"poll", "a"}, "poll needs a network and one system"},
      {{"list", "a", "more"}, "list takes only a network"},
      {{"history", "a", "more"}, "history takes only a network"},
      {{"drop", "a", "send"}, "drop needs a network, send or incoming, and the KEY that list shows"},
      {{"ask", "a"}, "ask needs a network and the KEY of an incoming transfer, as list shows it"},
      {{"ask", "a", "12"}, "\"12\" is not a KEY"},
      {{"setup-host", "a", "more"}, "setup-host takes nothing after the network but its options"},
      {{"purge", "--older-than", "3", "a", "more"}, "purge takes a network, --older-than DAYS and --sends"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, kExitUsage);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(std::string("MELKACMD: ") + c.said), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("(MELKACMD --help tells how it is used)"), std::string::npos) << o.err;
    // SetUp makes none of these four, so one that exists was made by a run.
    for (const char* made : {"PKT/P398.NET", "PKT/MELKATMP.SND", "PKT/MELKATMP.REC", "HOLD"})
      EXPECT_FALSE(fs::exists(tmp_ / made)) << made;
  }
}

// The name twin is left out here because two networks share it; each TWIN is reached by its
// letter.
TEST_F(MelkacmdCli, TheNetworkIsPickedByItsLetterOrItsNameInAnyCase) {
  const struct {
    const char* given;
    const char* network;
  } cases[] = {
      {"a", "WILDNET"}, {"A", "WILDNET"}, {"wildnet", "WILDNET"}, {"WildNet", "WILDNET"},
      {"c", "QNET"},    {"qnet", "QNET"}, {"d", "TWIN"},          {"e", "TWIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const Outcome o = Run({"list", "--json", c.given});
    // ASSERT, because parse throws on output that is not JSON, such as the empty standard output
    // of a refusal.
    ASSERT_EQ(o.status, kExitOk) << o.err;
    const nlohmann::json j = nlohmann::json::parse(o.out);
    EXPECT_EQ(j["network"], c.network);
    // is_array is needed beside empty: j[part] on a missing key gives null, and null counts as
    // empty.
    for (const char* part : {"sends", "incoming", "waitingForHost", "failed"}) {
      EXPECT_TRUE(j[part].is_array()) << part;
      EXPECT_TRUE(j[part].empty()) << part << ": nothing is under way";
    }
  }
}

// The letter f is one past the fifth and last network, so it is unknown just like nonet and gets
// the same words.
TEST_F(MelkacmdCli, AnUnknownAmbiguousOrForeignNetworkIsRefusedWith65) {
  const struct {
    const char* given;
    const char* said;
  } cases[] = {
      {"nonet", "MELKACMD: no network \"nonet\" in the host's network list (give its name or its letter a, b, ...)\n"},
      {"f", "MELKACMD: no network \"f\" in the host's network list (give its name or its letter a, b, ...)\n"},
      {"twin", "MELKACMD: several networks are named \"twin\"; give its letter\n"},
      {"b", "MELKACMD: network b of the host's network list is not of this system's mail format (its kind is 1)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // All three commands are complete, with a file that exists and a listed system, so only the
    // network can be the reason for the refusal.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", c.given}, {"send", c.given, "DOCS\\A.TXT", "57"}, {"poll", c.given, "57"}}) {
      SCOPED_TRACE(args[0]);
      const Outcome o = Run(args);
      EXPECT_EQ(o.status, kExitDamaged);
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(o.err, c.said);
      for (const char* made : {"PKT/MELKATMP.SND", "QPKT/MELKATMP.SND"}) EXPECT_FALSE(fs::exists(tmp_ / made)) << made;
      // rfind from position 0 matches only at the start of the name, so this asks for the prefix
      // that SetUp's own files have.
      for (const char* dir : {"PKT", "QPKT"})
        for (const auto& e : fs::directory_iterator(tmp_ / dir))
          EXPECT_EQ(e.path().filename().string().rfind("BBSDATA.", 0), 0u) << e.path() << " was made";
    }
  }
}

}  // namespace
}  // namespace melka::test
