// The advisory lock: a second holder waits until the first lets go, and a
// holder that waited while the file was replaced under its name ends up
// holding the lock of the file that has the name now.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "toolkit/filelock.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace melka {
namespace {

namespace fs = std::filesystem;

// True when the lock of the file behind a new descriptor of `path` is held
// by some other open file description.
bool LockedByOther(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}

// Waits (boundedly) until some process is queued for a flock lock.
void WaitForAWaiter() {
  for (int i = 0; i < 500; ++i) {
    if (ReadFile("/proc/locks").find("-> FLOCK") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
  }
  TempDir tmp_{"melka-robust-lock"};
  std::string dir_;
};

TEST_F(FileLockTest, MissingFileIsCreatedAndLockedUntilTheLockEnds) {
  const std::string name = dir_ + "/P398.NET";
  {
    const FileLock lock(name);
    EXPECT_TRUE(lock.Held());
    EXPECT_TRUE(fs::exists(name));
    EXPECT_EQ(fs::file_size(name), 0u);
    EXPECT_TRUE(LockedByOther(name));
  }
  EXPECT_FALSE(LockedByOther(name));
}

TEST_F(FileLockTest, NameInAMissingDirectoryIsNotLocked) {
  const FileLock lock(dir_ + "/NONE/P398.NET");
  EXPECT_FALSE(lock.Held());
}

TEST_F(FileLockTest, WaiterReplacedMeanwhileLocksTheFileThatHasTheNameNow) {
  const std::string name = dir_ + "/MELKATMP.SND";
  WriteFile(name, "old");
  // The child starts before the lock is taken (a child forked later would
  // share the lock's descriptor): it waits until the lock is held, waits for
  // it, then tells whether what it holds is the file under the name (its
  // status 0) or not.
  const pid_t child = StartFunction([name] {
    for (int i = 0; i < 500 && !LockedByOther(name); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const FileLock waited(name);
    return waited.Held() && LockedByOther(name) ? 0 : 1;
  });
  {
    const FileLock lock(name);
    ASSERT_TRUE(lock.Held());
    WaitForAWaiter();
    WriteFile(dir_ + "/NEW", "new");
    fs::rename(dir_ + "/NEW", name);
  }
  EXPECT_EQ(WaitFor(child), 0);
}

}  // namespace
}  // namespace melka
