// The network stand-in's carry killed or failed at each of its calls on
// files (strace injects the fault), and a plain carry after it: nothing is
// lost, no notice or dead letter is written twice, nothing is left waiting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/netsim/carry.h"
#include "tools/netsim/network.h"
#include "tools/packet/packet.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"
#include "tools/testsupport/wholefile.h"
#include "tools/tests/netsimsupport.h"

namespace melka::tools::test {
namespace {

using namespace testpkt;
namespace fs = std::filesystem;

// The mail of the crash sweep: system 1 sends a block to 2, a block to 2
// and 3 on one list, a notice to 3 and a block to a system not on the
// network; system 3 sends a block to 2 from a file of another name.
struct CrashScene {
  std::vector<uint8_t> one, toBoth, notice, unknown, three;
  bool earlierMail = false;  // system 3's mailbox held a notice before
  std::vector<uint8_t> Outbound1() const {
    std::vector<uint8_t> out = one;
    Append(out, toBoth);
    Append(out, notice);
    Append(out, unknown);
    return out;
  }
};

CrashScene MakeCrashScene(const std::string& dir) {
  CrashScene c{Block(2, {}, 10, 90), Block(0, {2, 3}, 30, 91), BuildMessage(Notice(15, 3, 1, "Crash notice")),
               Block(9, {}, 10, 92), Block(2, {}, 20, 93)};
  RunProgram({Bin("netsim"), "create", dir + "/net", "--systems", "1,2,3"}, dir);
  WriteFile(dir + "/fake-melka", std::string(kFakeReceiver));
  chmod((dir + "/fake-melka").c_str(), 0755);
  WriteFile(dir + "/net/SYS1/NET/P398.NET", c.Outbound1());
  WriteFile(dir + "/net/SYS3/NET/p5.net", c.three);
  return c;
}

// The messages of a packet, an immediate repeat of one left out: a message
// in flight at a kill may be handed to its program twice, never lost.
std::vector<Message> MessagesOnce(const std::string& path) {
  std::vector<Message> out;
  for (const Message& m : ScanPacket(ReadFileBytes(path)).messages)
    if (out.empty() || out.back().Bytes() != m.Bytes()) out.push_back(m);
  return out;
}

std::string StracePath() {
  std::istringstream path(getenv("PATH") ? getenv("PATH") : "/usr/bin");
  for (std::string dir; std::getline(path, dir, ':');)
    if (access((dir + "/strace").c_str(), X_OK) == 0) return dir + "/strace";
  return "";
}

// Carry run on what prepare left in a fresh directory, killed at each of the
// calls in turn (every time it makes it) or failed there once (a full disk,
// an I/O error); a plain carry after it: every message arrives, the notice
// and the dead letter once each, and nothing waits any more.
void SweepCarry(const std::function<CrashScene(const std::string&)>& prepare, const std::vector<std::string>& calls) {
  const std::string strace = StracePath();
  ASSERT_FALSE(strace.empty()) << "strace is needed (tools/setup.sh installs it)";
  const std::vector<std::pair<std::string, std::string>> faults{
      {"signal", "SIGKILL"}, {"error", "ENOSPC"}, {"error", "EIO"}};
  // How often a plain carry makes each call.
  std::map<std::string, int> counts;
  {
    TempDir dir;
    prepare(dir.path());
    const std::string log = dir / "calls.txt";
    RunProgram({strace, "-qq", "-c", "-U", "calls,name", "-o", log, "--", Bin("netsim"), "carry", dir / "net",
                "--melka", dir / "fake-melka"},
               dir.path());
    std::istringstream in(ReadFile(log));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      int n = 0;
      std::string name;
      if (words >> n >> name) counts[name] = n;
    }
  }
  for (const std::string& call : calls) {
    ASSERT_GT(counts[call], 0) << call;
    for (const auto& [kind, what] : faults) {
      // Failed opens and reads leave a file for a later round, as a kill there does.
      if (kind == "error" && (call == "openat" || call == "read" || (call == "flock" && what == "ENOSPC"))) continue;
      for (int n = 1; n <= counts[call]; ++n) {
        SCOPED_TRACE(what + " at " + call + " " + std::to_string(n));
        TempDir dir;
        const CrashScene c = prepare(dir.path());
        const std::string net = dir / "net";
        RunProgram({strace, "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                    "inject=" + call + ":" + kind + "=" + what + ":when=" + std::to_string(n), "--", Bin("netsim"),
                    "carry", net, "--melka", dir / "fake-melka"},
                   dir.path());
        const RunResult after = RunProgram({Bin("netsim"), "carry", net, "--melka", dir / "fake-melka"}, dir.path());
        EXPECT_TRUE(after.status == 0 || after.status == 2) << after.out;
        const std::vector<Message> at2 = MessagesOnce(net + "/SYS2/RECEIVED.PKT"),
                                   at3 = MessagesOnce(net + "/SYS3/RECEIVED.PKT");
        // A file that could not be read is taken in a later round: the
        // order between the systems' files may change, not what arrives.
        ASSERT_EQ(at2.size(), 3u) << after.out;
        const auto has = [&at2](const std::vector<uint8_t>& bytes) {
          return std::any_of(at2.begin(), at2.end(), [&bytes](const Message& m) { return m.Bytes() == bytes; });
        };
        EXPECT_TRUE(has(c.one));
        EXPECT_TRUE(has(c.three));
        EXPECT_TRUE(std::any_of(at2.begin(), at2.end(), [&c](const Message& m) {
          return m.toSystem() == 2 && m.Bytes() != c.one && m.Bytes() != c.three;
        })) << "the list's copy for 2";
        ASSERT_EQ(at3.size(), 1u) << after.out;
        EXPECT_EQ(at3[0].toSystem(), 3) << "the list's copy for 3";
        const std::string mailbox = ReadFile(net + "/SYS3/MAILBOX.TXT");
        EXPECT_NE(mailbox.find("Crash notice"), std::string::npos);
        EXPECT_EQ(mailbox.find("Crash notice"), mailbox.rfind("Crash notice")) << mailbox;
        EXPECT_EQ(ReadFileBytes(net + "/DEADLETTER.NET"), c.unknown);
        for (const char* left : {"/SYS1/NET/P398.NET", "/SYS3/NET/p5.net", "/CARRYING.JNL", "/SYS2/NETSIM/QUEUE.NET",
                                 "/SYS3/NETSIM/QUEUE.NET"})
          EXPECT_FALSE(fs::exists(net + left)) << left;
        if (c.earlierMail) {
          EXPECT_EQ(mailbox.rfind("--- an earlier notice\n", 0), 0u) << mailbox;
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(NetsimCrash, AKillOrAFaultAtAnyCallLosesNoMailAndDeliversNoNoticeTwice) {
  SweepCarry(MakeCrashScene, {"openat", "read", "write", "lseek", "fsync", "unlink", "flock"});
}

// The same for the carry after one killed between delivering system 1's file
// and removing it: the cut-back of what it wrote, its own kill or failure
// included; the sysop's earlier mail stays.
TEST(NetsimCrash, AKillOrAFaultWhileAnEarlierCarryIsFinishedLosesNothing) {
  SweepCarry(
      [](const std::string& dir) {
        CrashScene c = MakeCrashScene(dir);
        c.earlierMail = true;
        WriteFile(dir + "/net/SYS3/MAILBOX.TXT", std::string("--- an earlier notice\n"));  // cut back, not removed
        PausedCarry carry({"carry", dir + "/net", "--melka", dir + "/fake-melka"}, dir);
        EXPECT_FALSE(carry.Next().empty());
        carry.Signal(SIGKILL);
        EXPECT_EQ(carry.End(), 1000 + SIGKILL);
        EXPECT_TRUE(fs::exists(dir + "/net/CARRYING.JNL"));
        return c;
      },
      {"ftruncate", "fsync", "unlink", "write"});
}

// What a power cut would lose: the seam notes every file written and not
// yet forced, every entry made or removed and its directory not yet forced,
// and says where carry removes an outbound file while any of what it wrote
// is not on disk, or removes its journal while the removal of an outbound
// file is not.
class PowerCutOrderFileSys : public TestFileSys {
 public:
  std::vector<std::string> faults;

  int Open(const char* path, int flags, mode_t mode) override {
    struct stat st;
    const bool existed = TestFileSys::StatPath(path, &st) == 0;
    const int fd = TestFileSys::Open(path, flags, mode);
    if (fd >= 0) {
      paths_[fd] = Normal(path);
      if ((flags & O_CREAT) && !existed) unforcedEntries_.insert(paths_[fd]);
      if (flags & O_TRUNC) unforced_.insert(paths_[fd]);
    }
    return fd;
  }
  ssize_t Write(int fd, const void* buf, size_t n) override {
    unforced_.insert(paths_[fd]);
    return TestFileSys::Write(fd, buf, n);
  }
  int Truncate(int fd, off_t length) override {
    unforced_.insert(paths_[fd]);
    return TestFileSys::Truncate(fd, length);
  }
  int Sync(int fd) override {
    const int r = TestFileSys::Sync(fd);
    if (r != 0) return r;
    const std::string path = paths_[fd];
    unforced_.erase(path);
    for (auto* entries : {&unforcedEntries_, &unforcedRemovals_})
      for (auto it = entries->begin(); it != entries->end();)
        it = Parent(*it) == path ? entries->erase(it) : std::next(it);
    return r;
  }
  int Close(int fd) override {
    paths_.erase(fd);
    return TestFileSys::Close(fd);
  }
  int Remove(const char* name) override {
    const std::string path = Normal(name);
    if (Outbound(path)) {
      // A queue's header may lag behind what was handed: after a power cut
      // a message is handed again, never lost.
      for (const std::string& f : unforced_)
        if (!f.ends_with("/QUEUE.NET")) faults.push_back("removes " + path + " while " + f + " is not forced");
      for (const std::string& f : unforcedEntries_)
        faults.push_back("removes " + path + " while the entry of " + f + " is not forced");
    }
    if (path.ends_with("/CARRYING.JNL"))
      for (const std::string& f : unforcedRemovals_)
        if (Outbound(f)) faults.push_back("removes the journal while the removal of " + f + " is not forced");
    const int r = TestFileSys::Remove(name);
    if (r == 0) {
      unforcedRemovals_.insert(path);
      unforcedEntries_.erase(path);
      unforced_.erase(path);
    }
    return r;
  }

 private:
  static std::string Normal(const std::string& path) { return fs::path(path).lexically_normal().string(); }
  static std::string Parent(const std::string& path) { return fs::path(path).parent_path().string(); }
  static bool Outbound(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name.size() >= 5 && name[0] == 'P' && name.ends_with(".NET");
  }
  std::map<int, std::string> paths_;
  std::set<std::string> unforced_, unforcedEntries_, unforcedRemovals_;
};

// Carry run in this process through the seam: every outbound file is removed
// only once what it delivered is forced to disk, entries included, and the
// journal only once that removal is.
TEST(NetsimPowerCut, AnOutboundFileGoesOnlyOnceWhatItDeliveredIsOnDisk) {
  TempDir dir;
  const CrashScene c = MakeCrashScene(dir.path());
  Network net;
  std::string error;
  ASSERT_TRUE(LoadNetwork(dir / "net", net, error)) << error;
  CarryOptions options;
  options.melka = dir / "fake-melka";
  std::ostringstream out, err;
  PowerCutOrderFileSys order;
  CarryResult result;
  {
    const ScopedFileSys installed(&order);
    result = Carry(net, options, out, err);
  }
  EXPECT_EQ(result.deadLetters, 1) << out.str() << err.str();
  EXPECT_EQ(ReadFileBytes(dir / "net/DEADLETTER.NET"), c.unknown);
  EXPECT_FALSE(fs::exists(dir / "net/SYS1/NET/P398.NET"));
  EXPECT_TRUE(order.faults.empty()) << ::testing::PrintToString(order.faults);
}

}  // namespace
}  // namespace melka::tools::test
