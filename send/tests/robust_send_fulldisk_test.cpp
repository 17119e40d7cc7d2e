// A send on a full disk: the send runs in a child process under a file size
// limit, so that the writes to "MELKATMP.SND" or "P398.NET" that pass the
// limit fail as on a full disk. Nothing of the send may stay behind: both
// files are left byte for byte as they were, and a send with room afterwards
// is whole.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "send/send.h"
#include "tools/testsupport/hostfilewriters.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/packetreader.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"
#include "tools/testsupport/waiting.h"

namespace melka {
namespace {



class SendFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    std::filesystem::create_directories(dir_ + "/PKT");
    std::filesystem::create_directories(dir_ + "/DOCS");
    network_ = {"WILDNET", dir_ + "/PKT/", 1};
  }

  std::string Packet() const { return WaitingBytes(dir_ + "/PKT"); }
  std::string SendList() const { return ReadFile(dir_ + "/PKT/MELKATMP.SND"); }

  // Sends DOCS/A.TXT to system 57 in a child under the limit; its outcome.
  int SendUnder(long long limit) {
    const std::string file = dir_ + "/DOCS/A.TXT";
    const Network net = network_;
    return WaitFor(StartFunction(
        [&] { return static_cast<int>(SendFile(net, {57, 40}, file, {})); }, limit));
  }

  TempDir tmp_{"melka-robust-send"};
  std::string dir_;
  Network network_;
};

TEST_F(SendFullDisk, FailedSendLeavesBothFilesAsTheyWereAndASendWithRoomIsWhole) {
  const std::string earlier = test::EarlierReceipt();
  const std::string list(256, 'r');
  // A message of a send to two systems: 24 + 4 (list) + 64 + data (+ 128).
  const long long block1 = 24 + 4 + 64 + 128 + 32000, block2 = 24 + 4 + 64 + 32000;
  const struct {
    const char* what;
    size_t size;
    long long limit;
  } cases[] = {
      {"no room for the send record", 70000, 256},
      {"send record cut short", 70000, 300},
      {"no room in the packet file", 70000, 512},
      {"first block cut short", 70000, 88 + 1000},
      {"last block has no room", 70000, 88 + block1 + block2},
      {"last block cut short", 70000, 88 + block1 + block2 + 100},
      {"empty file, its one message cut short", 0, 88 + 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ + "/DOCS/A.TXT", Pattern(c.size));
    WriteFile(dir_ + "/PKT/P398.NET", earlier);
    WriteFile(dir_ + "/PKT/MELKATMP.SND", list);
    EXPECT_EQ(SendUnder(c.limit), static_cast<int>(SendOutcome::kWriteFailed));
    EXPECT_EQ(Packet(), earlier);
    EXPECT_EQ(SendList(), list);
  }

  // With room the same send goes out whole behind what was there.
  WriteFile(dir_ + "/DOCS/A.TXT", Pattern(70000));
  EXPECT_EQ(SendUnder(kNoLimit), static_cast<int>(SendOutcome::kOk));
  ASSERT_EQ(ReadFile(dir_ + "/PKT/P398.NET"), earlier) << "an earlier version's file is never written to";
  const std::string p = NewWaitingBytes(dir_ + "/PKT");
  const testpkt::Walked w = testpkt::WalkPacket(p);
  ASSERT_EQ(w.problem, "");
  ASSERT_EQ(w.messages.size(), 3u);
  std::string data;
  for (size_t i = 0; i < 3; ++i) {
    const testpkt::WalkedMessage& m = w.messages[i];
    EXPECT_EQ(m.blockNumber, static_cast<int>(i + 1)) << i;
    EXPECT_EQ(m.destinations, (std::vector<int>{57, 40})) << i;
    data += m.afterHeader.substr(i == 0 ? 128 : 0);
  }
  EXPECT_TRUE(data == Pattern(70000));
  const std::string after = SendList();
  ASSERT_EQ(after.size(), 512u);
  EXPECT_EQ(after.substr(0, 256), list);
  EXPECT_EQ(testpkt::GetDouble(after, 256), w.messages[0].transferId);
}

}  // namespace
}  // namespace melka
