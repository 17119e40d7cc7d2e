// A file is delivered once, whatever comes again: a packet run twice, a
// block that came before, a receipt that could not go out, a file whose
// hash does not match; and a read or write that fails stops its block
// without counting it. Each case is set up by a fault at the file-system
// seam or by the state a stopped run leaves, and the same packet is run
// again as a mailer would.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "receiver/packetreader.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "store/arrivals.h"
#include "store/completed.h"
#include "formats/filehash.h"
#include "receiver/filenames.h"
#include "receiver/tests/receiver_fixture.h"
#include "toolkit/fsys.h"
#include "toolkit/runlog.h"
#include "tools/testsupport/waiting.h"

namespace melka {
namespace {

using namespace testpkt;

constexpr double kId = 34337.25;

// The first block's message with the file's XXH3 hash in its FileEntry.
std::string Tagged(std::string message, uint64_t hash) {
  constexpr size_t kEntry = 24 + 64;
  for (int i = 0; i < 8; ++i) message[kEntry + 40 + i] = static_cast<char>(hash >> (8 * i));
  std::memcpy(&message[kEntry + 48], "XXH3", 4);
  return message;
}

uint64_t HashOf(const std::string& content) {
  FileHasher h;
  h.Add(content.data(), content.size());
  return h.Digest();
}

// Fails chosen calls: reads of a file whose name ends in readTarget from
// byte readsFrom on, opens of names ending in openTarget, and syncs.
class Faults : public FileSys {
 public:
  std::string readTarget, openTarget;
  off_t readsFrom = 0;
  int openErrno = EIO;
  bool failSync = false;
  std::string syncTarget;            // fails the syncs of this file only
  std::string goneTarget;            // removed just before it is opened for its flush
  std::vector<std::string> synced;   // the paths synced, in order
  std::map<int, std::string> paths;  // of the open descriptors
  std::set<int> targetFds;

  int Open(const char* path, int flags, mode_t mode) override {
    const std::string p = path;
    if (!openTarget.empty() && EndsWith(p, openTarget)) {
      errno = openErrno;
      return -1;
    }
    if (!goneTarget.empty() && EndsWith(p, goneTarget) && (flags & O_NOFOLLOW) != 0 && (flags & O_CREAT) == 0 &&
        (flags & O_ACCMODE) == O_RDONLY)
      FileSys::Remove(path);
    const int fd = FileSys::Open(path, flags, mode);
    if (fd >= 0) {
      paths[fd] = p;
      if (!readTarget.empty() && EndsWith(p, readTarget)) {
        targetFds.insert(fd);
      } else {
        targetFds.erase(fd);
      }
    }
    return fd;
  }
  ssize_t Read(int fd, void* buf, size_t n) override {
    if (targetFds.count(fd) != 0 && FileSys::Seek(fd, 0, SEEK_CUR) >= readsFrom) {
      errno = EIO;
      return -1;
    }
    return FileSys::Read(fd, buf, n);
  }
  int Sync(int fd) override {
    synced.push_back(paths[fd]);
    if (failSync || (!syncTarget.empty() && EndsWith(paths[fd], syncTarget))) {
      errno = EIO;
      return -1;
    }
    return FileSys::Sync(fd);
  }
  int DataSync(int fd) override {
    synced.push_back(paths[fd]);
    if (failSync || (!syncTarget.empty() && EndsWith(paths[fd], syncTarget))) {
      errno = EIO;
      return -1;
    }
    return FileSys::DataSync(fd);
  }

 private:
  static bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
  }
};

class ExactlyOnceTest : public ReceiverTest {
 protected:
  int Run(const std::string& packet, FileSys* fs = nullptr) {
    ResetOutcome();
    if (fs != nullptr) InstallFileSys(fs);
    RunOn(packet);
    InstallFileSys(nullptr);
    return RunOutcome();
  }
  std::vector<testpkt::Posted> Receipts() {
    std::vector<testpkt::Posted> out;
    for (const auto& p : Posted()) {
      if (p.msgKind == 27 && Get16(p.body, 2) == 4) out.push_back(p);
    }
    return out;
  }
  int Letters() {
    int n = 0;
    for (const auto& p : Posted()) n += p.msgKind == 2;
    return n;
  }
  static size_t FilesUnder(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file();
    return n;
  }
  int HoldBlocksLeft() {
    const std::string rec = ReadFile("NET/MELKATMP.REC");
    return rec.size() >= 128 ? Get16(rec, 36) : -99;
  }
};

TEST_F(ExactlyOnceTest, PacketRunTwiceDeliversOneFileAndSendsTheReceiptOnceMore) {
  const std::string big = Pattern(70000), small = "small file";
  const auto a = FileBlocks("BIG.DAT", big, kId);
  const auto b = FileBlocks("SMALL.TXT", small, kId + 0.5);
  const std::string packet = Join(a, {1, 3, 2}) + Join(b, {1});
  ASSERT_EQ(Run(packet), kExitOk);
  ASSERT_EQ(Receipts().size(), 2u);
  TakeWaiting("NET");
  clock_.now.day = 4;  // a day later: the receipts keep the moment of completion
  ASSERT_EQ(Run(packet), kExitOk);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/BIG.DAT"), big));
  EXPECT_EQ(ReadFile("DLOADS/SYSOP/SMALL.TXT"), small);
  EXPECT_EQ(FilesUnder("DLOADS/SYSOP"), 2u) << "no second copy";
  EXPECT_TRUE(std::filesystem::is_empty("MELKHOLD"));
  EXPECT_EQ(ReadFile("NET/MELKATMP.REC"), "");
  const auto receipts = Receipts();
  ASSERT_EQ(receipts.size(), 2u) << "one per transfer, though BIG.DAT came in three blocks";
  EXPECT_EQ(GetDouble(receipts[0].body, 30), kId);
  EXPECT_EQ(GetDouble(receipts[1].body, 30), kId + 0.5);
  for (const auto& r : receipts) {
    EXPECT_EQ(GetDouble(r.body, 12), kNow) << "the original moment of completion";
    EXPECT_EQ(r.to, 12);
    EXPECT_EQ(r.from, 3);
  }
  EXPECT_EQ(Letters(), 0) << "nothing but the receipts";
}

TEST_F(ExactlyOnceTest, SameTransferIdFromAnotherSystemIsANewTransfer) {
  ASSERT_EQ(Run(Join(FileBlocks("A.TXT", "from 12", kId), {1})), kExitOk);
  auto other = FileBlocks("B.TXT", "from 13", kId);
  other[0].from = 13;
  ASSERT_EQ(Run(Message(other[0])), kExitOk);
  EXPECT_EQ(ReadFile("DLOADS/SYSOP/B.TXT"), "from 13");
}

TEST_F(ExactlyOnceTest, FileWhoseHashDoesNotMatchStaysInTheHoldDirectory) {
  const std::string content = Pattern(70000);
  struct Case {
    const char* what;
    std::string content;  // as sent
    bool damage;          // the data changed in transit
  } cases[] = {
      {"several blocks", Pattern(70000), true},
      {"one block", "one block of data", true},
      {"several blocks, whole", Pattern(70000), false},
      {"one block, whole", "one block of data", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TakeWaiting("NET");
    std::filesystem::remove("NET/MELKATMP.DON");
    std::filesystem::remove_all("DLOADS/SYSOP");
    std::filesystem::create_directories("DLOADS/SYSOP");
    auto blocks = FileBlocks("DATA.BIN", c.content, kId);
    if (c.damage) blocks.back().data[blocks.back().data.size() / 2] ^= 1;
    std::string packet = Tagged(Message(blocks[0]), HashOf(c.content));
    for (size_t i = 1; i < blocks.size(); ++i) packet += Message(blocks[i]);
    const int outcome = Run(packet);
    if (!c.damage) {
      EXPECT_EQ(outcome, kExitOk);
      EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/DATA.BIN"), c.content));
      EXPECT_EQ(Receipts().size(), 1u);
      continue;
    }
    EXPECT_EQ(outcome, kExitDamaged);
    EXPECT_TRUE(std::filesystem::is_empty("DLOADS/SYSOP"));
    EXPECT_EQ(ReadFile("MELKHOLD/DATA.BIN.BAD").size(), c.content.size());
    EXPECT_EQ(FilesUnder("MELKHOLD"), 1u);
    EXPECT_EQ(ReadFile("NET/MELKATMP.REC"), "");
    EXPECT_TRUE(Receipts().empty());
    const auto posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].msgKind, 15);
    const std::string text =
        "Damaged File 'DATA.BIN' From System @ 12: its hash does not match, kept as MELKHOLD\\DATA.BIN.BAD, no receipt sent";
    EXPECT_EQ(posted[0].body, AsNotice(text));
    EXPECT_NE(ReadFile("NET/MELKA.LOG").find(text), std::string::npos) << "the log keeps the whole text";
    std::filesystem::remove("MELKHOLD/DATA.BIN.BAD");
  }
}

// The hash of a file whose blocks were written in order from its start is
// fed as they are written: its hold file is never read (every read of it
// fails here). Out of order the check reads the file, and its failing read
// keeps the file. A block that claims to lie over the start under another
// number is refused by its header and never written, so the hash that was
// fed still holds.
TEST_F(ExactlyOnceTest, FileWrittenInOrderIsCheckedWithoutReadingItAgain) {
  const std::string content = Pattern(100000);
  struct Case {
    const char* what;
    std::vector<int> order;
    bool overlap;  // block 2 sent again at offset 0
    int outcome;
  } cases[] = {
      {"in order", {1, 2, 3, 4}, false, kExitOk},
      {"out of order", {1, 3, 2, 4}, false, kExitRetry},
      {"a block claiming the start", {1, 2, 3, 4}, true, kExitDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TakeWaiting("NET");
    std::filesystem::remove("NET/MELKATMP.DON");
    std::filesystem::remove("NET/MELKATMP.REC");
    std::filesystem::remove_all("MELKHOLD");
    std::filesystem::create_directories("MELKHOLD");
    std::filesystem::remove_all("DLOADS/SYSOP");
    std::filesystem::create_directories("DLOADS/SYSOP");
    const auto blocks = FileBlocks("DATA.BIN", content, kId);
    ASSERT_EQ(blocks.size(), 4u);
    std::string packet;
    for (int k : c.order) {
      std::string m = Message(blocks[static_cast<size_t>(k - 1)]);
      packet += k == 1 ? Tagged(m, HashOf(content)) : m;
      if (k == 2 && c.overlap) {
        testpkt::Block over = blocks[1];
        over.blockNumber = 4;  // counted as block 4, written at the start
        over.blockOffset = 0;
        over.data = content.substr(0, over.data.size());
        packet += Message(over);
      }
    }
    Faults f;
    f.readTarget = "MELKHOLD/DATA.BIN";
    EXPECT_EQ(Run(packet, &f), c.outcome);
    EXPECT_EQ(Exists("DLOADS/SYSOP/DATA.BIN"), c.outcome != kExitRetry);
    if (c.outcome != kExitRetry) {
      EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/DATA.BIN"), content));
    }
  }
}

TEST_F(ExactlyOnceTest, FailedReadOfThePacketIsNeverTakenAsData) {
  // Larger than the packet's read-ahead window, whose second read fails: the
  // blocks whole in the first window come, the one across its end does not.
  const std::string content = Pattern(3 << 20);
  const auto blocks = FileBlocks("BIG.DAT", content, kId);
  std::string packet;
  int whole = 0;
  for (size_t k = 0; k < blocks.size(); ++k) {
    packet += testpkt::Message(blocks[k]);
    if (packet.size() <= PacketReader::kWindow) ++whole;
  }
  Faults f;
  f.readTarget = "P1.PKT";
  f.readsFrom = PacketReader::kWindow;
  EXPECT_EQ(Run(packet, &f), kExitRetry);
  EXPECT_FALSE(Exists("DLOADS/SYSOP/BIG.DAT"));
  EXPECT_EQ(HoldBlocksLeft(), static_cast<int>(blocks.size()) - whole) << "the block whose read failed is not counted";
  ASSERT_EQ(Run(packet), kExitOk);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/BIG.DAT"), content));
}

TEST_F(ExactlyOnceTest, ArrivalsThatCannotBeOpenedStopTheBlock) {
  const std::string content = Pattern(70000);
  const auto blocks = FileBlocks("BIG.DAT", content, kId);
  ASSERT_EQ(Run(Join(blocks, {1, 2})), kExitOk);
  Faults f;
  f.openTarget = ".ARV";
  EXPECT_EQ(Run(Join(blocks, {2, 2}), &f), kExitRetry);
  EXPECT_EQ(HoldBlocksLeft(), 1) << "a repeated block is not counted for want of its arrivals";
  EXPECT_FALSE(Exists("DLOADS/SYSOP/BIG.DAT"));
  ASSERT_EQ(Run(Join(blocks, {3})), kExitOk);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/BIG.DAT"), content));
}

TEST_F(ExactlyOnceTest, CountFollowsTheArrivalMarks) {
  // A run stopped after a block's mark and before the hold record's count.
  const std::string content = Pattern(70000);
  const auto blocks = FileBlocks("BIG.DAT", content, kId);
  ASSERT_EQ(Run(Join(blocks, {1, 2})), kExitOk);
  std::string rec = ReadFile("NET/MELKATMP.REC");
  Put16(rec, 36, 2);
  WriteFile("NET/MELKATMP.REC", rec);
  ASSERT_EQ(Run(Join(blocks, {2, 3})), kExitOk);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/BIG.DAT"), content));
  EXPECT_EQ(ReadFile("NET/MELKATMP.REC"), "");
  EXPECT_TRUE(std::filesystem::is_empty("MELKHOLD"));
}

TEST_F(ExactlyOnceTest, CompletionStoppedAfterTheMoveIsFinishedByTheNextRun) {
  // Left by a run stopped after the move: the completion recorded, the file
  // in place, the hold record and arrivals still there, no receipt.
  const std::string content = Pattern(70000);
  const auto blocks = FileBlocks("BIG.DAT", content, kId);
  ASSERT_EQ(Run(Join(blocks, {1, 2})), kExitOk);
  const std::string rec = ReadFile("NET/MELKATMP.REC");
  ASSERT_EQ(Run(Join(blocks, {3})), kExitOk);
  WriteFile("NET/MELKATMP.REC", rec);
  std::string done = ReadFile("NET/MELKATMP.DON");
  ASSERT_EQ(done.size(), 128u);
  Put16(done, 10, 1);  // still completing
  WriteFile("NET/MELKATMP.DON", done);
  Arrivals a;
  a.Start(kId, 3, false, 12);  // named by the transfer's key: its id and system 12
  a.fromSystem = 12;
  for (int n = 1; n <= 3; ++n) a.Mark(n);
  ASSERT_TRUE(SaveArrivals("MELKHOLD\\", a));
  TakeWaiting("NET");

  ASSERT_EQ(Run(Join(blocks, {1, 2, 3})), kExitOk);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/BIG.DAT"), content));
  EXPECT_EQ(FilesUnder("DLOADS/SYSOP"), 1u) << "no second copy";
  EXPECT_EQ(ReadFile("NET/MELKATMP.REC"), "");
  EXPECT_TRUE(std::filesystem::is_empty("MELKHOLD"));
  EXPECT_EQ(Receipts().size(), 1u);
  EXPECT_EQ(Letters(), 1);
  EXPECT_EQ(Get16(ReadFile("NET/MELKATMP.DON"), 10), 2) << "done now";
}

TEST_F(ExactlyOnceTest, FirstBlockAgainTakesUpWhatAStoppedRunLeft) {
  const std::string a = Pattern(40000, 1), b = Pattern(50000, 2);
  const auto ta = FileBlocks("REPORT.TXT", a, kId);
  const auto tb = FileBlocks("REPORT.TXT", b, kId + 0.5);
  // A run stopped after A's arrivals were written, before its hold file was
  // made; B, begun meanwhile, took the file's name in the hold directory.
  Arrivals left;
  left.Start(kId, 2, false, 12);
  left.fromSystem = 12;
  ASSERT_TRUE(SaveArrivals("MELKHOLD\\", left));
  ASSERT_EQ(Run(Message(tb[0])), kExitOk);
  ASSERT_TRUE(Exists("MELKHOLD/REPORT.TXT"));
  ASSERT_EQ(Run(Join(ta, {1, 2}) + Message(tb[1])), kExitOk);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/REPORT.TXT"), a));
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/REPORT-1.TXT"), b));
  EXPECT_TRUE(std::filesystem::is_empty("MELKHOLD"));
  // A run stopped after the hold file was made and block 1 written: the
  // same hold file is taken up, and nothing stays behind.
  std::filesystem::remove("NET/MELKATMP.DON");
  left.Start(kId, 2, false, 12);
  ASSERT_TRUE(SaveArrivals("MELKHOLD\\", left));
  WriteFile("MELKHOLD/REPORT.TXT", a.substr(0, 32000));
  ASSERT_EQ(Run(Join(ta, {1, 2})), kExitOk);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/REPORT-2.TXT"), a));
  EXPECT_TRUE(std::filesystem::is_empty("MELKHOLD"));
}

TEST_F(ExactlyOnceTest, ReceiptThatCouldNotBeAppendedIsSentByTheNextRun) {
  std::filesystem::create_directory("NET/MELKAOUT.TMP");  // no batch can be made for the host
  const std::string packet = Join(FileBlocks("REPORT.TXT", "hello", kId), {1});
  EXPECT_EQ(Run(packet), kExitRetry);
  EXPECT_FALSE(AnyWaiting("NET"));
  std::filesystem::remove("NET/MELKAOUT.TMP");
  EXPECT_EQ(Run(packet), kExitOk);
  EXPECT_EQ(ReadFile("DLOADS/SYSOP/REPORT.TXT"), "hello");
  EXPECT_EQ(FilesUnder("DLOADS/SYSOP"), 1u);
  ASSERT_EQ(Receipts().size(), 1u);
  EXPECT_EQ(GetDouble(Receipts()[0].body, 30), kId);
  EXPECT_EQ(Letters(), 1);
}

TEST_F(ExactlyOnceTest, NoReceiptBeforeTheFileIsOnTheDisk) {
  const std::string packet = Join(FileBlocks("REPORT.TXT", "hello", kId), {1});
  Faults f;
  f.failSync = true;
  EXPECT_EQ(Run(packet, &f), kExitRetry);
  EXPECT_TRUE(Receipts().empty()) << "the flush failed";
  EXPECT_EQ(Letters(), 0);
  EXPECT_EQ(Run(packet), kExitOk);
  EXPECT_EQ(ReadFile("DLOADS/SYSOP/REPORT.TXT"), "hello");
  EXPECT_EQ(FilesUnder("DLOADS/SYSOP"), 1u);
  EXPECT_EQ(Receipts().size(), 1u);
  EXPECT_EQ(Letters(), 1);
}

// A file of this run that is gone when the batch is flushed (taken away
// meanwhile) cannot be known to be on the disk: it has no receipt, and the
// others of the batch have theirs.
TEST_F(ExactlyOnceTest, AFileGoneAtTheFlushHasNoReceipt) {
  const std::string packet = Join(FileBlocks("ONE.TXT", "one", kId), {1}) +
                             Join(FileBlocks("TWO.TXT", "two", kId + 0.5), {1});
  Faults f;
  f.goneTarget = "DLOADS/SYSOP/TWO.TXT";
  EXPECT_EQ(Run(packet, &f), kExitRetry);
  EXPECT_FALSE(Exists("DLOADS/SYSOP/TWO.TXT"));
  ASSERT_EQ(Receipts().size(), 1u);
  EXPECT_EQ(GetDouble(Receipts()[0].body, 30), kId);
  EXPECT_EQ(Letters(), 1);
  EXPECT_NE(ReadFile("NET/MELKA.LOG").find("Could Not Flush File 'TWO.TXT' To The Disk"), std::string::npos)
      << ReadFile("NET/MELKA.LOG");
}

// Each file is flushed on its own, its directory after it, both before its
// receipt: a file whose flush fails has no receipt, the others of the batch
// have theirs, and the next run sends the one that waited.
TEST_F(ExactlyOnceTest, AFileWhoseFlushFailsWaitsAloneForTheNextRun) {
  const std::string packet = Join(FileBlocks("ONE.TXT", "one", kId), {1}) +
                             Join(FileBlocks("TWO.TXT", "two", kId + 0.5), {1});
  Faults f;
  f.syncTarget = "DLOADS/SYSOP/TWO.TXT";
  EXPECT_EQ(Run(packet, &f), kExitRetry);
  ASSERT_EQ(Receipts().size(), 1u);
  EXPECT_EQ(GetDouble(Receipts()[0].body, 30), kId);
  EXPECT_EQ(Letters(), 1);
  const auto at = [&](const std::string& end) {
    for (size_t i = 0; i < f.synced.size(); ++i)
      if (f.synced[i].size() >= end.size() && f.synced[i].compare(f.synced[i].size() - end.size(), end.size(), end) == 0)
        return static_cast<int>(i);
    return -1;
  };
  EXPECT_GE(at("DLOADS/SYSOP/ONE.TXT"), 0);
  EXPECT_LT(at("DLOADS/SYSOP/ONE.TXT"), at("DLOADS/SYSOP/"));
  EXPECT_GE(at("NET/MELKATMP.DON"), 0) << "the completed list";
  EXPECT_EQ(ReadFile("NET/MELKA.LOG").find("Could Not Flush File 'ONE.TXT'"), std::string::npos);
  EXPECT_NE(ReadFile("NET/MELKA.LOG").find("Could Not Flush File 'TWO.TXT' To The Disk"), std::string::npos);

  EXPECT_EQ(Run(packet), kExitOk);
  const auto receipts = Receipts();
  ASSERT_EQ(receipts.size(), 3u) << "ONE.TXT's again, with the packet, and TWO.TXT's";
  EXPECT_EQ(Letters(), 2);
  EXPECT_EQ(ReadFile("DLOADS/SYSOP/TWO.TXT"), "two");
  EXPECT_EQ(FilesUnder("DLOADS/SYSOP"), 2u);

  // A directory that cannot be flushed holds back the receipts of its files.
  TakeWaiting("NET");
  Faults d;
  d.syncTarget = "DLOADS/SYSOP/";
  EXPECT_EQ(Run(Join(FileBlocks("THREE.TXT", "three", kId + 0.25), {1}), &d), kExitRetry);
  EXPECT_TRUE(Receipts().empty());
}

TEST_F(ExactlyOnceTest, LinksPlantedInTheHoldDirectoryAreNeverFollowed) {
  std::filesystem::create_directories("SYS/A/B");
  WriteFile("SYS/OUTSIDE.TXT", "not to be touched");
  const std::string content = Pattern(70000);
  const auto blocks = FileBlocks("BIG.DAT", content, kId);
  const std::string key = TransferKey(kId, 12);
  const struct {
    std::string name;
    int outcome;
  } cases[] = {
      {key + ".ARV", kExitRetry},  // the arrivals cannot be written: the transfer waits
      {"BIG.DAT", kExitOk},        // the name is taken: the hold file gets one of its own
  };
  for (const auto& [name, outcome] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all("MELKHOLD");
    std::filesystem::create_directory("MELKHOLD");
    std::filesystem::remove("NET/MELKATMP.REC");
    std::filesystem::create_symlink("../SYS/OUTSIDE.TXT", "MELKHOLD/" + name);
    std::filesystem::remove("NET/MELKATMP.DON");
    std::filesystem::remove("DLOADS/SYSOP/BIG.DAT");
    EXPECT_EQ(Run(Join(blocks, {1, 2, 3})), outcome);
    EXPECT_EQ(ReadFile("SYS/OUTSIDE.TXT"), "not to be touched");
    EXPECT_TRUE(std::filesystem::is_symlink("MELKHOLD/" + name));
    EXPECT_EQ(Exists("DLOADS/SYSOP/BIG.DAT"), outcome == kExitOk);
  }
}

TEST_F(ExactlyOnceTest, ManyFilesOfOneNameTakeTheNextFreeNumbers) {
  for (int n = 1; n <= 300; ++n) WriteFile("DLOADS/SYSOP/SAME-" + std::to_string(n) + ".TXT", "taken");
  WriteFile("DLOADS/SYSOP/SAME.TXT", "taken");
  std::string packet;
  for (int i = 0; i < 5; ++i) packet += Join(FileBlocks("SAME.TXT", "copy " + std::to_string(i), kId + i), {1});
  ASSERT_EQ(Run(packet), kExitOk);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadFile("DLOADS/SYSOP/SAME-" + std::to_string(301 + i) + ".TXT"), "copy " + std::to_string(i));
}

TEST_F(ExactlyOnceTest, FreeNamesLookAtEachNumberOnceInARun) {
  for (int n = 1; n <= 50; ++n) WriteFile("DLOADS/SYSOP/X-" + std::to_string(n) + ".DAT", "taken");
  WriteFile("DLOADS/SYSOP/X.DAT", "taken");
  FreeNames names;
  EXPECT_EQ(names.Find("DLOADS\\SYSOP\\", "X.DAT"), "X-51.DAT");
  std::filesystem::remove("DLOADS/SYSOP/X-1.DAT");  // a gap behind the search is not gone back to
  WriteFile("DLOADS/SYSOP/X-51.DAT", "taken now");
  EXPECT_EQ(names.Find("DLOADS\\SYSOP\\", "x.dat"), "x-52.dat");
  EXPECT_EQ(FreeNames().Find("DLOADS\\SYSOP\\", "X.DAT"), "X-1.DAT") << "a new search starts from 1";
}

}  // namespace
}  // namespace melka
