/*
 * Checks that a file's hash is the library's 64-bit XXH3 value however the bytes are split on the
 * way in, and that a file entry carries it with a tag.
 */
#include "formats/filehash.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <string>

#include "tools/testsupport/content.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace melka {
namespace {

TEST(FileHash, PiecesHashAsTheWholeAndMatchTheLibrary) {
  const std::string bytes = Pattern(100000);
  FileHasher h;
  // Three pieces of 32000 bytes and a last one of 4000, where min stops the read at the end.
  for (size_t at = 0; at < bytes.size(); at += 32000) h.Add(bytes.data() + at, std::min<size_t>(32000, bytes.size() - at));
  EXPECT_EQ(h.Digest(), XXH3_64bits(bytes.data(), bytes.size()));

  const TempDir dir("melka-filehash");
  const std::string name = dir.Host("F.BIN");
  WriteFile(name, bytes);
  uint64_t whole = 0;
  ASSERT_TRUE(HashFile(name, whole));
  EXPECT_EQ(whole, h.Digest());
  EXPECT_FALSE(HashFile(dir.Host("MISSING.BIN"), whole));
}

TEST(FileHash, EntryCarriesHashAndTagAtTheirOffsets) {
  FileEntry e;
  e.Clear();
  EXPECT_FALSE(HasFileHash(e));
  SetFileHash(e, 0x0123456789ABCDEFull);
  EXPECT_TRUE(HasFileHash(e));
  EXPECT_EQ(FileHashOf(e), 0x0123456789ABCDEFull);
  // The hash fills bytes 40 to 47, lowest first, and the tag follows at 48.
  EXPECT_EQ(e.data()[40], 0xEF);  // little-endian
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data()) + 48, 4), "XXH3");
}

}  // namespace
}  // namespace melka
