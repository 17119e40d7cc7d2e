// Replays the walk fuzzer's seeds and corpus once: every packet must pass
// the checks of one receiver run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "receiver/fuzz/walk_entry.h"

namespace melka {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().filename() != ".gitkeep") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WalkSeeds : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { RemoveWalkRoot(); }

  static void RunAll(const fs::path& dir, size_t& count) {
    for (const fs::path& file : FilesIn(dir)) {
      const std::string bytes = ReadAll(file);
      EXPECT_EQ(RunWalk(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "") << file;
      ++count;
    }
  }
};

TEST_F(WalkSeeds, EverySeedPassesTheChecks) {
  size_t count = 0;
  RunAll(fs::path(MELKA_SOURCE_DIR) / "receiver/fuzz/seeds", count);
  EXPECT_GE(count, 10u) << "the seed set is missing";
}

TEST_F(WalkSeeds, EveryCorpusInputPassesTheChecks) {
  size_t count = 0;
  RunAll(fs::path(MELKA_SOURCE_DIR) / "receiver/fuzz/corpus", count);
}

// The checks themselves: an empty packet passes, and the run leaves the
// laid fixture as the receiver found it apart from its own answers.
TEST_F(WalkSeeds, EmptyPacketPasses) { EXPECT_EQ(RunWalk(nullptr, 0), ""); }

}  // namespace
}  // namespace melka
