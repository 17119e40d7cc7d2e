// Every block header checked, on the built receiver: blocks of a sender
// without the file hash, with one header field damaged on the way, are
// refused as damaged, never written into the file, and the file arrives
// right once the good block comes.
#include "tools/testsupport/packetwriter.h"
#include "tools/tests/commandsupport.h"
#include "tools/testsupport/waiting.h"

namespace melka::tools::test {
namespace {

using testpkt::Block;
using testpkt::FileBlocks;
using testpkt::Message;

class HeaderChecksTest : public CommandFixture {
 protected:
  static std::vector<Block> BlocksFrom2(const std::string& name, const std::string& content, double id) {
    std::vector<Block> blocks = FileBlocks(name, content, id);
    for (Block& b : blocks) {
      b.from = 2;
      b.to = 1;
    }
    return blocks;
  }
  RunResult Receive(const std::string& packet) {
    WriteFile(Sys(1, "NET/IN.PKT"), packet);
    return RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(1));
  }
  // The net-file messages (receipts) in system 1's outgoing packet; its
  // notices are not counted.
  int Receipts() {
    const std::string p = AnyWaiting(Sys(1, "NET")) ? WaitingBytes(Sys(1, "NET")) : "";
    int n = 0;
    for (size_t at = 0; at + 24 <= p.size();) {
      const int kind = testpkt::Get16(p, at + 8);
      const int list = testpkt::Get16(p, at + 12);
      n += kind == 27;
      at += 24 + static_cast<size_t>(list >= 2 ? 2 * list : 0) + static_cast<size_t>(testpkt::Get32(p, at + 18));
    }
    return n;
  }
  // The largest regular file under the system directory's hold and upload directories.
  uintmax_t Largest() {
    uintmax_t most = 0;
    for (const char* dir : {"MELKHOLD", "DLOADS/SYSOP"})
      for (const auto& e : fs::directory_iterator(Sys(1, dir)))
        if (e.is_regular_file()) most = std::max<uintmax_t>(most, e.file_size());
    return most;
  }
};

TEST_F(HeaderChecksTest, ABlockWithADamagedHeaderIsRefusedAndNeverWritten) {
  const std::string content = Pattern(70000, 6);
  struct Case {
    const char* what;
    int block;  // 0-based
    void (*damage)(Block&);
    const char* reason;
  } cases[] = {
      {"one bit of block 2's offset", 1, [](Block& b) { b.blockOffset ^= 8; },
       "block offset does not fit the block number"},
      {"one bit of block 3's offset", 2, [](Block& b) { b.blockOffset ^= 1 << 12; },
       "block offset does not fit the block number"},
      {"one bit of block 2's length", 1, [](Block& b) { b.data.resize(b.data.size() ^ 0x100); },
       "block length does not fit the file size"},
      {"one bit of block 3's length", 2, [](Block& b) { b.data.resize(b.data.size() ^ 1); },
       "block length does not fit the file size"},
      {"one bit of block 2's count", 1, [](Block& b) { b.blockCount ^= 4; }, "block count does not fit the file size"},
      {"block 2 numbered 3", 1, [](Block& b) { b.blockNumber = 3; }, "block offset does not fit the block number"},
  };
  double id = 46000.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    id += 1.0 / 86400;
    auto blocks = BlocksFrom2("DATA.BIN", content, id);
    Block bad = blocks[static_cast<size_t>(c.block)];
    c.damage(bad);
    bad.data.replace(0, std::min<size_t>(bad.data.size(), 5), std::string(std::min<size_t>(bad.data.size(), 5), 'X'));
    std::string packet;
    for (size_t k = 0; k < blocks.size(); ++k)
      packet += Message(k == static_cast<size_t>(c.block) ? bad : blocks[k]);
    const RunResult r = Receive(packet);
    EXPECT_EQ(r.status, 65) << r.out;
    EXPECT_NE(r.out.find(std::string(": ") + c.reason), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(Sys(1, "DLOADS/SYSOP/DATA.BIN"))) << "no file is Received OK";
    EXPECT_EQ(Receipts(), 0) << "no receipt";
    // The good block completes it as it was sent.
    ASSERT_EQ(Receive(Message(blocks[static_cast<size_t>(c.block)])).status, 0);
    EXPECT_EQ(ReadFile(Sys(1, "DLOADS/SYSOP/DATA.BIN")), content);
    EXPECT_EQ(Receipts(), 1);
    EXPECT_TRUE(fs::is_empty(Sys(1, "MELKHOLD")));
    fs::remove(Sys(1, "DLOADS/SYSOP/DATA.BIN"));
    TakeWaiting(Sys(1, "NET"));
  }
}

// A transfer of 30 bytes whose block 1 says two blocks, and a block 2 far
// out: refused at once, nothing grows.
TEST_F(HeaderChecksTest, ABlockCountThatDoesNotFitTheSizeStartsNothing) {
  auto blocks = BlocksFrom2("TINY.TXT", std::string(30, 't'), 46000.5);
  blocks[0].blockCount = 2;
  Block far = blocks[0];
  far.netCase = 2;
  far.blockNumber = 2;
  far.blockOffset = 0x7FFFFFFF - 32000;
  far.data = "tail";
  const RunResult r = Receive(Message(blocks[0]) + Message(far));
  EXPECT_EQ(r.status, 65) << r.out;
  EXPECT_NE(r.out.find("block count does not fit the file size"), std::string::npos) << r.out;
  EXPECT_LE(Largest(), 30u);
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.REC")), 0u);
  EXPECT_FALSE(fs::exists(Sys(1, "DLOADS/SYSOP/TINY.TXT")));
}

}  // namespace
}  // namespace melka::tools::test
