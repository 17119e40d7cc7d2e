// Replays the walk fuzzer's seeds and corpus once: every packet must pass
// the checks of one receiver run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "receiver/fuzz/walk_entry.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/wholefile.h"
#include "tools/testsupport/waiting.h"

namespace melka {
namespace {

namespace fs = std::filesystem;

// Gives the files in sorted order, because a directory iterator promises none and failures should
// come in the same order on each machine. A directory that can't be opened gives an empty list
// instead of an exception, so callers must check that something was found.
std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().filename() != ".gitkeep") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The tests share one temporary root, made by the first RunWalk of the process. Each run empties
// it and lays it afresh, so the tests may run in any order. They can't run in parallel threads,
// since RunWalk changes the current directory of the whole process.
class WalkSeeds : public ::testing::Test {
 protected:
  // Runs once after the last test, not after each, so the root is reused. RunWalk also registers
  // the same removal for process exit, where it finds nothing left and returns.
  static void TearDownTestSuite() { RemoveWalkRoot(); }

  // Counts the files replayed, whether they passed or not. A failed expectation doesn't end the
  // loop, so one bad input can't hide the next.
  static void RunAll(const fs::path& dir, size_t& count) {
    for (const fs::path& file : FilesIn(dir)) {
      const std::string bytes = ReadFile(file);
      EXPECT_EQ(RunWalk(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "") << file;
      ++count;
    }
  }
};

TEST_F(WalkSeeds, EverySeedPassesTheChecks) {
  size_t count = 0;
  RunAll(fs::path(MELKA_SOURCE_DIR) / "receiver/fuzz/seeds", count);
  // With no files the loop checks nothing and would pass, so the count guards against an empty or
  // missing directory.
  EXPECT_GE(count, 10u) << "the seed set is missing";
}

TEST_F(WalkSeeds, EveryCorpusInputPassesTheChecks) {
  size_t count = 0;
  const fs::path corpus = fs::path(MELKA_SOURCE_DIR) / "receiver/fuzz/corpus";
  RunAll(corpus, count);
  EXPECT_GT(count, 0u) << "no corpus files in " << corpus;
}

// The checks themselves: an empty packet passes, and each kind of fault of
// a receiver run is caught.
TEST_F(WalkSeeds, EmptyPacketPasses) { EXPECT_EQ(RunWalk(nullptr, 0), ""); }

// Each fault is done after the receiver has returned and before the checks, with A/B/C/SYS as the
// current directory. So "../EVIL" lands in A/B/C, and four steps up is the temporary root itself.
TEST_F(WalkSeeds, ChecksCatchAFaultyRun) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    // Only a part is compared, since the report may vary: a file removed and written again may get
    // its old inode number, and is then reported as changed, not as replaced.
    const char* found;  // part of the check's report
  };
  const Case cases[] = {
      {"file beside the system dir", [] { WriteFile("../EVIL", "x"); }, "outside the system's directories"},
      {"file at the top", [] { WriteFile("../../../../EVIL", "x"); }, "outside the system's directories"},
      {"directory made", [] { fs::create_directory("UP/NEW"); }, "directory made"},
      {"file in a new dir", [] { fs::create_directories("../X"); }, "directory made"},
      {"config changed", [] { WriteFile("MELKA.CFG", std::string(256, ' ')); }, "MELKA.CFG was changed"},
      {"config replaced", [] { fs::rename("MELKA.CFG", "CFG.TMP"); fs::copy_file("CFG.TMP", "MELKA.CFG"); },
       "MELKA.CFG was replaced"},
      {"upload replaced", [] { fs::remove("UP/REPORT.TXT"); WriteFile("UP/REPORT.TXT", "new"); },
       "UP/REPORT.TXT was"},
      {"upload gone", [] { fs::remove("SHARE/BETA.DAT"); }, "SHARE/BETA.DAT is gone"},
      {"packet changed", [] { WriteFile("PKT/IN.PKT", "x"); }, "PKT/IN.PKT"},
      {"packet file cut", [] { fs::resize_file("PKT/P398.NET", 10); }, "P398.NET lost"},
      {"half a message appended", [] { AppendFile("PKT/P398.NET", "half"); },
       "P398.NET ends inside"},
      {"hold list of half a record", [] { fs::resize_file("PKT/MELKATMP.REC", 64); }, "hold list of 64 bytes"},
      {"send list of half a record", [] { fs::resize_file("PKT/MELKATMP.SND", 128); }, "send list of 128 bytes"},
      {"file grown on disk", [] {
         // The check counts allocated blocks, so real bytes are written; a file merely stretched
         // with resize_file could stay sparse and pass. 17 MiB is just over the 16 MiB allowed,
         // and below the 64 MiB at which the process's writes fail.
         std::ofstream out("UP/BIG.DAT", std::ios::binary);
         const std::string mb(1 << 20, 'x');
         for (int i = 0; i < 17; ++i) out << mb;
       }, "bytes on disk: A/B/C/SYS/UP/BIG.DAT"},
      {"handle left open", [] { int32_t n; int16_t m = 0; OPENFILE("MELKA.CFG", m, n); }, "handles left open"},
  };
  for (const Case& c : cases) {
    const std::string problem = RunWalk(nullptr, 0, c.fault);
    EXPECT_NE(problem.find(c.found), std::string::npos) << c.what << ": " << problem;
  }
  // Shows that no fault leaks into a later run, neither a stray file nor the handle left open.
  EXPECT_EQ(RunWalk(nullptr, 0), "") << "a clean run after the faults";
}

// The good seeds reach the paths they were made for, so that the fuzzer
// starts from inputs that get deep into the walk.
size_t FileCount(const fs::path& dir) {
  size_t n = 0;
  // Subdirectories don't count: "." starts at 2, for MELKA.CFG and GAMMA.BIN. Unlike FilesIn, this
  // throws when the directory is missing.
  for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

TEST_F(WalkSeeds, GoodSeedsReachTheirPaths) {
  struct Case {
    const char* seed;
    const char* what;
    std::function<bool()> reached;  // called in the system directory after the run
  };
  // The counts build on what is laid before each run: three files in UP and one in SHARE, so 4 in
  // UP means one delivery and 3 means none. Likewise PKT starts with one waiting message of 88
  // bytes, so two answers make 3 * 88.
  const Case cases[] = {
      {"good-one-block", "UP/ONE.TXT of 500 bytes",
       [] { return fs::exists("UP/ONE.TXT") && fs::file_size("UP/ONE.TXT") == 500; }},
      {"good-three-blocks-1-3-2", "UP/THREE.DAT of 64001 bytes",
       [] { return fs::exists("UP/THREE.DAT") && fs::file_size("UP/THREE.DAT") == 64001; }},
      {"good-scrambled", "UP/SECRET.TXT", [] { return fs::exists("UP/SECRET.TXT"); }},
      {"good-alpha-completes", "a fourth file in UP", [] { return FileCount("UP") == 4; }},
      {"remembered-delta-again", "no second DELTA.TXT", [] { return FileCount("UP") == 3; }},
      {"remembered-epsilon-finished", "UP/EPSILON.DAT of 700 bytes, moved from HOLD",
       [] { return fs::exists("UP/EPSILON.DAT") && fs::file_size("UP/EPSILON.DAT") == 700 && FileCount("HOLD") == 5; }},
      {"hash-good-three-blocks", "UP/HASHED.BIN", [] { return fs::exists("UP/HASHED.BIN"); }},
      {"hash-bad-three-blocks", "HOLD/HASHED.BIN.BAD and nothing in UP",
       [] { return fs::exists("HOLD/HASHED.BIN.BAD") && !fs::exists("UP/HASHED.BIN"); }},
      {"hash-bad-one-block", "HOLD/HASHED.BIN.BAD and nothing in UP",
       [] { return fs::exists("HOLD/HASHED.BIN.BAD") && !fs::exists("UP/HASHED.BIN"); }},
      {"good-beta-completes", "a fourth file in UP, though it asked for SHARE",
       [] { return FileCount("UP") == 4 && FileCount("SHARE") == 1; }},
      {"good-gamma-completes", "a fourth file in UP, though it asked for the system dir",
       [] { return FileCount("UP") == 4 && FileCount(".") == 2; }},
      {"bad-header-offset-bit", "no THREE.DAT anywhere",
       [] { return !fs::exists("UP/THREE.DAT") && FileCount("UP") == 3; }},
      {"bad-header-thirty-bytes-in-two-blocks", "nothing in UP or HOLD grown",
       [] {
         // No file laid in these directories is over 32000 bytes, so a larger one than 70000 comes
         // from the run. This is the logical length, so a sparse file is caught too.
         for (const char* dir : {"UP", "HOLD"})
           for (const auto& e : fs::directory_iterator(dir))
             if (e.is_regular_file() && e.file_size() > 70000) return false;
         return FileCount("UP") == 3;
       }},
      {"good-alpha-block-twice", "ALPHA still held", [] { return fs::file_size("PKT/MELKATMP.REC") == 384; }},
      {"good-receipt-report", "send list kept whole", [] { return fs::file_size("PKT/MELKATMP.SND") == 512; }},
      {"good-receipt-notes", "NOTES.DOC's record marked removed", [] {
         const std::string list = ReadFile("PKT/MELKATMP.SND");
         // The list holds two records of 256 bytes. The second starts at 256 and its name follows
         // the 8-byte id, at 264; the marks are the last four bytes of each record, at 252 and
         // 508. The size is tested first because compare throws when its position is past the end.
         return list.size() == 512 && list.compare(264, 9, "NOTES.DOC") == 0 && list.compare(508, 4, "GONE") == 0 &&
                list.compare(252, 4, "GONE") != 0;
       }},
      {"good-two-poll-requests", "two answers", [] { return WaitingBytes("PKT").size() == 3 * 88; }},
      {"good-poll-return", "a second log line", [] {
         std::ifstream in("PKT/POLLDATA.MLK");
         std::string line;
         int n = 0;
         while (std::getline(in, line)) ++n;
         // One line is laid before the run, so 2 means exactly one was added.
         return n == 2;
       }},
  };
  for (const Case& c : cases) {
    const std::string bytes =
        ReadFile(fs::path(MELKA_SOURCE_DIR) / "receiver/fuzz/seeds" / (std::string(c.seed) + ".pkt"));
    // An empty packet passes the checks, so an empty seed must stop the test here.
    ASSERT_FALSE(bytes.empty()) << c.seed;
    bool reached = false;
    // The path is tested inside the run, while the relative names still resolve and before the
    // next run wipes the files.
    EXPECT_EQ(RunWalk(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), [&] { reached = c.reached(); }), "")
        << c.seed;
    // Kept apart from the checks above: a packet turned away early can pass them all without
    // reaching its path.
    EXPECT_TRUE(reached) << c.seed << ": " << c.what;
  }
}

}  // namespace
}  // namespace melka
