// The receiver's own parts: the packet reader reports a failed or short
// read (and still counts the bytes into its position, so the walk never goes
// back); the kept files stay few and are closed when released; the
// transfer cache forgets a transfer whole.
#include <gtest/gtest.h>

#include <cerrno>

#include "receiver/keptfiles.h"
#include "receiver/packetreader.h"
#include "receiver/transfercache.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

TEST(PacketReaderTest, FailedAndShortReadsAreReportedAndCounted) {
  TempDir dir("melka-reader");
  // Read through its window: the read that fails is the one past the first.
  const int32_t size = static_cast<int32_t>(PacketReader::kWindow) + 100000;
  dir.Write("P.PKT", std::string(static_cast<size_t>(size), 'p'));
  PacketReader r;
  ASSERT_TRUE(r.Open(dir.Host("P.PKT")));
  EXPECT_EQ(r.Length(), size);
  std::string buf(40000, ' ');
  EXPECT_TRUE(r.Read(buf.data(), 40000));
  EXPECT_EQ(r.Position(), 40000);
  EXPECT_EQ(buf, std::string(40000, 'p'));
  EXPECT_TRUE(r.Skip(static_cast<int32_t>(PacketReader::kWindow) - 40000));
  TestFileSys fs;
  fs.readErrno = EIO;
  {
    ScopedFileSys scope(&fs);
    EXPECT_FALSE(r.Read(buf.data(), 30000));
  }
  EXPECT_EQ(r.Position(), static_cast<int32_t>(PacketReader::kWindow) + 30000);
  EXPECT_EQ(r.Left(), 70000);
  CLOSEFIL(-1);
  PacketReader whole;
  ASSERT_TRUE(whole.Open(dir.Host("P.PKT")));
  EXPECT_TRUE(whole.Skip(size - 1));
  EXPECT_FALSE(whole.Read(buf.data(), 2)) << "past the end";
  EXPECT_EQ(whole.Left(), -1);
  EXPECT_TRUE(whole.Read(buf.data(), 0));
  CLOSEFIL(-1);
}

TEST(KeptFilesTest, AFewStayOpenAndReleasedOnesAreClosed) {
  TempDir dir("melka-kept");
  KeptFiles kept;
  int opens = 0;
  const auto open = [&](const std::string& name) {
    ++opens;
    int16_t mode = 2;
    int32_t length = 0;
    return OPENFILE(name, mode, length);
  };
  for (int i = 0; i < 6; ++i) EXPECT_NE(kept.Get(dir.Host("F" + std::to_string(i)), open), 0);
  EXPECT_EQ(kept.Count(), KeptFiles::kMostKept);
  EXPECT_EQ(OpenHandleCount(), static_cast<int>(KeptFiles::kMostKept));
  EXPECT_NE(kept.Get(dir.Host("F5"), open), 0);
  EXPECT_EQ(opens, 6) << "a kept file is not opened again";
  kept.Release(dir.Host("F5"));
  kept.Release(dir.Host("F0"));  // closed already for a newer one: nothing
  EXPECT_EQ(OpenHandleCount(), static_cast<int>(KeptFiles::kMostKept) - 1);
  EXPECT_EQ(kept.Get(dir.Host("NO/SUCH/DIR"), open), 0);
  EXPECT_EQ(kept.Count(), KeptFiles::kMostKept - 1) << "a failed open is not kept";
  CLOSEFIL(-1);
}

TEST(TransferCacheTest, ForgetClosesBothFilesAndDropsTheMarks) {
  TempDir dir("melka-transfers");
  const std::string holdDir = dir.Host("");
  TransferCache cache;
  Arrivals marks;
  marks.Start(7.0, 3, true, 12);
  cache.Remember(marks);
  ASSERT_NE(cache.Marks(7.0, 12), nullptr);
  EXPECT_EQ(cache.Marks(7.0, 13), nullptr) << "another sender's transfer of the same transferId";
  EXPECT_EQ(cache.Marks(8.0, 12), nullptr);
  const int16_t hold = cache.HoldFile(holdDir + "FILE.ZIP");
  const int16_t arrivals = cache.ArrivalsFile(holdDir, 7.0, 12);
  ASSERT_NE(hold, 0);
  ASSERT_NE(arrivals, 0);
  EXPECT_EQ(cache.HoldFile(holdDir + "FILE.ZIP"), hold) << "kept open";
  EXPECT_EQ(OpenHandleCount(), 2);
  cache.Forget(holdDir + "FILE.ZIP", ArrivalsFileName(holdDir, 7.0, 12));
  EXPECT_EQ(OpenHandleCount(), 0);
  EXPECT_EQ(cache.Marks(7.0, 12), nullptr);
  CLOSEFIL(-1);
}

}  // namespace
}  // namespace melka
