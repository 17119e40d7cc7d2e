// Files that grow by lines: turned over to their older name past their size,
// once when two runs find them large together (the second waits for the
// lock and finds the new file); a run whose log was turned over writes on in
// the new one; a rename that fails leaves the file growing, nothing lost.
#include "toolkit/linefile.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "toolkit/filelock.h"
#include "toolkit/fsys.h"
#include "toolkit/runlog.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/tempdir.h"

namespace melka {
namespace {

class FailingRename : public FileSys {
 public:
  int Rename(const char*, const char*) override {
    errno = EIO;
    return -1;
  }
};

class LineFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTurnOverSize(100);
    dir_ = tmp_.path() + "/";
  }
  void TearDown() override {
    CloseRunLog();
    InstallFileSys(nullptr);
    SetTurnOverSize(kDefaultTurnOverSize);
  }
  std::string Name(const std::string& n) const { return dir_ + n; }
  std::string Read(const std::string& n) const { return tmp_.Read(n); }
  bool Exists(const std::string& n) const { return ::access(Name(n).c_str(), F_OK) == 0; }

  // True once another process waits in /proc/locks for a lock (a "->" line).
  static bool SomeoneWaits(pid_t pid) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      std::istringstream w(line);
      std::string n, arrow, kind, mode, rw, who;
      w >> n >> arrow;
      if (arrow != "->") continue;
      w >> kind >> mode >> rw >> who;
      if (who == std::to_string(pid)) return true;
    }
    return false;
  }

  TempDir tmp_;
  std::string dir_;
};

TEST_F(LineFileTest, PastItsSizeAFileIsTurnedOverAndTheOlderOneIsDropped) {
  struct Case {
    size_t size;
    bool turned;
  } cases[] = {{99, false}, {100, true}, {250, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    tmp_.Write("P.MLK", std::string(c.size, 'a'));
    tmp_.Write("P.ML1", "the one before");
    ASSERT_TRUE(TurnOverIfLarge(Name("P.MLK"), OlderName(Name("P.MLK"))));
    EXPECT_EQ(Exists("P.MLK"), !c.turned);
    EXPECT_EQ(Read("P.ML1"), c.turned ? std::string(c.size, 'a') : "the one before");
    ::unlink(Name("P.MLK").c_str());
  }
  // Missing: nothing to do.
  EXPECT_TRUE(TurnOverIfLarge(Name("NONE.LOG"), Name("NONE.LO1")));
  EXPECT_FALSE(Exists("NONE.LOG"));
  EXPECT_EQ(OlderName("NET\\MELKA.LOG"), "NET\\MELKA.LO1");
  EXPECT_EQ(OlderName("POLLDATA.MLK"), "POLLDATA.ML1");
}

TEST_F(LineFileTest, TwoRunsThatFindTheFileLargeTurnItOverOnce) {
  const std::string big(150, 'b');
  tmp_.Write("MELKA.LOG", big);
  // The other run starts before the lock is taken here (so that it shares
  // no descriptor of it) and goes on once it is held.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = StartFunction([&] {
    char c;
    if (::read(go[0], &c, 1) != 1) return 2;
    return TurnOverIfLarge(Name("MELKA.LOG"), Name("MELKA.LO1")) ? 0 : 1;
  });
  ASSERT_GT(child, 0);
  ::close(go[0]);
  {
    // This side holds the lock: the other run found the file large and waits.
    FileLock held(Name("MELKA.LOG"));
    ASSERT_TRUE(held.Held());
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    while (!SomeoneWaits(child)) ::usleep(1000);
    // Turned over by this side, and a line of a new run begun.
    ASSERT_EQ(::rename(Name("MELKA.LOG").c_str(), Name("MELKA.LO1").c_str()), 0);
    ASSERT_TRUE(AppendWhole(Name("MELKA.LOG"), "new line\n"));
  }
  EXPECT_EQ(WaitFor(child), 0);
  EXPECT_EQ(Read("MELKA.LO1"), big) << "the big log is not turned over a second time";
  EXPECT_EQ(Read("MELKA.LOG"), "new line\n");
}

TEST_F(LineFileTest, ARunWhoseLogWasTurnedOverWritesOnInTheNewOne) {
  OpenRunLog(dir_, "MELKA");
  LogLine("first");
  tmp_.Write("MELKA.LOG", Read("MELKA.LOG") + std::string(200, 'x') + "\n");
  // Another run turns it over and writes.
  ASSERT_TRUE(TurnOverIfLarge(Name("MELKA.LOG"), Name("MELKA.LO1")));
  ASSERT_TRUE(AppendWhole(Name("MELKA.LOG"), "other run\n"));
  LogLine("second");
  CloseRunLog();
  EXPECT_NE(Read("MELKA.LO1").find("MELKA[" + std::to_string(::getpid()) + "] first\n"), std::string::npos);
  const std::string now = Read("MELKA.LOG");
  EXPECT_EQ(now.rfind("other run\n", 0), 0u) << now;
  EXPECT_NE(now.find("] second\n"), std::string::npos) << now;
  // A log opened past its size (its own: 4 MiB for the events) is begun again.
  const std::string full(static_cast<size_t>(kRunLogTurnOver), 'y');
  tmp_.Write("MELKA.LOG", full.substr(1));
  OpenRunLog(dir_, "MELKA");
  LogLine("third");
  CloseRunLog();
  EXPECT_TRUE(Read("MELKA.LOG").rfind(full.substr(1), 0) == 0) << "not yet past its size: it grows on";
  tmp_.Write("MELKA.LOG", full);
  OpenRunLog(dir_, "MELKA");
  LogLine("third");
  CloseRunLog();
  EXPECT_TRUE(Read("MELKA.LO1") == full);
  EXPECT_NE(Read("MELKA.LOG").find("] third\n"), std::string::npos);
}

TEST_F(LineFileTest, ARenameThatFailsLeavesTheFileGrowingWithNothingLost) {
  tmp_.Write("MELKA.LOG", std::string(150, 'c'));
  FailingRename failing;
  InstallFileSys(&failing);
  EXPECT_FALSE(TurnOverIfLarge(Name("MELKA.LOG"), Name("MELKA.LO1")));
  EXPECT_EQ(errno, EIO);
  OpenRunLog(dir_, "MELKA");
  LogLine("still here");
  CloseRunLog();
  InstallFileSys(nullptr);
  EXPECT_FALSE(Exists("MELKA.LO1"));
  const std::string log = Read("MELKA.LOG");
  EXPECT_EQ(log.substr(0, 150), std::string(150, 'c'));
  EXPECT_NE(log.find("] still here\n"), std::string::npos);
}

}  // namespace
}  // namespace melka
