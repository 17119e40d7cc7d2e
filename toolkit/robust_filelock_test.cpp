// The advisory lock: a second holder waits until the first lets go, and a
// holder that waited while the file was replaced under its name ends up
// holding the lock of the file that has the name now. A lock that would wait
// for one its own process holds is an internal fault, never a wait.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "toolkit/fileio.h"
#include "toolkit/filelock.h"
#include "toolkit/internalfault.h"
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

// Every name that leads to a file whose lock this process holds: the same
// name, another case, another path, and a directory named twice (the paths of
// a packet directory whose text stopped short at a NUL).
TEST_F(FileLockTest, ALockThisProcessHoldsIsAnInternalFaultNotAWait) {
  fs::create_directories(dir_ + "/NET");
  struct Case {
    std::string first, second;
  } cases[] = {
      {dir_ + "/P398.NET", dir_ + "/P398.NET"},
      {dir_ + "/P398.NET", dir_ + "/p398.net"},
      {dir_ + "/MELKATMP.SND", dir_ + "/NET/../MELKATMP.SND"},
      {dir_ + "/NET/", dir_ + "/NET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second);
    const FileLock held(c.first);
    ASSERT_TRUE(held.Held());
    try {
      const FileLock again(c.second);
      ADD_FAILURE() << "the second lock was taken";
    } catch (const InternalFault& fault) {
      EXPECT_NE(std::string(fault.what()).find("already held by this program"), std::string::npos) << fault.what();
    }
    EXPECT_TRUE(LockedByOther(c.first)) << "the first lock is still held";
  }
  // Once the locks have ended, the names lock again.
  const FileLock after(dir_ + "/P398.NET");
  EXPECT_TRUE(after.Held());
}

// A rewrite carries the holder's lock over to the new file, held by the
// file layer's handle: a lock of the name waits for it until that handle is
// closed, so asking for it meanwhile is the same fault.
TEST_F(FileLockTest, ALockCarriedOverByARewriteCountsUntilItsHandleCloses) {
  const std::string name = dir_ + "/MELKATMP.REC";
  WriteFile(name, std::string("old"));
  int16_t handle = 0;
  {
    const FileLock lock(name);
    handle = FOPEN(name, 2);
    ASSERT_NE(handle, 0);
    const int16_t sibling = FSIBLING(handle);
    ASSERT_NE(sibling, 0);
    FWRITE(sibling, "new", 3);
    ASSERT_EQ(FREPLACE(handle, sibling), 0);
  }
  EXPECT_TRUE(LockedByOther(name)) << "the new file is locked through the handle";
  EXPECT_THROW(FileLock again(name), InternalFault);
  FCLOSE(handle);
  const FileLock after(name);
  EXPECT_TRUE(after.Held());
}

}  // namespace
}  // namespace melka
