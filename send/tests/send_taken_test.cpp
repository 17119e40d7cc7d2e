// The host's pick-up takes every waiting file (reads it, then removes it),
// also while this system writes. Every batch is written privately and
// renamed into place whole, so a file taken at any moment holds whole
// messages only, and no message is lost with it: the seam takes every
// waiting file (renames it aside) before every write the programs make.
// A send journal of an earlier version, which appended to "P398.NET", is
// still undone or finished once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "formats/repair.h"
#include "send/send.h"
#include "store/outbox.h"
#include "store/sendjournal.h"
#include "send/tests/sendfixture.h"
#include "toolkit/fsys.h"
#include "tools/testsupport/packetreader.h"
#include "tools/testsupport/waiting.h"

namespace melka::test {
namespace {

// Before every write (write or writev) of the programs, takes every file
// that waits in "PKT" as the host would: it becomes "PKT/TAKEN<k>.TXT".
class TakingFileSys : public FileSys {
 public:
  int taken = 0;

  ssize_t Write(int fd, const void* buf, size_t n) override {
    TakeAll();
    return FileSys::Write(fd, buf, n);
  }
  ssize_t WriteV(int fd, const struct iovec* pieces, int count) override {
    TakeAll();
    return FileSys::WriteV(fd, pieces, count);
  }

 private:
  void TakeAll() {
    for (const std::string& path : WaitingPaths("PKT")) {
      ++taken;
      std::filesystem::rename(path, "PKT/TAKEN" + std::to_string(taken) + ".TXT");
    }
  }
};

class ScopedSeam {
 public:
  explicit ScopedSeam(FileSys* fs) { InstallFileSys(fs); }
  ~ScopedSeam() { InstallFileSys(nullptr); }
};

using TakenPacket = SendTest;

Network Wildnet() { return {"WILDNET", "PKT\\", 1}; }

// The blocks of a transfer found in a packet file, by number.
std::multiset<int> BlocksIn(const std::string& packet) {
  std::multiset<int> blocks;
  for (const testpkt::WalkedMessage& m : testpkt::WalkPacket(packet).messages)
    if (m.netCase == 1 || m.netCase == 2) blocks.insert(m.blockNumber);
  return blocks;
}

// What the host took, file by file.
std::vector<std::string> Taken() {
  std::vector<std::string> files;
  for (int k = 1; std::filesystem::exists("PKT/TAKEN" + std::to_string(k) + ".TXT"); ++k)
    files.push_back(ReadFile("PKT/TAKEN" + std::to_string(k) + ".TXT"));
  return files;
}

TEST_F(TakenPacket, ASendWhileTheHostTakesEveryFileLosesNoBlock) {
  // 120 blocks: three gathered writes of the blocks, then the hash of block 1.
  std::string content(120 * 32000 - 5, 'x');
  for (size_t i = 0; i < content.size(); i += 997) content[i] = static_cast<char>(i / 997);
  WriteFile("DOCS/BIG.DAT", content);
  WriteFile("PKT/P398.NET", "");  // an earlier version's file, taken as well
  TakingFileSys fs;
  SendOutcome outcome;
  PacketHeader h;
  bool posted = false;
  {
    const ScopedSeam seam(&fs);
    outcome = SendFile(Wildnet(), {57}, "DOCS\\BIG.DAT", {});
    posted = PostNotice(h, kMsgKindOneLineNotice, 57, 1, "A Notice", "PKT\\").ok();
  }
  ASSERT_EQ(outcome, SendOutcome::kOk);
  ASSERT_TRUE(posted);
  std::multiset<int> all = BlocksIn(Packet());
  int notices = 0;
  for (const std::string& file : Taken()) {
    const testpkt::Walked walked = testpkt::WalkPacket(file);
    EXPECT_EQ(walked.problem, "") << "a file the host took holds whole messages only";
    for (const testpkt::WalkedMessage& m : walked.messages) notices += m.msgKind == kMsgKindOneLineNotice;
    const std::multiset<int> blocks = BlocksIn(file);
    all.insert(blocks.begin(), blocks.end());
  }
  for (const testpkt::WalkedMessage& m : testpkt::WalkPacket(Packet()).messages)
    notices += m.msgKind == kMsgKindOneLineNotice;
  EXPECT_EQ(all.size(), 120u) << "every block once";
  for (int b = 1; b <= 120; ++b) EXPECT_EQ(all.count(b), 1u) << "block " << b;
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(SendList().size(), 256u);
  EXPECT_FALSE(Exists("PKT/MELKATMP.JNL"));
  EXPECT_FALSE(Exists("PKT/MELKAOUT.TMP"));
  EXPECT_FALSE(Exists("PKT/MELKAOUT.RDY"));
}

TEST_F(TakenPacket, EachBatchGetsAFreshNameAndAnOldPacketFileIsNeverWritten) {
  WriteFile("PKT/P398.NET", std::string(24, 'o'));
  WriteFile("PKT/p398-000007.net", "");  // one that waits, in another case
  PacketHeader h;
  ASSERT_TRUE(PostNotice(h, kMsgKindOneLineNotice, 57, 1, "First", "PKT\\"));
  ASSERT_TRUE(PostNotice(h, kMsgKindOneLineNotice, 57, 1, "Second", "PKT\\"));
  EXPECT_EQ(ReadFile("PKT/P398.NET"), std::string(24, 'o'));
  EXPECT_EQ(ReadFile("PKT/P398-000008.NET").substr(24), "First");
  EXPECT_EQ(ReadFile("PKT/P398-000009.NET").substr(24), "Second");
  // Taken meanwhile: the numbers still rise, and a name another program
  // made is passed over.
  std::filesystem::remove("PKT/P398-000009.NET");
  std::filesystem::remove("PKT/P398-000008.NET");
  WriteFile("PKT/P398-000010.NET", "another's");
  ASSERT_TRUE(PostNotice(h, kMsgKindOneLineNotice, 57, 1, "Third", "PKT\\"));
  EXPECT_EQ(ReadFile("PKT/P398-000010.NET"), "another's");
  EXPECT_EQ(ReadFile("PKT/P398-000011.NET").substr(24), "Third");
}

// A seam that fails chosen calls on the private batch.
class FailingBatchFileSys : public FileSys {
 public:
  bool failSync = false, failRename = false;
  int DataSync(int fd) override { return failSync ? (errno = EIO, -1) : FileSys::DataSync(fd); }
  int Sync(int fd) override { return failSync ? (errno = EIO, -1) : FileSys::Sync(fd); }
  int RenameNoReplace(const char* from, const char* to) override {
    if (failRename && std::string(from).ends_with("MELKAOUT.RDY")) {
      errno = EIO;
      return -1;
    }
    return FileSys::RenameNoReplace(from, to);
  }
};

TEST_F(TakenPacket, ABatchNotForcedIsNeverHandedOverAndASealedOneIsHandedOverAtTheNextStart) {
  WriteFile("DOCS/SMALL.DAT", std::string(70000, 's'));
  {
    FailingBatchFileSys fs;
    fs.failSync = true;
    const ScopedSeam seam(&fs);
    EXPECT_EQ(SendFile(Wildnet(), {57}, "DOCS\\SMALL.DAT", {}), SendOutcome::kWriteFailed);
  }
  EXPECT_EQ(Packet(), "");
  EXPECT_EQ(SendList(), "");
  EXPECT_FALSE(Exists("PKT/MELKAOUT.TMP"));
  EXPECT_FALSE(Exists("PKT/MELKATMP.JNL"));
  {
    FailingBatchFileSys fs;
    fs.failRename = true;
    const ScopedSeam seam(&fs);
    EXPECT_EQ(SendFile(Wildnet(), {57}, "DOCS\\SMALL.DAT", {}), SendOutcome::kLeftToFinish);
  }
  EXPECT_EQ(Packet(), "") << "not handed over yet";
  EXPECT_EQ(SendList().size(), 256u) << "but committed";
  EXPECT_TRUE(Exists("PKT/MELKAOUT.RDY"));
  ASSERT_TRUE(RecoverUnfinishedSend("PKT\\"));
  EXPECT_EQ(BlocksIn(Packet()).size(), 3u);
  EXPECT_FALSE(Exists("PKT/MELKAOUT.RDY"));
  EXPECT_EQ(SendList().size(), 256u);
}

// A send journal as an earlier version wrote it: the length of its
// "P398.NET" and that file's identity, and what finishes the send when
// given.
void WriteEarlierJournal(int32_t packetLength, int32_t listLength, double transferId, const FileId& packet,
                         int32_t sourcesLength = -1, const SendFinish* finish = nullptr) {
  SendJournal j;
  j.SetText(SendJournal::kTag, SendJournal::kTagWidth, kSendJournalTag);
  j.SetI32(SendJournal::kPacketLength, packetLength);
  j.SetI32(SendJournal::kListLength, listLength);
  j.SetF64(SendJournal::kTransferId, transferId);
  j.SetI32(SendJournal::kSourcesLength, sourcesLength);
  PutU64(j.data() + SendJournal::kPacketDevice, packet.device);
  PutU64(j.data() + SendJournal::kPacketInode, packet.inode);
  j.SetI32(SendJournal::kAnswersLength, -1);
  j.SetText(SendJournal::kMoreTag, SendJournal::kTagWidth, kSendJournalMoreTag);
  std::string bytes(reinterpret_cast<const char*>(j.data()), SendJournal::kSize);
  if (finish != nullptr) bytes.append(reinterpret_cast<const char*>(finish->data()), SendFinish::kSize);
  WriteFile("PKT/MELKATMP.JNL", bytes);
}

// A send of DOCS/SMALL.DAT made and then left as an earlier version leaves
// one whose first blocks the host took: its record and source kept only in
// a journal to be finished (the record changed by alter first), the lists
// as before the send, "P398.NET" holding packetBytes, of which the journal
// keeps packetLength. Gives the record.
std::string LeaveEarlierSendToFinish(int32_t packetLength, const std::string& packetBytes,
                                     const std::function<void(std::string&)>& alter = {}) {
  WriteFile("DOCS/SMALL.DAT", std::string(70000, 's'));
  EXPECT_EQ(SendFile(Wildnet(), {57}, "DOCS\\SMALL.DAT", {}), SendOutcome::kOk);
  std::string record = ReadFile("PKT/MELKATMP.SND");
  const std::string source = ReadFile("PKT/MELKATMP.SRC");
  EXPECT_EQ(record.size(), 256u);
  EXPECT_EQ(source.size(), SourceRecord::kSize);
  if (alter) alter(record);
  TakeWaiting("PKT");
  WriteFile("PKT/MELKATMP.SND", "");
  WriteFile("PKT/MELKATMP.SRC", "");
  WriteFile("PKT/P398.NET", packetBytes);
  FileId packet;
  EXPECT_TRUE(NamedFileId("PKT\\P398.NET", packet));
  SendFinish finish;
  finish.Fill(reinterpret_cast<const uint8_t*>(record.data()), reinterpret_cast<const uint8_t*>(source.data()), 1,
              /*mustFinish=*/true, 0);
  WriteEarlierJournal(packetLength, 0, GetF64(reinterpret_cast<const uint8_t*>(record.data())), packet, 0, &finish);
  return record;
}

// A send stopped half-way by an earlier version whose file the host has
// taken since: the new P398.NET holds nothing of it and is never cut back.
TEST_F(TakenPacket, AnEarlierUnfinishedSendWhoseFileWasTakenNeverCutsTheNewFile) {
  WriteFile("PKT/P398.NET", std::string(100, 'a'));
  FileId old;
  ASSERT_TRUE(NamedFileId("PKT\\P398.NET", old));
  WriteEarlierJournal(10, 0, 45000.5, old);
  std::filesystem::rename("PKT/P398.NET", "PKT/TAKEN.NET");
  WriteFile("PKT/P398.NET", std::string(50, 'b'));  // written after the host took the other
  ASSERT_TRUE(RecoverUnfinishedSend("PKT\\"));
  EXPECT_EQ(ReadFile("PKT/P398.NET"), std::string(50, 'b'));
  EXPECT_FALSE(Exists("PKT/MELKATMP.JNL"));
  // The same journal on the file still named so cuts it back, as before.
  FileId now;
  ASSERT_TRUE(NamedFileId("PKT\\P398.NET", now));
  WriteEarlierJournal(10, 0, 45000.5, now);
  ASSERT_TRUE(RecoverUnfinishedSend("PKT\\"));
  EXPECT_EQ(ReadFile("PKT/P398.NET"), std::string(10, 'b'));
}

// An earlier version's send whose first blocks the host took: finished once,
// all its blocks again in a batch of their own, then its record.
TEST_F(TakenPacket, AnEarlierSendToBeFinishedIsFinishedOnce) {
  const std::string record = LeaveEarlierSendToFinish(0, "");
  ASSERT_TRUE(RecoverUnfinishedSend("PKT\\"));
  EXPECT_EQ(BlocksIn(Packet()).size(), 3u) << "finished in a batch of its own";
  EXPECT_EQ(ReadFile("PKT/P398.NET"), "") << "the earlier file is never written to";
  EXPECT_EQ(SendList(), record);
  EXPECT_FALSE(Exists("PKT/MELKATMP.JNL"));
  ASSERT_EQ(TakeStoppedSendNotes().size(), 1u);
  ASSERT_TRUE(RecoverUnfinishedSend("PKT\\"));
  EXPECT_EQ(BlocksIn(Packet()).size(), 3u) << "once";
  EXPECT_TRUE(TakeStoppedSendNotes().empty());
}

// An earlier version's send to be finished whose "P398.NET" the host took
// meanwhile: the file named so now is a new one, of other messages and
// longer than the length the journal kept; it is never cut, and the send is
// finished in a batch of its own.
TEST_F(TakenPacket, AnEarlierSendFinishedAfterTheHostTookItsFileNeverCutsTheNewFile) {
  const std::string record = LeaveEarlierSendToFinish(10, std::string(10, 'a'));
  std::filesystem::rename("PKT/P398.NET", "PKT/TAKEN.NET");
  const std::string others(100, 'b');
  WriteFile("PKT/P398.NET", others);  // written after the host took the other
  ASSERT_TRUE(RecoverUnfinishedSend("PKT\\"));
  EXPECT_EQ(ReadFile("PKT/P398.NET"), others);
  EXPECT_EQ(SendList(), record);
  EXPECT_FALSE(Exists("PKT/MELKATMP.JNL"));
  ASSERT_EQ(TakeStoppedSendNotes().size(), 1u);
  std::filesystem::remove("PKT/P398.NET");
  EXPECT_EQ(BlocksIn(Packet()).size(), 3u) << "finished in a batch of its own";
}

// An earlier version's send without the file's hash, whose file has changed
// since (its size, its date or its time): its blocks cannot be those the
// host took, so it is not finished; the send list does not list it.
TEST_F(TakenPacket, AnEarlierSendWithoutAHashWhoseFileChangedIsNotFinished) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"a byte more", [] { WriteFile("DOCS/SMALL.DAT", std::string(70001, 's')); }},
      {"two days older", [] {
         const auto at = std::filesystem::last_write_time("DOCS/SMALL.DAT");
         std::filesystem::last_write_time("DOCS/SMALL.DAT", at - 48h);
       }},
      {"a minute older", [] {
         const auto at = std::filesystem::last_write_time("DOCS/SMALL.DAT");
         std::filesystem::last_write_time("DOCS/SMALL.DAT", at - 1min);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TakeWaiting("PKT");
    WriteFile("PKT/MELKATMP.SND", "");
    WriteFile("PKT/MELKATMP.SRC", "");
    // As a version that kept no hash wrote it.
    LeaveEarlierSendToFinish(0, "", [](std::string& record) {
      std::fill(record.begin() + FileEntry::kFileHash,
                record.begin() + FileEntry::kFileHashTag + FileEntry::kFileHashTagWidth, '\0');
    });
    c.change();
    ASSERT_TRUE(RecoverUnfinishedSend("PKT\\"));
    EXPECT_TRUE(BlocksIn(Packet()).empty()) << "no block sent again";
    EXPECT_EQ(SendList(), "");
    EXPECT_FALSE(Exists("PKT/MELKATMP.JNL"));
    const auto notes = TakeStoppedSendNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].text.find("has changed since"), std::string::npos) << notes[0].text;
    std::filesystem::remove("PKT/P398.NET");
  }
}

}  // namespace
}  // namespace melka::test
