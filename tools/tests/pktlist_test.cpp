// The packet lister run as a sysop runs it, on packets and lists built byte
// by byte: one line per message with its fields, and damage named by the
// byte offset where the file goes wrong.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/netkinds.h"
#include "formats/repair.h"
#include "formats/requests.h"
#include "toolkit/bytes.h"
#include "tools/packet/packet.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace melka::tools::test {

using namespace testpkt;

namespace fs = std::filesystem;
namespace {

// A packet of every kind of message; the offsets of each message are kept.
struct SamplePacket {
  std::vector<uint8_t> bytes;
  // starts[i] is the offset of the message listed as #i+1, so starts[1] belongs to message #2.
  std::vector<size_t> starts;
  // The offset is taken before the append; taken afterwards it would be the message's end.
  // Messages must go in through here, or bytes and starts no longer agree.
  void Add(const std::vector<uint8_t>& m) {
    starts.push_back(bytes.size());
    Append(bytes, m);
  }
};

// Seven messages in a fixed order. The tests lean on that order and count, and on the size of the
// first message, so a change here means changing their expected lines and cut points.
SamplePacket BuildSample() {
  SamplePacket p;
  NetSpec first;
  first.blockCount = 2;
  first.destTotal = 2;
  first.fromSystem = 1;
  // A first block carries the file's entry and note, 128 bytes together, ahead of its data. That
  // is why the lister shows blockLength 32128 for 32000 bytes of data.
  first.after = BuildEntryAndNote("REPORT.TXT", 40000, 45000.5, 2, 2);
  Append(first.after, PatternBytes(32000));
  // NetMessage takes the receiver first, then the sender; the receiver is 0 when a list names the
  // systems. This message takes 24 bytes of header, 4 of list, 64 of net header and 32128 of
  // block, so the next one starts at 32220.
  p.Add(BuildMessage(NetMessage(0, 1, BuildNetBody(first), {2, 3})));
  // Copied from the first block so that both describe the same transfer. Only the case, number,
  // offset and payload change: a further block has data alone, with no entry or note before it.
  NetSpec further = first;
  further.netCase = 2;
  further.blockNumber = 2;
  // The offset counts file data only, not the 128 bytes of entry and note: 32000 sent before plus
  // 8000 here make the 40000 of REPORT.TXT.
  further.blockOffset = 32000;
  further.after = PatternBytes(8000);
  p.Add(BuildMessage(NetMessage(0, 1, BuildNetBody(further), {2, 3})));
  // The transferId is left as NetSpec sets it, and the listing test expects it as 45000.5, noon on
  // 2023-03-15.
  NetSpec receipt;
  receipt.netCase = 4;
  receipt.blockNumber = 0;
  receipt.blockCount = 0;
  receipt.destTotal = 0;
  p.Add(BuildMessage(NetMessage(1, 2, BuildNetBody(receipt))));
  NetSpec poll = receipt;
  poll.netCase = 10;
  p.Add(BuildMessage(NetMessage(3, 12, BuildNetBody(poll))));
  NetSpec pollReturn = receipt;
  pollReturn.netCase = 11;
  // In a poll return the lister reads this field as a version, hence "version 6" in the expected
  // line rather than a transfer and its date.
  pollReturn.transferId = 6;
  p.Add(BuildMessage(NetMessage(12, 3, BuildNetBody(pollReturn))));
  const std::string one = "File 'REPORT.TXT' Received OK";
  p.Add(BuildMessage(Notice(15, 1, 2, one)));
  // The zero byte is added as a char, because inside the literal it would end the text there. It
  // and the line break check that the lister escapes control bytes and keeps the letter on one
  // line.
  const std::string letter = std::string("TRAVO 'MELKA' Systems") + '\0' + "MELKA System @ 1\r\nDone";
  p.Add(BuildMessage(Notice(2, 2, 1, letter)));
  return p;
}

// Splits at newlines without an empty entry for the last one: "a\nb\n" gives 2 lines, and empty
// text gives none. Empty lines in the middle are kept, so the counts the tests assert are exact.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline is still kept; start then passes the end of the text and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(PktlistTest, ListsOneLinePerMessageWithItsFields) {
  TempDir dir;
  const SamplePacket p = BuildSample();
  WriteFile(dir / "P398.NET", p.bytes);
  const RunResult r = RunProgram({Bin("pktlist"), dir / "P398.NET"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = Lines(r.out);
  // Seven messages and the closing total. This has to stop the test on failure, since the loop
  // below indexes lines by the rows of expected.
  ASSERT_EQ(lines.size(), 8u) << r.out;
  // One row per output line, each holding pieces that must occur somewhere in that line. The order
  // of the pieces within a line is not checked.
  const std::vector<std::vector<std::string>> expected = {
      {"#1 @0 from 1 to 0 list 2,3", "first block (case 1): block 1 of 2, offset 0, data 32000 bytes",
       "blockLength 32128", "file \"REPORT.TXT\" size 40000 dated 2023-03-15 14:30:20"},
      {"#2 @" + std::to_string(p.starts[1]) + " from 1 to 0 list 2,3",
       "further block (case 2): block 2 of 2, offset 32000, data 8000 bytes"},
      {"from 2 to 1", "receipt (case 4): transfer 45000.5 (2023-03-15 12:00:00), blocksLeft 0"},
      {"from 12 to 3", "poll request (case 10)"},
      {"from 3 to 12", "poll return (case 11): version 6, reg# 0"},
      {"from 2 to 1", "one-line notice (kind 15): \"File 'REPORT.TXT' Received OK\""},
      {"from 1 to 2", "letter notice (kind 2): \"TRAVO 'MELKA' Systems\\x00MELKA System @ 1\\r\\nDone\""},
      {"7 messages, " + std::to_string(p.bytes.size()) + " bytes"},
  };
  for (size_t i = 0; i < expected.size(); ++i)
    for (const std::string& part : expected[i])
      EXPECT_NE(lines[i].find(part), std::string::npos) << "line " << i + 1 << ": " << lines[i] << "\nwanted: " << part;
}

TEST(PktlistTest, CutPacketIsListedUpToTheDamageWithItsOffset) {
  const SamplePacket p = BuildSample();
  struct Case {
    const char* what;
    size_t cut;          // bytes kept
    // The message that is cut counts too: 10 bytes of a first header still give 1.
    size_t listed;       // messages listed
    // A cut within a header is reported at the start of that message, a cut within the list or
    // body at the end of the bytes kept. So 10 bytes kept name offset 0, while 26 name 26.
    size_t damageAt;     // offset named
    const char* reason;
  };
  const size_t second = p.starts[1];
  // The numbers follow from the first message: 26 bytes are the 24 of the header and one 2-byte
  // system, and 20000 less the 28 of header and list leaves 19972 of the body.
  const Case cases[] = {
      {"inside the first header", 10, 1, 0, "inside a message header (10 of 24 bytes)"},
      {"inside the destination list", 26, 1, 26, "inside the destination list (1 of 2 systems)"},
      {"in the middle of the first block", 20000, 1, 20000, "inside the body (19972 of 32192 bytes)"},
      {"just after the first message", second + 5, 2, second, "inside a message header"},
      {"one byte short of the end", p.bytes.size() - 1, 7, p.bytes.size() - 1, "inside the body"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    WriteFile(dir / "CUT.PKT", std::vector<uint8_t>(p.bytes.begin(), p.bytes.begin() + static_cast<long>(c.cut)));
    const RunResult r = RunProgram({Bin("pktlist"), dir / "CUT.PKT"}, dir.path());
    // Status 2 stands for damage found in a file that could be read; usage errors and unreadable
    // files give 1.
    EXPECT_EQ(r.status, 2) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(std::to_string(c.listed) + " messages, " + std::to_string(c.cut) + " bytes"),
              std::string::npos)
        << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("damaged at byte " + std::to_string(c.damageAt) + ": packet ends " + c.reason),
              std::string::npos)
        << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("CUT SHORT"), std::string::npos) << c.what << "\n" << r.out;
  }
}

TEST(PktlistTest, ImpossibleLengthsStopTheListing) {
  std::vector<uint8_t> m = BuildMessage(NetMessage(2, 1, std::vector<uint8_t>(64, 0)));
  // bodyLength is the 32-bit field at byte 18 of the message header. The message starts at 0, so
  // the damage is named at 18, the field itself and not the start of the message.
  PutI32(&m[18], -5);
  TempDir dir;
  WriteFile(dir / "BAD.PKT", m);
  const RunResult r = RunProgram({Bin("pktlist"), dir / "BAD.PKT"}, dir.path());
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("damaged at byte 18: impossible bodyLength -5"), std::string::npos) << r.out;
}

// A one-entry destination list is framed as the receiver frames it: the
// list, then the message after it.
TEST(PktlistTest, ListsAOneEntryListAsTheReceiverFramesIt) {
  // A poll request is 88 bytes: 24 of header and 64 of body. It is turned into a listed message by
  // setting the receiver at byte 0 to 0 and the list count at byte 12 to 1, then inserting the
  // list after the header.
  std::string listed = PollRequest(3, 12);
  Put16(listed, 0, 0);
  Put16(listed, 12, 1);
  // The length is given because the second byte is zero and would otherwise end the string. The
  // two bytes are system 3, low byte first.
  listed.insert(24, std::string("\x03\x00", 2));
  const std::string packet = listed + PollRequest(3, 12);
  TempDir dir;
  WriteFile(dir / "IN.PKT", std::vector<uint8_t>(packet.begin(), packet.end()));
  const RunResult r = RunProgram({Bin("pktlist"), dir / "IN.PKT"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0].rfind("#1 @0 from 12 to 0 list 3 written ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("UTC: poll request (case 10)"), std::string::npos) << lines[0];
  // 88 bytes and the 2 of the list put the second message at 90, and 90 + 88 make the total of
  // 178. Were the list not counted in the framing, this header would be read two bytes off.
  EXPECT_EQ(lines[1].rfind("#2 @90 from 12 to 3 written ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("UTC: poll request (case 10)"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "2 messages, 178 bytes");
  EXPECT_EQ(r.out.find("CUT SHORT"), std::string::npos) << r.out;
}

// Every kind of the table of kinds is listed by its name and case; the
// asks name what they ask for.
TEST(PktlistTest, ListsEveryKindByItsName) {
  std::string packet;
  for (const NetKind& k : kNetKinds) {
    std::string m = PollRequest(3, 12);
    // The case is the 16-bit field at byte 2 of the body, after the 24-byte header. Only it is
    // changed, so the rest of each body stays that of a poll request.
    Put16(m, 24 + 2, k.netCase);
    packet += m;
  }
  PacketHeader h;
  NetFileHeader n;
  MakeFileRequest(h, n, 12, 3, "NEWS.TXT", 45000.5);
  packet += NetMessageBytes(h, n);
  // Each pair is a first and last block, both included, so a single block is written as {7, 7} and
  // listed as 7-7.
  packet += MissingBlocksMessages(3, 12, 45000.25, 9, {{2, 4}, {7, 7}}, 45000.5);
  packet += RequestRefusalBytes(3, 12, "NEWS.TXT", 45000.5, "not there");
  TempDir dir;
  WriteFile(dir / "IN.PKT", std::vector<uint8_t>(packet.begin(), packet.end()));
  const RunResult r = RunProgram({Bin("pktlist"), dir / "IN.PKT"}, dir.path());
  const std::vector<std::string> lines = Lines(r.out);
  // One line for each kind in the table, then the three asks and the closing total.
  ASSERT_EQ(lines.size(), std::size(kNetKinds) + 4) << r.out;
  for (size_t i = 0; i < std::size(kNetKinds); ++i)
    EXPECT_NE(lines[i].find(std::string("UTC: ") + kNetKinds[i].name + " (case " +
                            std::to_string(kNetKinds[i].netCase) + ")"),
              std::string::npos)
        << lines[i];
  const size_t asks = std::size(kNetKinds);
  EXPECT_NE(lines[asks].find("file request (case 20): file \"NEWS.TXT\", asked 2023-03-15 12:00:00"),
            std::string::npos)
      << lines[asks];
  EXPECT_NE(lines[asks + 1].find("missing blocks (case 21): transfer 45000.25 (2023-03-15 06:00:00), 9 blocks, "
                                 "ranges 2-4,7-7"),
            std::string::npos)
      << lines[asks + 1];
  EXPECT_NE(lines[asks + 2].find("request refused (case 22): file \"NEWS.TXT\", asked 2023-03-15 12:00:00, "
                                 "\"not there\""),
            std::string::npos)
      << lines[asks + 2];
}

TEST(PktlistTest, ListsSendAndHoldLists) {
  std::vector<uint8_t> send = BuildEntryAndNote("REPORT.TXT", 40000, 45000.5, 2, 3);
  // Builds one 256-byte send record: 64 bytes of entry, 64 of SendInfo, 64 of note, and spaces for
  // the rest. The insertion must come before the texts are put at 64 and 108, which lie inside
  // SendInfo.
  send.insert(send.begin() + 64, 64, 0);  // SendInfo between FileEntry and FileNote
  PutText(&send[64], 40, "C:\\DOCS\\");
  PutText(&send[64 + 44], 15, "TRAVONET");
  send.resize(256, ' ');
  TempDir dir;
  WriteFile(dir / "MELKATMP.SND", send);
  RunResult r = RunProgram({Bin("pktlist"), dir / "MELKATMP.SND"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("#1 @0 file \"REPORT.TXT\" size 40000"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("confirmsLeft 3, blocksLeft 2"), std::string::npos) << r.out;
  // The lister doubles each backslash in its output, and the C++ literal doubles them again, so
  // four here stand for one in the path.
  EXPECT_NE(r.out.find("from \"C:\\\\DOCS\\\\\" on \"TRAVONET\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 sends waiting for receipts"), std::string::npos) << r.out;

  // A hold record is just the entry and note, 128 bytes. With one byte more the whole record is
  // still listed, and the leftover is named at byte 128.
  std::vector<uint8_t> hold = BuildEntryAndNote("A.ZIP", 70000, 45001.25, 1, 1);
  hold.push_back(7);  // a partial record
  WriteFile(dir / "MELKATMP.REC", hold);
  r = RunProgram({Bin("pktlist"), dir / "MELKATMP.REC"}, dir.path());
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("file \"A.ZIP\" size 70000"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 transfers incomplete"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("damaged at byte 128: 1 bytes left over"), std::string::npos) << r.out;
}

TEST(PktlistTest, UsageAndUnreadableFiles) {
  TempDir dir;
  RunResult r = RunProgram({Bin("pktlist"), "--help"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: pktlist"), std::string::npos) << r.out;
  r = RunProgram({Bin("pktlist")}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("no file given"), std::string::npos) << r.out;
  r = RunProgram({Bin("pktlist"), dir / "MISSING.PKT"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("cannot read"), std::string::npos) << r.out;
  r = RunProgram({Bin("pktlist"), "--bogus", "x"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("unknown option --bogus"), std::string::npos) << r.out;
}

// Day numbers count from 1899-12-30 as day 0, and the fraction is the time of day: 34337.75 is two
// days after 34335, and 0.75 of 24 hours is 18:00.
TEST(PacketScanTest, DayNumbersAsDates) {
  EXPECT_EQ(DayText(0), "1899-12-30");
  EXPECT_EQ(DayText(34335), "1994-01-01");
  EXPECT_EQ(DateTimeText(34337.75), "1994-01-03 18:00:00");
}

}  // namespace
}  // namespace melka::tools::test
