// The records of a list file one at a time: the same records as the whole
// read gives, across the pieces it is read in, a shorter rest left out.
#include "store/recordfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "toolkit/fileio.h"
#include "tools/testsupport/tempdir.h"

namespace melka {
namespace {

TEST(RecordStreamTest, GivesTheRecordsTheWholeReadGives) {
  TempDir dir("melka-recordfile");
  struct Case {
    size_t recordSize;
    size_t bytes;
  } cases[] = {{24, 0}, {24, 23}, {24, 24 * 5000 + 7}, {256, 256 * 300}, {128, 32768 * 3 + 100}, {1, 70000}};
  for (const Case& c : cases) {
    const std::string name = dir.path() + "/LIST.DAT";
    std::string content(c.bytes, '\0');
    for (size_t i = 0; i < c.bytes; ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    std::ofstream(name, std::ios::binary | std::ios::trunc) << content;
    std::vector<uint8_t> whole;
    ASSERT_TRUE(ReadWholeRecords(name, c.recordSize, whole)) << c.bytes;
    std::vector<uint8_t> streamed;
    RecordStream records;
    ASSERT_TRUE(records.Open(name, c.recordSize)) << c.bytes;
    const uint8_t* r = nullptr;
    int32_t at = 0;
    while (records.Next(r, at)) {
      EXPECT_EQ(static_cast<size_t>(at), streamed.size()) << c.bytes;
      streamed.insert(streamed.end(), r, r + c.recordSize);
    }
    EXPECT_FALSE(records.Failed());
    EXPECT_EQ(streamed, whole) << c.recordSize << " " << c.bytes;
  }
  RecordStream missing;
  EXPECT_TRUE(missing.Open(dir.path() + "/NONE.DAT", 24));
  const uint8_t* r = nullptr;
  int32_t at = 0;
  EXPECT_FALSE(missing.Next(r, at));
  CLOSEFIL(-1);
}

}  // namespace
}  // namespace melka
