// The receiver's log and the statuses of runs that fail on the way: every
// run that walks a packet appends its start, what it refused (in full, also
// where the screen row cuts it) and its end with the exit status to
// "MELKA.LOG" in the packet's directory; a failed read of the packet or a
// hold list that cannot be opened is a 75; a log that cannot be written
// changes nothing but a line on standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <vector>

#include "formats/netformat.h"
#include "receiver/tests/receiver_fixture.h"
#include "toolkit/runlog.h"
#include "tools/testsupport/testfs.h"
#include "tools/testsupport/waiting.h"

namespace melka {
namespace {

using namespace testpkt;

class RunLogTest : public ReceiverTest {
 protected:
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile("NET/MELKA.LOG"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The fixed clock's time, the program and this process.
  static std::string Stamp() { return "1994-01-03 10:30:00 MELKA[" + std::to_string(::getpid()) + "] "; }
};

TEST_F(RunLogTest, RunWithARefusedBlockAndACompletedFileLogsBothUncut) {
  const std::string content = Pattern(40000);
  const auto blocks = FileBlocks("LONGNAME.TXT", content, kToday + 0.25);
  Block intruder = blocks[1];
  intruder.from = 13;
  const std::string packet = Join(blocks, {1}) + Message(intruder) + Join(blocks, {2});
  ASSERT_EQ(RunOn(packet), kExitDamaged);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/LONGNAME.TXT"), content));

  const std::string refusal =
      "Refused Block # 2 Of File 'LONGNAME.TXT' From System @ 13: the file comes from system @ 12";
  ASSERT_GT(refusal.size(), 80u);
  EXPECT_EQ(console_.RowText(9), refusal.substr(0, 80)) << "the screen row is cut, the log is not";
  const auto lines = LogLines();
  ASSERT_GE(lines.size(), 3u) << ReadFile("NET/MELKA.LOG");
  for (const std::string& line : lines) EXPECT_EQ(line.rfind(Stamp(), 0), 0u) << line;
  EXPECT_EQ(lines.front(), Stamp() + "start, packet NET\\P1.PKT, " + std::to_string(packet.size()) + " bytes");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), Stamp() + refusal), 1) << ReadFile("NET/MELKA.LOG");
  EXPECT_EQ(lines.back(), Stamp() + "end, 3 messages, 0 of other programs passed over, exit status 65");
  // A later run appends.
  ASSERT_EQ(RunOn(PollRequest(3, 12)), kExitOk);
  const auto after = LogLines();
  ASSERT_EQ(after.size(), lines.size() + 3);
  EXPECT_EQ(after[after.size() - 2], Stamp() + "Poll Of System @ 12 Answered");
  EXPECT_EQ(after.back(), Stamp() + "end, 1 message, 0 of other programs passed over, exit status 0");
}

TEST_F(RunLogTest, PacketThatCannotBeReadIsRunAgainLater) {
  WriteFile("NET/P1.PKT", PollRequest(3, 12));
  PathFaultFileSys seam("NET/P1.PKT");
  seam.readErrno = EIO;
  int status = 0;
  {
    ScopedFileSys installed(&seam);
    status = MelkaMain("net\\p1.pkt");
  }
  EXPECT_EQ(status, kExitRetry);
  EXPECT_FALSE(AnyWaiting("NET")) << "nothing is answered from bytes that were not read";
  const std::string text = "Could Not Read The Packet NET\\P1.PKT: input/output error";
  EXPECT_EQ(console_.RowText(9), text);
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], Stamp() + text);
  EXPECT_EQ(lines[2], Stamp() + "end, 1 message, 0 of other programs passed over, exit status 75");
}

// Reads of one file succeed for its first `allowed` bytes and fail with EIO
// from there on, wherever the reader stands in its windows.
class CutReadFileSys : public FileSys {
 public:
  CutReadFileSys(std::string path, size_t allowed) : path_(std::move(path)), allowed_(allowed) {}
  int Open(const char* path, int flags, mode_t mode) override {
    const int fd = FileSys::Open(path, flags, mode);
    if (fd >= 0 && path_ == path) fd_ = fd;
    return fd;
  }
  ssize_t Read(int fd, void* buf, size_t n) override {
    if (fd != fd_) return FileSys::Read(fd, buf, n);
    if (read_ >= allowed_) {
      errno = EIO;
      return -1;
    }
    const ssize_t got = FileSys::Read(fd, buf, std::min(n, allowed_ - read_));
    if (got > 0) read_ += static_cast<size_t>(got);
    return got;
  }

 private:
  std::string path_;
  size_t allowed_;
  size_t read_ = 0;
  int fd_ = -1;
};

TEST_F(RunLogTest, PacketReadFailingInsideABlockIsReportedAsByTheWalk) {
  // The same failure wherever the packet stops being readable: one line on
  // row 9 and in the log, no notice, the packet run again.
  const auto blocks = FileBlocks("TWO.TXT", Pattern(40000), kToday + 0.5);
  const size_t headers = PacketHeader::kSize + NetFileHeader::kSize;
  const struct {
    const char* where;
    size_t allowed;
  } cases[] = {
      {"in the file entry of block 1", headers + 10},
      {"in the data of block 1", headers + FileEntry::kSize + FileNote::kSize + 100},
      {"in the data of block 2", Message(blocks[0]).size() + headers + 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    std::filesystem::remove("NET/MELKA.LOG");
    TakeWaiting("NET");
    WriteFile("NET/P1.PKT", Join(blocks, {1, 2}));
    CutReadFileSys seam("NET/P1.PKT", c.allowed);
    int status = 0;
    {
      ScopedFileSys installed(&seam);
      status = MelkaMain("net\\p1.pkt");
    }
    EXPECT_EQ(status, kExitRetry);
    const std::string text = "Could Not Read The Packet NET\\P1.PKT: input/output error";
    EXPECT_EQ(console_.RowText(9), text);
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], Stamp() + text);
    EXPECT_EQ(lines.back().find("exit status 75"), lines.back().size() - 14) << lines.back();
    EXPECT_FALSE(AnyWaiting("NET")) << "a packet not read is no other system's fault: no notice";
  }
}

TEST_F(RunLogTest, HoldListThatCannotBeOpenedIsRunAgainLater) {
  std::filesystem::create_directory("NET/MELKATMP.REC");
  ASSERT_EQ(RunOn(PollRequest(3, 12)), kExitRetry);
  EXPECT_FALSE(AnyWaiting("NET"));
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], Stamp() + "Could Not Open The Hold List NET\\MELKATMP.REC: is a directory");
  EXPECT_EQ(lines[2], Stamp() + "end, 0 messages, 0 of other programs passed over, exit status 75");
}

TEST_F(RunLogTest, PollThatCannotBeAnsweredOrLoggedIsRunAgainLater) {
  {
    PathFaultFileSys seam("NET/MELKAOUT.TMP");
    seam.writeErrno = ENOSPC;
    int status = 0;
    {
      ScopedFileSys installed(&seam);
      status = RunOn(PollRequest(3, 12));
    }
    EXPECT_EQ(status, kExitRetry);
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], Stamp() + "Could Not Answer The Poll Of System @ 12 In NET\\P398.NET: no space left on device");
  }
  std::filesystem::remove("NET/MELKA.LOG");
  std::filesystem::create_directories("NET/POLLDATA.MLK");  // the poll log cannot be written
  ASSERT_EQ(RunOn(PollReturn(3, 12, 6, 4711)), kExitRetry);
  const auto lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], Stamp() + "Could Not Log The Poll Return Of System @ 12 In NET\\POLLDATA.MLK: is a directory");
  EXPECT_EQ(Posted().size(), 1u) << "the notice still goes";
}

TEST_F(RunLogTest, LogThatCannotBeWrittenChangesNothingButALineOnStandardError) {
  std::filesystem::create_directories("NET/MELKA.LOG");
  testing::internal::CaptureStderr();
  const int status = RunOn(Join(FileBlocks("REPORT.TXT", "hello", kToday + 0.25), {1}));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, kExitOk);
  EXPECT_EQ(ReadFile("DLOADS/SYSOP/REPORT.TXT"), "hello");
  EXPECT_EQ(said, "MELKA: cannot write NET\\MELKA.LOG: is a directory; the run goes on without its log\n");
}

}  // namespace
}  // namespace melka
