// The fields of the host's records: texts up to their NUL or less their
// blanks, written back as the host writes them (cut, NUL-ended, NUL-padded),
// and the packet directory of a directory text.
#include "formats/hostfiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace melka {
namespace {

TEST(HostFieldsTest, NetworkTextsReadAndWrittenAsTheHostDoes) {
  struct Case {
    std::string field;  // the field's bytes (kNetNameWidth of them)
    std::string text;
  } cases[] = {
      {std::string("TRAVONET\0\0\0\0\0\0\0\0", 16), "TRAVONET"},
      {std::string("TRAVONET\0       ", 16), "TRAVONET"},  // an older writer's blanks after the NUL
      {"TRAVONET        ", "TRAVONET"},                    // no NUL: less the trailing blanks
      {"                ", ""},
      {std::string(16, '\0'), ""},
      {std::string("A B\0JUNKJUNKJUNK", 16), "A B"},
      {"SIXTEEN-LETTERS!", "SIXTEEN-LETTERS!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ASSERT_EQ(c.field.size(), static_cast<size_t>(kNetNameWidth));
    EXPECT_EQ(NetworkText(reinterpret_cast<const uint8_t*>(c.field.data()), kNetNameWidth), c.text);
  }

  struct Put {
    std::string text;
    std::string read;  // what reading the written field gives
  } puts[] = {{"TRAVONET", "TRAVONET"}, {"", ""}, {std::string(15, 'N'), std::string(15, 'N')},
              {std::string(20, 'L'), std::string(15, 'L')}};
  for (const Put& p : puts) {
    SCOPED_TRACE(p.text);
    std::vector<uint8_t> record(kNetworkRecordSize, 0xEE);
    PutNetworkText(record.data() + kNetNameOffset, kNetNameWidth, p.text);
    EXPECT_EQ(record[0], 0xEE) << "nothing before the field";
    EXPECT_EQ(record[kNetNameOffset + kNetNameWidth], 0xEE) << "nothing after it";
    EXPECT_EQ(record[kNetNameOffset + kNetNameWidth - 1], 0) << "always NUL-ended";
    for (size_t i = p.read.size(); i < static_cast<size_t>(kNetNameWidth); ++i)
      EXPECT_EQ(record[kNetNameOffset + i], 0) << "NUL-padded at " << i;
    EXPECT_EQ(NetworkText(record.data() + kNetNameOffset, kNetNameWidth), p.read);
  }
}

TEST(HostFieldsTest, APacketDirectoryEndsWithTheSeparatorOfItsForm) {
  struct Case {
    const char* text;
    const char* dir;
  } cases[] = {
      {"", ""},
      {"/bbs/net/", "/bbs/net/"},
      {"/bbs/net", "/bbs/net/"},
      {"C:\\BBS\\NET", "C:\\BBS\\NET\\"},
      {"C:\\BBS\\NET\\", "C:\\BBS\\NET\\"},
      {"NET", "NET/"},
      {"C:\\BBS/NET", "C:\\BBS/NET/"},  // both separators: "/"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PacketDirOfText(c.text), c.dir);
  }
}

TEST(HostFieldsTest, ASystemNameEndsAtItsNul) {
  struct Case {
    std::string field;  // kSysNameWidth bytes
    std::string name;
  } cases[] = {
      {std::string("ABC BBS") + std::string(33, '\0'), "ABC BBS"},
      {std::string("ABC BBS") + std::string(33, ' '), "ABC BBS"},  // no NUL: less the blanks
      {std::string(40, 'X'), std::string(40, 'X')},
      {std::string(40, '\0'), ""},
      {std::string("AB\0CD", 5) + std::string(35, 'Z'), "AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> record(kSystemRecordSize, 'q');
    std::copy(c.field.begin(), c.field.end(), record.begin() + kSysNameOffset);
    EXPECT_EQ(SystemName(record.data()), c.name);
  }
}

}  // namespace
}  // namespace melka
