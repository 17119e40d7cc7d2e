// The power-cut file system: what a run under it records, and the states a
// cut after each record may leave, checked on small runs in a temporary
// directory.
#include "tools/testsupport/powercut.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>
#include <string>

#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A run under the power-cut file system in a fresh directory holding
// OLD.DAT ("old!"): the states of a cut after every record.
struct CutRun {
  TempDir dir{"melka-powercut"};
  CutModel model;
  // The entry at index c belongs to a cut after the first c records, and its first state is the
  // worst one, which Worst relies on.
  std::vector<std::vector<CutState>> cuts;  // per cut 0..n

  // Runs once per object, before At, Finals or Worst: cuts is only appended to, and those three
  // index into it. The return type has to stay void because the ASSERT macros return from the
  // function.
  void Go(const std::function<void(FileSys&, const std::string&)>& body, int samples = 12) {
    // The file and SUB are made directly, not through fs, and before Scan, so they belong to the
    // starting tree and no cut can lose them as unforced creates.
    dir.Write("OLD.DAT", "old!");
    ::mkdir((dir.path() + "/SUB").c_str(), 0755);
    std::string error;
    ASSERT_TRUE(model.Scan(dir.path(), error)) << error;
    PowerCutFileSys fs(dir.path());
    {
      ScopedFileSys scoped(&fs);
      body(fs, dir.path() + "/");
    }
    model.SetOps(fs.ops);
    // The fixed seed makes each test see the same states on every run. One generator serves all
    // the cuts in turn, so a different sample count also shifts the states drawn for later cuts.
    std::mt19937 rng(1);
    // The bound is inclusive: n records give n + 1 entries, from nothing done to everything done.
    for (int c = 0; c <= static_cast<int>(model.OpCount()); ++c) cuts.push_back(model.States(c, samples, rng));
  }
  // Every file's bytes in every state after the last record; a missing file as "-".
  std::set<std::string> Finals(const std::string& name) const { return At(cuts.size() - 1, name); }
  // Gives the distinct contents over the states of one cut. "-" keeps a lost name apart from "", a
  // name that survived without its data.
  std::set<std::string> At(size_t cut, const std::string& name) const {
    std::set<std::string> seen;
    for (const CutState& s : cuts[cut]) {
      const auto f = s.tree.files.find(name);
      seen.insert(f == s.tree.files.end() ? "-" : std::string(f->second.begin(), f->second.end()));
    }
    return seen;
  }
  std::string Worst(const std::string& name) const {
    const CutTree& t = cuts.back().front().tree;
    const auto f = t.files.find(name);
    return f == t.files.end() ? "-" : std::string(f->second.begin(), f->second.end());
  }
};

void PutFile(FileSys& fs, const std::string& path, const std::string& text, bool syncData) {
  const int fd = fs.Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fs.Write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // This forces the file's bytes and size but not its name, which needs SyncDir on the directory.
  if (syncData) ASSERT_EQ(fs.DataSync(fd), 0);
  fs.Close(fd);
}

void SyncDir(FileSys& fs, const std::string& path) {
  const int fd = fs.Open(path.c_str(), O_RDONLY | O_DIRECTORY, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fs.Sync(fd), 0);
  fs.Close(fd);
}

TEST(PowerCut, NewFileNeedsItsDataAndItsDirectoryForced) {
  // The four cases pair the two flushes. Forced data without a forced name still leaves no file
  // ("-"), a forced name without data leaves an empty one (""), and only both together keep "new
  // data".
  struct Case {
    bool syncData, syncDir;
    std::string worst;
  } cases[] = {{false, false, "-"}, {true, false, "-"}, {false, true, ""}, {true, true, "new data"}};
  for (const Case& c : cases) {
    CutRun run;
    run.Go([&](FileSys& fs, const std::string& d) {
      PutFile(fs, d + "NEW.DAT", "new data", c.syncData);
      if (c.syncDir) SyncDir(fs, d);
    });
    EXPECT_EQ(run.Worst("NEW.DAT"), c.worst) << c.syncData << c.syncDir;
    // Whatever is lost, the file holds its data whole or none of it.
    for (const std::string& seen : run.Finals("NEW.DAT")) EXPECT_TRUE(seen == "-" || seen == "" || seen == "new data");
  }
}

TEST(PowerCut, RenameBeforeTheDataIsForcedMayLeaveAnEmptyFile) {
  CutRun run;
  run.Go([](FileSys& fs, const std::string& d) {
    PutFile(fs, d + "SUB/HOLD.TMP", "whole file", false);
    // The rename crosses directories, and flushing the one it goes to is enough: SUB is never
    // flushed, yet F.BIN is there in the worst state.
    ASSERT_EQ(fs.Rename((d + "SUB/HOLD.TMP").c_str(), (d + "F.BIN").c_str()), 0);
    SyncDir(fs, d);  // the rename is forced, the data is not
  });
  EXPECT_EQ(run.Worst("F.BIN"), "");
  EXPECT_TRUE(run.Finals("F.BIN").count(""));
}

TEST(PowerCut, DataForcedBeforeTheRenameIsNeverLost) {
  CutRun run;
  run.Go([](FileSys& fs, const std::string& d) {
    PutFile(fs, d + "HOLD.TMP", "whole file", true);
    // Two directory changes stay unforced here, the create and this rename. Keeping none or only
    // the create leaves "old!" under the name; keeping both gives "whole file", complete because
    // its data was flushed first.
    ASSERT_EQ(fs.Rename((d + "HOLD.TMP").c_str(), (d + "OLD.DAT").c_str()), 0);
  });
  // Unflushed, the rename may or may not be there: the old file or the new one, whole.
  EXPECT_EQ(run.Finals("OLD.DAT"), (std::set<std::string>{"old!", "whole file"}));
  EXPECT_EQ(run.Worst("OLD.DAT"), "old!");
}

TEST(PowerCut, DirectoryChangesPersistInTheOrderMade) {
  CutRun run;
  run.Go([](FileSys& fs, const std::string& d) {
    PutFile(fs, d + "A.DAT", "a", true);
    PutFile(fs, d + "B.DAT", "b", true);
    ASSERT_EQ(fs.Remove((d + "OLD.DAT").c_str()), 0);
  }, 40);
  // With three changes (create A, create B, remove OLD) the allowed prefixes are: OLD alone; A and
  // OLD; A, B and OLD; A and B. So B implies A, and a missing OLD implies B.
  bool sawA = false;
  for (const CutState& s : run.cuts.back()) {
    const bool a = s.tree.files.count("A.DAT"), b = s.tree.files.count("B.DAT"), old = s.tree.files.count("OLD.DAT");
    EXPECT_TRUE(a || !b) << s.kept;
    EXPECT_TRUE(b || old) << s.kept;
    sawA = sawA || (a && !b);
  }
  // Without this the loop would also pass if only none or all of the changes were ever kept. It
  // needs a sample that stops after the first create, hence the 40 samples.
  EXPECT_TRUE(sawA);
}

TEST(PowerCut, UnforcedWritesAreKeptWholeOrAsAPrefixOfPages) {
  const std::string big(10000, 'x');
  CutRun run;
  run.Go([&](FileSys& fs, const std::string& d) {
    const int fd = fs.Open((d + "OLD.DAT").c_str(), O_WRONLY | O_APPEND, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fs.Write(fd, big.data(), big.size()), 10000);
    fs.Close(fd);
  }, 60);
  std::set<size_t> sizes;
  for (const std::string& seen : run.Finals("OLD.DAT")) sizes.insert(seen.size());
  // Pages count from the start of the file, not of the write: the append begins at byte 4, so one
  // page kept gives 4096 bytes (4092 of them new), two give 8192, and the whole write 10004. The
  // exact match needs all four outcomes to turn up among the samples.
  EXPECT_EQ(sizes, (std::set<size_t>{4, 4096, 8192, 10004}));
}

TEST(PowerCut, InPlaceWritesAndTruncationsAreLostUnlessForced) {
  for (const bool sync : {false, true}) {
    CutRun run;
    run.Go([&](FileSys& fs, const std::string& d) {
      const int fd = fs.Open((d + "OLD.DAT").c_str(), O_RDWR, 0);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(fs.Truncate(fd, 1), 0);
      // Truncating does not move the descriptor's position, so this lands at offset 0 and replaces
      // the "o" that was left.
      ASSERT_EQ(fs.Write(fd, "N", 1), 1);
      if (sync) ASSERT_EQ(fs.Sync(fd), 0);
      fs.Close(fd);
    });
    EXPECT_EQ(run.Worst("OLD.DAT"), sync ? "N" : "old!");
  }
}

TEST(PowerCut, KernelCopiesCountAsWritesAndSyncfsForcesEverything) {
  CutRun run;
  run.Go([](FileSys& fs, const std::string& d) {
    const int in = fs.Open((d + "OLD.DAT").c_str(), O_RDONLY, 0);
    const int out = fs.Open((d + "SUB/COPY.DAT").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    off_t inAt = 0, outAt = 0;
    ASSERT_EQ(fs.CopyRange(in, &inAt, out, &outAt, 4), 4);
    // One call forces both the copied bytes and the new name in SUB, with no flush of the
    // directory itself.
    ASSERT_EQ(fs.SyncFileSystem(out), 0);
    fs.Close(in);
    fs.Close(out);
  });
  EXPECT_EQ(run.Worst("SUB/COPY.DAT"), "old!");
  // Before the syncfs, the copy may be lost.
  EXPECT_TRUE(run.At(run.cuts.size() - 2, "SUB/COPY.DAT").count("-"));
}

TEST(PowerCut, RecordsReadBackFromTheLog) {
  TempDir dir{"melka-powercut"};
  const int log = ::open((dir.path() + "/cut.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(log, 0);
  ::mkdir((dir.path() + "/R").c_str(), 0755);
  // The root is R while the log lies beside it, so the log's own growth is outside what gets
  // recorded.
  PowerCutFileSys fs(dir.path() + "/R", log);
  {
    ScopedFileSys scoped(&fs);
    // The space in the name and the line breaks in the data check that the log does not rely on
    // either as a separator.
    PutFile(fs, dir.path() + "/R/A B.DAT", "line\nwith\nbreaks", true);
    ASSERT_EQ(fs.Rename((dir.path() + "/R/A B.DAT").c_str(), (dir.path() + "/R/C.DAT").c_str()), 0);
    PutFile(fs, dir.path() + "/OUTSIDE.DAT", "not recorded", false);
  }
  ::close(log);
  std::vector<CutOp> ops;
  ASSERT_TRUE(ReadCutLog(dir.path() + "/cut.log", ops));
  std::vector<std::string> seen;
  for (const CutOp& op : ops) seen.push_back(op.Describe());
  EXPECT_EQ(seen, (std::vector<std::string>{"create A B.DAT", "write A B.DAT 0+16", "flush A B.DAT",
                                            "rename A B.DAT to C.DAT"}));
  // Describe shows only offset and length (0+16), so the bytes are compared separately.
  EXPECT_EQ(ops[1].data, Bytes("line\nwith\nbreaks"));
}

}  // namespace
}  // namespace melka
