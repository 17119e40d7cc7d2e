// Sending files: scripted sends on the in-memory console, and the send step
// driven directly, with "P398.NET" and "MELKATMP.SND" checked field by field
// at their byte offsets.
#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>

#include "formats/filehash.h"
#include "sender/sendfile.h"
#include "sender/tests/melkam_harness.h"
#include "toolkit/keyboard.h"
#include "toolkit/strings.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/testfs.h"

namespace melka::test {
namespace {

using MelkamSend = SenderTest;

// The same network that the scripts choose with letter a, for the tests that call the send
// functions directly.
Network Wildnet() { return {"WILDNET", "PKT\\", 1}; }

const std::string kNotFound = "File Path/Name Not Found....";
const std::string kTooLong = "File Name Too Long To Send (12 Characters At Most)....";
const std::string kReadFailed = "File Could Not Be Read - Nothing Sent!!!";
const std::string kWriteFailed = "Could Not Write P398.NET Or MELKATMP.SND - Nothing Sent!!!";

// Writes a file dated 1 January 1994 12:00:00 local time (day 34335, time 0.5).
void MakeFile(const std::string& path, const std::string& bytes) {
  WriteFile(path, bytes);
  std::tm tm{};
  tm.tm_year = 94;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  tm.tm_hour = 12;
  // A negative value lets mktime find out whether daylight saving applies, so the file is dated
  // noon local time wherever the test runs.
  tm.tm_isdst = -1;
  const utimbuf times{std::mktime(&tm), std::mktime(&tm)};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// The offset is not checked, so callers must know that enough bytes follow it.
const uint8_t* At(const std::string& s, size_t offset) { return reinterpret_cast<const uint8_t*>(s.data()) + offset; }
int16_t I16(const std::string& s, size_t o) { return GetI16(At(s, o)); }
int32_t I32(const std::string& s, size_t o) { return GetI32(At(s, o)); }
double F64(const std::string& s, size_t o) { return GetF64(At(s, o)); }
// If fewer than n bytes remain, the shorter substr does not equal the zeros and the result is
// false.
bool Zero(const std::string& s, size_t o, size_t n) { return s.substr(o, n) == std::string(n, '\0'); }

// One message of a send as the packet holds it.
struct Message {
  size_t at = 0;      // offset of its PacketHeader
  size_t net = 0;     // offset of its NetFileHeader
  size_t data = 0;    // offset of its block data
  int32_t length = 0; // data bytes
};

// What every message of a send holds, checked field by field.
struct Expected {
  // The one destination's number, or 0 when there are several and they are named in the list
  // instead.
  int16_t toSystem;
  std::vector<int16_t> list;  // destination list, empty for one system
  int16_t destTotal;
  // Stored as -1 for a scrambled send and 0 for a plain one.
  int16_t scrambled;
  std::vector<int32_t> lengths;  // data bytes per block
};

// Walks the packet from message to message, using the expected data lengths to find each next
// header, and returns where the parts of each message lie. A message is 24 bytes of header, two
// bytes for each listed system, 64 bytes of network header, in block 1 another 128 bytes of file
// entry, then the data. For one system and 70000 bytes the data of block 1 starts at 216 and block
// 2 at 32216.
std::vector<Message> CheckMessages(const std::string& p, const Expected& e, const std::string& fileName,
                                   int32_t fileSize) {
  std::vector<Message> out;
  size_t at = 0;
  size_t hashAt = 0;
  int32_t offset = 0;
  FileHasher plain;
  const int16_t blocks = static_cast<int16_t>(e.lengths.size());
  for (int16_t b = 1; b <= blocks; ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    const int32_t length = e.lengths[b - 1];
    // The file entry counts as part of the first block, so a block with 32000 data bytes is
    // recorded as 32128, and later blocks as their data alone.
    const int32_t blockLength = length + (b == 1 ? 128 : 0);
    // The walk stops here when the packet is too short for another header, because the reads below
    // do not check bounds themselves.
    if (p.size() < at + 24) {
      ADD_FAILURE() << "packet ends early";
      return out;
    }
    EXPECT_EQ(I16(p, at + 0), e.toSystem);
    EXPECT_EQ(I16(p, at + 2), 0);
    EXPECT_EQ(I16(p, at + 4), 1);
    EXPECT_EQ(I16(p, at + 6), 0);
    EXPECT_EQ(I16(p, at + 8), 27);
    EXPECT_EQ(I16(p, at + 10), 398);
    // A single destination stands in the first field of the header, so the list count is 0 then
    // and starts at 2.
    EXPECT_EQ(I16(p, at + 12), e.list.size() >= 2 ? static_cast<int16_t>(e.list.size()) : 0);
    EXPECT_EQ(I32(p, at + 14), kStepClockWritten) << "the moment of the write";
    // The length covers the 64-byte network header and the block but not the destination list:
    // 32000 data bytes in block 1 give 32192, whether or not systems are listed.
    EXPECT_EQ(I32(p, at + 18), blockLength + 64);
    EXPECT_EQ(I16(p, at + 22), 0);
    size_t n = at + 24;
    for (int16_t system : e.list) {
      EXPECT_EQ(I16(p, n), system);
      n += 2;
    }
    EXPECT_EQ(I16(p, n + 0), 12);
    EXPECT_EQ(I16(p, n + 2), b == 1 ? 1 : 2);
    EXPECT_EQ(I16(p, n + 4), e.toSystem);
    EXPECT_EQ(I16(p, n + 6), 0);
    EXPECT_EQ(I16(p, n + 8), 1);
    EXPECT_EQ(I16(p, n + 10), 0);
    EXPECT_EQ(F64(p, n + 12), StartMoment());
    EXPECT_EQ(I16(p, n + 20), e.scrambled);
    EXPECT_EQ(I32(p, n + 22), blockLength);
    EXPECT_EQ(I16(p, n + 26), blocks);
    EXPECT_EQ(I16(p, n + 28), b);
    EXPECT_EQ(F64(p, n + 30), StartMoment());
    EXPECT_EQ(I16(p, n + 38), e.destTotal);
    // Where this block's data begins in the file, for example 0, 32000 and 64000 for three blocks.
    // The file entry in block 1 does not shift it.
    EXPECT_EQ(I32(p, n + 40), offset);
    EXPECT_TRUE(Zero(p, n + 44, 20));
    size_t data = n + 64;
    if (b == 1) {
      const size_t fe = data;
      EXPECT_EQ(F64(p, fe + 0), StartMoment());
      std::string name = p.substr(fe + 8, fileName.size());
      // Only the letters of the name are scrambled; the blanks that pad it to 12 characters stay
      // plain, as the next check requires.
      if (e.scrambled) UNSCRAMB(name);
      EXPECT_EQ(name, fileName);
      EXPECT_EQ(p.substr(fe + 8 + fileName.size(), 12 - fileName.size()), std::string(12 - fileName.size(), ' '));
      EXPECT_EQ(I16(p, fe + 20), 32);
      EXPECT_EQ(I32(p, fe + 22), fileSize);
      EXPECT_EQ(I32(p, fe + 26), 34335);
      // Noon is exactly half a day, a value that a float holds without rounding, so comparing for
      // equality works.
      EXPECT_EQ(GetF32(At(p, fe + 30)), 0.5f);
      EXPECT_EQ(I16(p, fe + 34), e.destTotal);
      EXPECT_EQ(I16(p, fe + 36), blocks);
      EXPECT_EQ(I16(p, fe + 38), 0);
      // The hash can only be compared once the data of all blocks has been added up, so its place
      // is kept for the end.
      hashAt = fe + 40;
      EXPECT_EQ(p.substr(fe + 48, 4), "XXH3");
      EXPECT_TRUE(Zero(p, fe + 52, 12));
      EXPECT_EQ(p.substr(fe + 64, 59), std::string(59, ' '));
      EXPECT_TRUE(Zero(p, fe + 123, 5));
      data += 128;
    }
    out.push_back({at, n, data, length});
    std::string block = p.substr(data, length);
    // Each block is unscrambled separately from its own first byte, so a receiver can decode one
    // without having the block before it.
    if (e.scrambled) UNSCRAMB(block);
    plain.Add(block.data(), block.size());
    offset += length;
    at = data + length;
  }
  // The walk must end exactly at the packet's end, which also catches a block too many or a block
  // longer than expected.
  EXPECT_EQ(at, p.size()) << "bytes after the last message";
  // Block 1 carries the hash of the plain file.
  EXPECT_EQ(GetU64(At(p, hashAt)), plain.Digest());
  return out;
}

// The SendRecord at `at` of the send list.
void CheckSendRecord(const std::string& s, size_t at, const std::string& fileName, const std::string& content,
                     const std::vector<int16_t>& systems, const std::string& sourceDir, int16_t blocks) {
  const int32_t size = static_cast<int32_t>(content.size());
  const int16_t count = static_cast<int16_t>(systems.size());
  // The checks below read at fixed offsets, so a list too short for a whole record ends the
  // function here.
  ASSERT_GE(s.size(), at + 256);
  EXPECT_EQ(F64(s, at + 0), StartMoment());
  // The name is compared as it stands for scrambled sends as well: the sender's own list keeps it
  // readable, unlike the packet.
  EXPECT_EQ(s.substr(at + 8, 12), fileName + std::string(12 - fileName.size(), ' '));
  EXPECT_EQ(I16(s, at + 20), 32);
  EXPECT_EQ(I32(s, at + 22), size);
  EXPECT_EQ(I32(s, at + 26), 34335);
  EXPECT_EQ(GetF32(At(s, at + 30)), 0.5f);
  EXPECT_EQ(I16(s, at + 34), count);
  EXPECT_EQ(I16(s, at + 36), blocks);
  EXPECT_EQ(I16(s, at + 38), 0);
  FileHasher hash;
  hash.Add(content.data(), content.size());
  EXPECT_EQ(GetU64(At(s, at + 40)), hash.Digest());
  EXPECT_EQ(s.substr(at + 48, 4), "XXH3");
  EXPECT_TRUE(Zero(s, at + 52, 12));
  EXPECT_EQ(s.substr(at + 64, 40), sourceDir + std::string(40 - sourceDir.size(), ' '));
  EXPECT_TRUE(Zero(s, at + 104, 4));
  EXPECT_EQ(s.substr(at + 108, 15), "WILDNET" + std::string(8, ' '));
  EXPECT_TRUE(Zero(s, at + 123, 5));
  EXPECT_EQ(s.substr(at + 128, 59), std::string(59, ' '));
  EXPECT_TRUE(Zero(s, at + 187, 5));
  // The SendTargets: the destinations in order, none confirmed yet.
  EXPECT_EQ(s.substr(at + 192, 4), "DEST");
  EXPECT_EQ(I16(s, at + 196), count);
  // There are ten places whatever the number of destinations, and the unused ones must be 0 rather
  // than remains of an earlier send.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(I16(s, at + 198 + 2 * i), i < count ? systems[i] : 0) << i;
  EXPECT_EQ(I16(s, at + 218), 0);
  // Which receipts proved the file, and which said it arrived damaged: none yet.
  EXPECT_EQ(s.substr(at + 220, 4), "PROV");
  EXPECT_EQ(I16(s, at + 224), 0);
  EXPECT_EQ(I16(s, at + 226), 0);
  EXPECT_EQ(s.substr(at + 228, 28), std::string(28, ' '));
}

// A file is cut into blocks of 32000 bytes, and its last block is always shorter than that: the
// count is size / 32000 + 1. So 31999 bytes make one block, 32000 make two with an empty second
// one, and an empty file still makes one block, which carries its file entry.
TEST_F(MelkamSend, BlocksOfOneSystemSend) {
  const struct {
    int32_t size;
    std::vector<int32_t> lengths;
  } cases[] = {{0, {0}}, {1, {1}}, {31999, {31999}}, {32000, {32000, 0}}, {64000, {32000, 32000, 0}},
               {70000, {32000, 32000, 6000}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::filesystem::remove("PKT/P398.NET");
    std::filesystem::remove("PKT/MELKATMP.SND");
    std::filesystem::remove("PKT/MELKATMP.TID");  // each case a system that never sent
    const std::string content = Pattern(c.size);
    MakeFile("DOCS/DATA.BIN", content);
    console.keys.clear();
    console.written.clear();
    // The times expected in packet and list are fixed moments, so the clock is set back to the
    // same start before each case.
    clock.t = {1994, 1, 3, 12, 0, 0, 0};
    EXPECT_EQ(Run(SendKeys("57\r", "DOCS\\DATA.BIN") + "Q"), 0);
    const std::string p = Packet();
    const auto messages = CheckMessages(p, {57, {}, 1, 0, c.lengths}, "DATA.BIN", c.size);
    std::string data;
    for (const Message& m : messages) data += p.substr(m.data, m.length);
    EXPECT_EQ(data, content);
    const std::string list = SendList();
    EXPECT_EQ(list.size(), 256u);
    CheckSendRecord(list, 0, "DATA.BIN", content, {57}, "DOCS\\", static_cast<int16_t>(c.lengths.size()));
    // With one system the file entry begins at 24 + 64 = 88 in the packet. Its first 64 bytes,
    // with name, sizes, dates and hash, must be the very bytes the send list holds.
    EXPECT_EQ(list.substr(0, 64), p.substr(88, 64));
    // The progress line is overwritten for each block and then by the final message, so it is
    // looked for in everything written, not on the screen.
    for (size_t b = 1; b <= c.lengths.size(); ++b) {
      EXPECT_TRUE(Saw(11, 1, "Sending File Block Packet:  " + std::to_string(b) + "....", 14)) << b;
    }
    EXPECT_TRUE(Saw(11, 1, "File 'DOCS\\DATA.BIN' Sent!!!", 10));
    EXPECT_EQ(OpenHandleCount(), 0);
  }
}

TEST_F(MelkamSend, ThreeSystemsCarryTheListAfterEveryHeader) {
  const std::string content = Pattern(40000);
  MakeFile("DOCS/A.TXT", content);
  EXPECT_EQ(Run(SendKeys("57\r40\r12\r", "DOCS\\A.TXT") + "Q"), 0);
  const std::string p = Packet();
  const auto messages = CheckMessages(p, {0, {57, 40, 12}, 3, 0, {32000, 8000}}, "A.TXT", 40000);
  ASSERT_EQ(messages.size(), 2u);
  // The send is in the run log with its destinations and its transfer.
  const std::string log = ReadFile("PKT/MELKA.LOG");
  EXPECT_NE(log.find("MELKAM[" + std::to_string(::getpid()) +
                     "] Sent 'A.TXT', 40000 bytes in 2 blocks, on WILDNET to System(s) @57 @40 @12, transfer "),
            std::string::npos)
      << log;
  // The list is repeated in the second message: 24 bytes of header and three systems of two bytes
  // each make 30.
  EXPECT_EQ(messages[1].net - messages[1].at, 30u);
  EXPECT_EQ(p.substr(messages[1].data, 8000), content.substr(32000));
  CheckSendRecord(SendList(), 0, "A.TXT", content, {57, 40, 12}, "DOCS\\", 2);
}

TEST_F(MelkamSend, ScrambledSendScramblesNameInFirstBlockOnlyAndEveryBlockOfData) {
  // One name has ten characters and the other seven, and the second block has 1001 bytes, so both
  // even and odd lengths go through the scrambling.
  for (const std::string name : {"SECRET.TXT", "ODD.TXT"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove("PKT/P398.NET");
    std::filesystem::remove("PKT/MELKATMP.SND");
    std::filesystem::remove("PKT/MELKATMP.TID");  // each case a system that never sent
    const std::string content = Pattern(33001);
    MakeFile("DOCS/" + name, content);
    console.keys.clear();
    clock.t = {1994, 1, 3, 12, 0, 0, 0};
    EXPECT_EQ(Run(SendKeys("57\r40\r", "DOCS\\" + name, "y") + "Q"), 0);
    const std::string p = Packet();
    const auto messages = CheckMessages(p, {0, {57, 40}, 2, -1, {32000, 1001}}, name, 33001);
    ASSERT_EQ(messages.size(), 2u);
    // The entry lies in the 128 bytes before the first data, with the name 8 bytes into it; it
    // must not be readable there.
    EXPECT_NE(p.substr(messages[0].data - 128 + 8, name.size()), name);
    std::string data;
    for (const Message& m : messages) {
      std::string block = p.substr(m.data, m.length);
      EXPECT_NE(block, content.substr(m.data == messages[0].data ? 0 : 32000, m.length));
      UNSCRAMB(block);
      data += block;
    }
    EXPECT_EQ(data, content);
    CheckSendRecord(SendList(), 0, name, content, {57, 40}, "DOCS\\", 2);
  }
}

// The first send answers n and the second x, so both count as no. Both go into the same packet,
// the second behind the first, and each takes 24 + 64 + 128 + 5 = 221 bytes.
TEST_F(MelkamSend, ScrambleAnswersOtherThanYLeaveThePlainFile) {
  MakeFile("DOCS/A.TXT", "hello");
  EXPECT_EQ(Run(SendKeys("57\r", "DOCS\\A.TXT", "n") + SendKeys("57\r", "DOCS\\A.TXT", "x") + "Q"), 0);
  const std::string p = Packet();
  ASSERT_EQ(p.size(), 2u * (24 + 64 + 128 + 5));
  for (size_t at : {size_t{0}, p.size() / 2}) {
    EXPECT_EQ(I16(p, at + 24 + 20), 0);
    EXPECT_EQ(p.substr(at + 24 + 64 + 8, 5), "A.TXT");
    EXPECT_EQ(p.substr(at + 24 + 64 + 128, 5), "hello");
  }
  EXPECT_EQ(SendList().size(), 512u);
}

TEST_F(MelkamSend, EscAtAnyPromptWritesNothing) {
  MakeFile("DOCS/A.TXT", "hello");
  // The scripts stop at the network letter, the system number, the search text, the list prompt,
  // the file name and the scramble question in turn. The Q that follows ends the program with 0,
  // so Esc must have led back to the menu each time.
  const std::string scripts[] = {
      "S\x1b", "Sa\r\x1b", "Sa\r?\r\x1b", "Sa\r57\r\r\x1b", "Sa\r57\r\rC\r\x1b", "Sa\r57\r\rC\rDOCS\\A.TXT\r\x1b",
  };
  for (const std::string& keys : scripts) {
    SCOPED_TRACE(keys);
    console.keys.clear();
    EXPECT_EQ(Run(keys + "Q"), 0);
    EXPECT_FALSE(Exists("PKT/P398.NET"));
    EXPECT_FALSE(Exists("PKT/MELKATMP.SND"));
    EXPECT_EQ(OpenHandleCount(), 0);
  }
}

TEST_F(MelkamSend, FileEntryAndScrambleScreens) {
  MakeFile("DOCS/A.TXT", "hello");
  EXPECT_EQ(Run("Sa\r57\r\rC\r"), -1);
  const std::string title = "* Send File(s) On WILDNET*";
  EXPECT_EQ(console.RowText(1), std::string((80 - title.size()) / 2, ' ') + title);
  EXPECT_EQ(console.Attr(1, 28), 31);
  EXPECT_EQ(console.RowText(3), "File Path & Name:");
  EXPECT_EQ(console.Attr(3, 1), 15);
  // The field for the path is 50 columns wide, 19 to 68, while the answer to the scramble question
  // takes a single column at 25.
  EXPECT_EQ(console.Attr(3, 19), 112);
  EXPECT_EQ(console.Attr(3, 68), 112);
  EXPECT_EQ(console.Attr(3, 69), 0);
  EXPECT_EQ(console.RowText(11), "");  // the list screen was cleared
  console.keys.clear();
  EXPECT_EQ(Run("Sa\r57\r\rC\rDOCS\\A.TXT\r"), -1);
  EXPECT_EQ(console.RowText(3), "File Path & Name: DOCS\\A.TXT");
  EXPECT_EQ(console.RowText(9), "Encrpyt This File? [N]:");
  EXPECT_EQ(console.Attr(9, 1), 15);
  EXPECT_EQ(console.Attr(9, 25), 112);
  EXPECT_EQ(console.Attr(9, 26), 0);
}

// A refused path does not have to be typed again. Here the message on row 2 is gone once the field
// is offered once more, unlike the refusal of a system, which stays in view during the next entry.
TEST_F(MelkamSend, MissingFileIsOfferedAgainWithTextAndCursorKept) {
  MakeFile("DOCS/A.TXT", "hello");
  // DOCS\A.TX is not there; after the message the field shows it again with
  // the cursor after it, so a typed T completes the name.
  EXPECT_EQ(Run("Sa\r57\r\rC\rDOCS\\A.TX\r"), -1);
  EXPECT_TRUE(Saw(2, 1, kNotFound, 14));
  EXPECT_EQ(console.bells, 1);
  EXPECT_EQ(console.RowText(3), "File Path & Name: DOCS\\A.TX");
  EXPECT_EQ(console.RowText(2), "");
  EXPECT_EQ(console.cursorRow, 3);
  // The field begins at column 19 and DOCS\A.TX has nine characters, so the cursor stands on
  // column 28, just behind them.
  EXPECT_EQ(console.cursorCol, 19 + 9);
  console.keys.clear();
  // After the T and its Enter completes the name, the next Enter takes the default answer to the
  // scramble question and Q leaves the menu.
  EXPECT_EQ(Run("Sa\r57\r\rC\rDOCS\\A.TX\rT\r\rQ"), 0);
  EXPECT_TRUE(Saw(11, 1, "File 'DOCS\\A.TXT' Sent!!!", 10));
  // A cursor moved back into the text stays there too.
  console.keys.clear();
  console.Type("Sa\r57\r\rC\rDOCS\\B.TXT");
  // Home and five steps to the right put the cursor on the B, just after DOCS\. Enter takes the
  // whole text wherever the cursor stands.
  console.Type({kKeyHome, kKeyRight, kKeyRight, kKeyRight, kKeyRight, kKeyRight, kKeyEnter});
  EXPECT_EQ(Run(""), -1);
  EXPECT_EQ(console.cursorCol, 19 + 5);
  // An A typed there makes DOCS\A.TXT, which is found.
  console.keys.clear();
  console.Type("Sa\r57\r\rC\rDOCS\\B.TXT");
  // The typed A replaces the B under the cursor instead of pushing it to the right; otherwise the
  // name would have become AB.TXT.
  console.Type({kKeyHome, kKeyRight, kKeyRight, kKeyRight, kKeyRight, kKeyRight, kKeyEnter, 'A', kKeyEnter});
  EXPECT_EQ(Run(""), -1);
  EXPECT_EQ(console.RowText(3), "File Path & Name: DOCS\\A.TXT");
  EXPECT_EQ(console.RowText(9), "Encrpyt This File? [N]:");
}

TEST_F(MelkamSend, EmptyEntryAndDirectoryAreNotFound) {
  // A directory is refused with or without its backslash, as are an empty entry and a file in a
  // directory that does not exist, all with the same message.
  for (const std::string entry : {"", "DOCS\\", "DOCS", "NOWHERE\\A.TXT"}) {
    SCOPED_TRACE(entry);
    console.keys.clear();
    console.written.clear();
    EXPECT_EQ(Run("Sa\r57\r\rC\r" + entry + "\r"), -1);
    EXPECT_TRUE(Saw(2, 1, kNotFound, 14));
    EXPECT_FALSE(Exists("PKT/P398.NET"));
  }
}

// The directory of the first send is kept while the program runs and put in front of a bare name.
// It is also what the second record and the final message show, so both name the place the file
// really came from.
TEST_F(MelkamSend, NameWithoutDirectoryUsesTheLastDirectory) {
  MakeFile("DOCS/A.TXT", "first");
  MakeFile("DOCS/B.TXT", "second");
  EXPECT_EQ(Run(SendKeys("57\r", "DOCS\\A.TXT") + SendKeys("40\r", "B.TXT") + "Q"), 0);
  EXPECT_TRUE(Saw(11, 1, "File 'DOCS\\B.TXT' Sent!!!", 10));
  const std::string list = SendList();
  ASSERT_EQ(list.size(), 512u);
  EXPECT_EQ(list.substr(256 + 8, 5), "B.TXT");
  EXPECT_EQ(list.substr(256 + 64, 5), "DOCS\\");
  const std::string p = Packet();
  // The second send is added at the end of the packet, so its six data bytes are the last ones.
  EXPECT_EQ(p.substr(p.size() - 6), "second");
}

// Takes the removal through to the packet, since the screen alone would not show whether system 12
// is still sent to. With four systems the list fills bytes 24 to 31, so the network header starts
// at 32 and its count of destinations at 32 + 38.
TEST_F(MelkamSend, RemovedItemIsNotSentTo) {
  MakeFile("DOCS/A.TXT", "x");
  EXPECT_EQ(Run("Sa\r57\r40\r12\r33\r99\r\rR\r3\rC\rDOCS\\A.TXT\r\rQ"), 0);
  const std::string p = Packet();
  EXPECT_EQ(I16(p, 12), 4);
  const int16_t expected[] = {57, 40, 33, 99};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(I16(p, 24 + 2 * i), expected[i]) << i;
  EXPECT_EQ(I16(p, 32 + 38), 4);
}

// The limit concerns the name without its directory. ABCDEFGH.TXT has exactly 12 characters and is
// sent, filling its field without any padding.
TEST_F(MelkamSend, NameLongerThanTwelveIsRefusedAndOfferedAgain) {
  MakeFile("DOCS/LONGFILENAME.TXT", "hello");
  MakeFile("DOCS/ABCDEFGH.TXT", "hello");
  EXPECT_EQ(Run("Sa\r57\r\rC\rDOCS\\LONGFILENAME.TXT\r"), -1);
  EXPECT_TRUE(Saw(2, 1, kTooLong, 14));
  EXPECT_EQ(console.bells, 1);
  EXPECT_EQ(console.RowText(3), "File Path & Name: DOCS\\LONGFILENAME.TXT");
  EXPECT_FALSE(Exists("PKT/P398.NET"));
  EXPECT_FALSE(Exists("PKT/MELKATMP.SND"));
  console.keys.clear();
  EXPECT_EQ(Run(SendKeys("57\r", "DOCS\\ABCDEFGH.TXT") + "Q"), 0);
  EXPECT_EQ(Packet().substr(88 + 8, 12), "ABCDEFGH.TXT");
}

// Fails every read of the files under DOCS (the file to send).
class FailingReads : public TestFileSys {
 public:
  // Lets the open go through and remembers its descriptor, so that the failure comes at the first
  // read and not at the open.
  int Open(const char* path, int flags, mode_t mode) override {
    const int fd = TestFileSys::Open(path, flags, mode);
    if (std::string(path).find("DOCS") != std::string::npos) docs = fd;
    return fd;
  }
  ssize_t Read(int fd, void* buf, size_t n) override {
    if (fd == docs) {
      // The reason has to be in errno along with the -1, since the text shown under the message is
      // made from it.
      errno = EIO;
      return -1;
    }
    return TestFileSys::Read(fd, buf, n);
  }
  // Starts at a value that is neither a descriptor nor the -1 of a failed open, so nothing matches
  // before a file under DOCS has been opened.
  int docs = -2;
};

TEST_F(MelkamSend, UnreadableFileIsNotReportedSentAndLeavesNoHalfSend) {
  MakeFile("DOCS/A.TXT", Pattern(70000));
  // Both files hold something beforehand, so the test can tell undoing this send from emptying or
  // deleting the files.
  WriteFile("PKT/P398.NET", "earlier");
  WriteFile("PKT/MELKATMP.SND", std::string(256, 'r'));
  FailingReads fs;
  ScopedFileSys scoped(&fs);
  EXPECT_EQ(Run(SendKeys("57\r", "DOCS\\A.TXT") + "Q"), 0);
  EXPECT_TRUE(Saw(11, 1, kReadFailed, 14));
  EXPECT_TRUE(Saw(12, 1, "(" + dir_ + "/DOCS/A.TXT: input/output error)", 14)) << "where and why";
  EXPECT_FALSE(Saw(11, 1, "File 'DOCS\\A.TXT' Sent!!!", 10));
  EXPECT_EQ(console.bells, 1);
  EXPECT_EQ(Packet(), "earlier");
  EXPECT_EQ(SendList(), std::string(256, 'r'));
}

TEST_F(MelkamSend, FailedWritesAreCutBackAndReported) {
  // Budgets of bytes the disk takes: none (the send list fails), the send
  // list only (the packet's final flush fails, or its first write), part of
  // the first data block, part of the last one.
  const struct {
    // The send list takes 256 bytes first. The headers of block 1 take 24 + 64 + 128 = 216, so 256
    // + 216 + 100 stops 100 bytes into its data. Blocks 1 and 2 together are 32216 + 32088 = 64304
    // bytes, and 88 more bytes of headers lead into block 3, again 100 bytes deep. At each of
    // these points both files must return to their earlier content.
    int32_t size;
    long long budget;
  } cases[] = {{100, 0}, {100, 256}, {70000, 256 + 216 + 100}, {0, 256}, {70000, 256 + 64304 + 88 + 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.budget));
    MakeFile("DOCS/A.TXT", Pattern(c.size));
    WriteFile("PKT/P398.NET", "earlier");
    WriteFile("PKT/MELKATMP.SND", std::string(256, 'r'));
    console.keys.clear();
    console.written.clear();
    console.bells = 0;
    // A new file system for each case, because the budget is used up by the bytes written.
    TestFileSys fs;
    fs.writeBudget = c.budget;
    {
      // The inner braces remove the limited file system before the results are checked and the
      // next case writes its files.
      ScopedFileSys scoped(&fs);
      EXPECT_EQ(Run(SendKeys("57\r", "DOCS\\A.TXT") + "Q"), 0);
    }
    EXPECT_TRUE(Saw(11, 1, kWriteFailed, 14));
    // Where and why: a full disk, in words (a write the system took in part
    // is one too).
    EXPECT_TRUE(Saw(12, 1, "(" + dir_ + "/PKT/: no space left on device)", 14) ||
                Saw(12, 1, "(" + dir_ + "/PKT/: disk full)", 14));
    EXPECT_EQ(console.bells, 1);
    EXPECT_EQ(Packet(), "earlier");
    EXPECT_EQ(SendList(), std::string(256, 'r'));
    EXPECT_EQ(OpenHandleCount(), 0);
  }
}

// The largest size itself is still accepted, and one byte more is refused. Resizing sets the
// length without writing data, so the test needs no such amount of disk space.
TEST_F(MelkamSend, FileBeyondTheBlockCountIsRefused) {
  MakeFile("DOCS/BIG.BIN", "");
  std::filesystem::resize_file("DOCS/BIG.BIN", kMaxSendSize);  // sparse
  FoundFile found;
  EXPECT_EQ(LookUpFile("DOCS\\BIG.BIN", found), SendOutcome::kOk);
  EXPECT_EQ(found.size, kMaxSendSize);
  std::filesystem::resize_file("DOCS/BIG.BIN", kMaxSendSize + 1LL);
  EXPECT_EQ(LookUpFile("DOCS\\BIG.BIN", found), SendOutcome::kTooLarge);
  EXPECT_EQ(Run("Sa\r57\r\rC\rDOCS\\BIG.BIN\r"), -1);
  EXPECT_TRUE(Saw(2, 1, "File Too Large To Send....", 14));
  EXPECT_EQ(console.RowText(3), "File Path & Name: DOCS\\BIG.BIN");
  EXPECT_FALSE(Exists("PKT/P398.NET"));
  // The size is set by hand to show that WriteSend checks the limit itself and does not rely on
  // LookUpFile having refused the file before.
  found.size = kMaxSendSize + 1;
  EXPECT_EQ(WriteSend(Wildnet(), {57}, "DOCS\\", found, {}), SendOutcome::kTooLarge);
  EXPECT_FALSE(Exists("PKT/MELKATMP.SND"));
}

// Does in one call what the dialogue does over several screens, and must leave the same packet and
// record. No keys are typed, so a wait for one would end the test with an exception.
TEST_F(MelkamSend, SendFileRunsWithoutAPerson) {
  const std::string content = Pattern(70000);
  MakeFile("DOCS/A.TXT", content);
  EXPECT_EQ(SendFile(Wildnet(), {57, 40, 12}, "DOCS\\A.TXT", {}), SendOutcome::kOk);
  const std::string p = Packet();
  const auto messages = CheckMessages(p, {0, {57, 40, 12}, 3, 0, {32000, 32000, 6000}}, "A.TXT", 70000);
  EXPECT_EQ(messages.size(), 3u);
  CheckSendRecord(SendList(), 0, "A.TXT", content, {57, 40, 12}, "DOCS\\", 3);
  EXPECT_EQ(OpenHandleCount(), 0);
}

TEST_F(MelkamSend, SendFileRefusals) {
  MakeFile("DOCS/A.TXT", "x");
  // Thirteen characters, one more than a name may have.
  MakeFile("DOCS/THIRTEENCHARS", "x");
  EXPECT_EQ(SendFile(Wildnet(), {57}, "DOCS\\NONE.TXT", {}), SendOutcome::kNotFound);
  EXPECT_EQ(SendFile(Wildnet(), {57}, "DOCS\\THIRTEENCHARS", {}), SendOutcome::kNameTooLong);
  EXPECT_EQ(SendFile(Wildnet(), {}, "DOCS\\A.TXT", {}), SendOutcome::kBadDestinations);
  // Ten destinations are the most a send can have, so eleven are refused in the same way as none
  // at all.
  EXPECT_EQ(SendFile(Wildnet(), std::vector<int16_t>(11, 57), "DOCS\\A.TXT", {}), SendOutcome::kBadDestinations);
  // The packet directory does not exist, so the file is found and the destinations are in order,
  // but there is nowhere to write.
  EXPECT_EQ(SendFile({"WILDNET", "NOPKT\\", 1}, {57}, "DOCS\\A.TXT", {}), SendOutcome::kWriteFailed);
  EXPECT_FALSE(Exists("PKT/P398.NET"));
  EXPECT_FALSE(Exists("PKT/MELKATMP.SND"));
}

TEST_F(MelkamSend, FileShorterThanItsEntryIsNotSent) {
  MakeFile("DOCS/A.TXT", Pattern(40000));
  FoundFile found;
  ASSERT_EQ(LookUpFile("DOCS\\A.TXT", found), SendOutcome::kOk);
  // The entry still says 40000 bytes. Block 1 can be read in full, but block 2 wants 8000 bytes
  // and finds only 3000, so the failure comes after part of the send has been made and all of it
  // has to be taken back.
  std::filesystem::resize_file("DOCS/A.TXT", 35000);
  EXPECT_EQ(WriteSend(Wildnet(), {57}, "DOCS\\", found, {}), SendOutcome::kReadFailed);
  EXPECT_EQ(Packet(), "");
  EXPECT_EQ(SendList(), "");
  std::filesystem::remove("DOCS/A.TXT");
  // With the file gone altogether the result is the same read failure, this time when it is
  // opened.
  EXPECT_EQ(WriteSend(Wildnet(), {57}, "DOCS\\", found, {}), SendOutcome::kReadFailed);
  EXPECT_FALSE(Exists("DOCS/A.TXT"));  // never created by the send
  EXPECT_EQ(OpenHandleCount(), 0);
}

}  // namespace
}  // namespace melka::test
