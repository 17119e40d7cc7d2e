// The host's network software takes "P398.NET" away (reads it, removes it)
// without a lock, also while this system writes it. A file taken in the
// middle of a send, or of a notice, leaves every message in what was taken
// or in the new "P398.NET": the seam takes the file by renaming it just
// before a chosen write to it, so that the rest of that write and those
// after it land in the taken file as they would in the host's hands.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <map>
#include <set>

#include "store/outbox.h"
#include "send/send.h"
#include "store/sendjournal.h"
#include "sender/tests/melkam_harness.h"
#include "toolkit/fsys.h"
#include "tools/testsupport/packetreader.h"

namespace melka::test {
namespace {

// Renames "PKT/P398.NET" to "PKT/TAKEN<k>.NET" before the takeAt-th write
// (write or writev) to a descriptor opened on it.
class TakingFileSys : public FileSys {
 public:
  int takeAt = 0;
  int writes = 0;
  int taken = 0;

  int Open(const char* path, int flags, mode_t mode) override {
    const int fd = FileSys::Open(path, flags, mode);
    if (fd >= 0 && std::string(path).ends_with("P398.NET")) packetFds_.insert(fd);
    return fd;
  }
  int Close(int fd) override {
    packetFds_.erase(fd);
    return FileSys::Close(fd);
  }
  ssize_t Write(int fd, const void* buf, size_t n) override {
    Before(fd);
    return FileSys::Write(fd, buf, n);
  }
  ssize_t WriteV(int fd, const struct iovec* pieces, int count) override {
    Before(fd);
    return FileSys::WriteV(fd, pieces, count);
  }

 protected:
  void Before(int fd) {
    if (!packetFds_.count(fd) || ++writes != takeAt) return;
    ++taken;
    std::filesystem::rename("PKT/P398.NET", "PKT/TAKEN" + std::to_string(taken) + ".NET");
  }
  std::set<int> packetFds_;
};

class ScopedSeam {
 public:
  explicit ScopedSeam(FileSys* fs) { InstallFileSys(fs); }
  ~ScopedSeam() { InstallFileSys(nullptr); }
};

using TakenPacket = SenderTest;

Network Wildnet() { return {"WILDNET", "PKT\\", 1}; }

// The blocks of a transfer found in a packet file, by number.
std::multiset<int> BlocksIn(const std::string& packet) {
  std::multiset<int> blocks;
  for (const testpkt::WalkedMessage& m : testpkt::WalkPacket(packet).messages)
    if (m.netCase == 1 || m.netCase == 2) blocks.insert(m.blockNumber);
  return blocks;
}

TEST_F(TakenPacket, ASendWhoseFileIsTakenMidwayKeepsEveryBlock) {
  // 120 blocks: three gathered writes of the blocks, then the hash of block 1.
  std::string content(120 * 32000 - 5, 'x');
  for (size_t i = 0; i < content.size(); i += 997) content[i] = static_cast<char>(i / 997);
  WriteFile("DOCS/BIG.DAT", content);
  for (int takeAt : {1, 2, 3, 4}) {
    SCOPED_TRACE("taken before write " + std::to_string(takeAt));
    for (const auto& e : std::filesystem::directory_iterator("PKT"))
      if (e.path().extension() == ".NET" && e.path().filename() != "BBSDATA.NET") std::filesystem::remove(e.path());
    std::filesystem::remove("PKT/MELKATMP.SND");
    TakingFileSys fs;
    fs.takeAt = takeAt;
    SendOutcome outcome;
    {
      const ScopedSeam seam(&fs);
      outcome = SendFile(Wildnet(), {57}, "DOCS\\BIG.DAT", {});
    }
    ASSERT_EQ(outcome, SendOutcome::kOk);
    ASSERT_EQ(fs.taken, 1);
    std::multiset<int> all = BlocksIn(ReadFile("PKT/TAKEN1.NET"));
    const std::multiset<int> again = BlocksIn(Packet());
    all.insert(again.begin(), again.end());
    for (int b = 1; b <= 120; ++b) EXPECT_GE(all.count(b), 1u) << "block " << b;
    // The send is whole in the new file, with its record and no journal left.
    EXPECT_EQ(again.size(), 120u);
    EXPECT_EQ(SendList().size(), 256u);
    EXPECT_FALSE(std::filesystem::exists("PKT/MELKATMP.JNL"));
  }
}

TEST_F(TakenPacket, ANoticeWrittenAsTheFileIsTakenGoesAgainIntoANewOne) {
  WriteFile("PKT/P398.NET", "");
  TakingFileSys fs;
  fs.takeAt = 1;
  PacketHeader h;
  bool posted;
  {
    const ScopedSeam seam(&fs);
    posted = PostNotice(h, kMsgKindOneLineNotice, 1, 57, "A Notice", "PKT\\");
  }
  ASSERT_TRUE(posted);
  ASSERT_EQ(fs.taken, 1);
  EXPECT_EQ(ReadFile("PKT/TAKEN1.NET").size(), 24u + 8) << "what the host took";
  EXPECT_EQ(Packet().size(), 24u + 8) << "and the same again in the new file";
  EXPECT_EQ(Packet().substr(24), "A Notice");
}

// A send stopped half-way whose file the host has taken since: the new
// P398.NET holds nothing of it and is never cut back.
TEST_F(TakenPacket, AnUnfinishedSendWhoseFileWasTakenNeverCutsTheNewFile) {
  WriteFile("PKT/P398.NET", std::string(100, 'a'));
  FileId old;
  ASSERT_TRUE(NamedFileId("PKT\\P398.NET", old));
  ASSERT_TRUE(BeginSendJournal("PKT\\", 10, 0, 45000.5, old));
  std::filesystem::rename("PKT/P398.NET", "PKT/TAKEN.NET");
  WriteFile("PKT/P398.NET", std::string(50, 'b'));  // written after the host took the other
  ASSERT_TRUE(RecoverUnfinishedSend("PKT\\"));
  EXPECT_EQ(Packet(), std::string(50, 'b'));
  EXPECT_FALSE(std::filesystem::exists("PKT/MELKATMP.JNL"));
  // The same journal on the file still named so cuts it back, as before.
  FileId now;
  ASSERT_TRUE(NamedFileId("PKT\\P398.NET", now));
  ASSERT_TRUE(BeginSendJournal("PKT\\", 10, 0, 45000.5, now));
  ASSERT_TRUE(RecoverUnfinishedSend("PKT\\"));
  EXPECT_EQ(Packet(), std::string(10, 'b'));
}

// Takes "PKT/P398.NET" away as the first write goes into it, and fails
// that write: the send stops with its first blocks (none here) in the
// host's hands and its journal left to be finished.
class TakeAndFailFileSys : public TakingFileSys {
 public:
  ssize_t WriteV(int fd, const struct iovec* pieces, int count) override {
    const int before = taken;
    Before(fd);
    if (taken != before) {
      errno = EIO;
      return -1;
    }
    return FileSys::WriteV(fd, pieces, count);
  }
};

// Gives a file of the inode `from` the inode `to` in every stat: a file made
// where the taken one was, which the file system gave its freed inode.
class SameInodeFileSys : public FileSys {
 public:
  ino_t from = 0, to = 0;
  int Stat(int fd, struct stat* st) override { return Mapped(FileSys::Stat(fd, st), st); }
  int StatPath(const char* path, struct stat* st) override { return Mapped(FileSys::StatPath(path, st), st); }

 private:
  int Mapped(int r, struct stat* st) const {
    if (r == 0 && st->st_ino == from) st->st_ino = to;
    return r;
  }
};

TEST_F(TakenPacket, AFileMadeUnderTheInodeOfTheTakenOneIsNotTakenForIt) {
  WriteFile("DOCS/SMALL.DAT", std::string(70000, 's'));
  TakeAndFailFileSys fs;
  fs.takeAt = 1;
  {
    const ScopedSeam seam(&fs);
    ASSERT_EQ(SendFile(Wildnet(), {57}, "DOCS\\SMALL.DAT", {}), SendOutcome::kLeftToFinish)
        << "the host has its first blocks: not \"nothing sent\"";
  }
  ASSERT_EQ(fs.taken, 1);
  ASSERT_TRUE(std::filesystem::exists("PKT/MELKATMP.JNL")) << "left to be finished";
  // The new P398.NET reports the inode of the taken one.
  WriteFile("PKT/P398.NET", "");
  struct stat takenSt {}, newSt {};
  ASSERT_EQ(::stat("PKT/TAKEN1.NET", &takenSt), 0);
  ASSERT_EQ(::stat("PKT/P398.NET", &newSt), 0);
  SameInodeFileSys same;
  same.from = newSt.st_ino;
  same.to = takenSt.st_ino;
  {
    const ScopedSeam seam(&same);
    ASSERT_TRUE(RecoverUnfinishedSend("PKT\\"));
  }
  EXPECT_EQ(BlocksIn(Packet()).size(), 3u) << "finished in the new file, not undone";
  EXPECT_EQ(SendList().size(), 256u);
  EXPECT_FALSE(std::filesystem::exists("PKT/MELKATMP.JNL"));
  ASSERT_EQ(TakeStoppedSendNotes().size(), 1u);
}

}  // namespace
}  // namespace melka::test
