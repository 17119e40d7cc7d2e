/*
 * The tests pin down how far a packet message reaches, which follows from two header fields: 24
 * header bytes, two bytes for each list entry that destCount gives, then bodyLength bytes.
 * MessageOf builds messages through FrameHead and Read hands them to ReadFrame at a chosen offset.
 * The cases go from the bare arithmetic to walking a packet of several messages, then to negative
 * and very large lengths.
 */
#include "formats/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace melka {
namespace {

// A message of the given lengths: its header, list entries 1, 2, ... and
// body bytes 'b'.
std::string MessageOf(int16_t destCount, int32_t bodyLength, int16_t kind = 27) {
  PacketHeader h;
  h.SetI16(PacketHeader::kMsgKind, kind);
  h.SetI16(PacketHeader::kDestCount, destCount);
  h.SetI32(PacketHeader::kBodyLength, bodyLength);
  std::vector<int16_t> list;
  for (int i = 1; i <= destCount; ++i) list.push_back(static_cast<int16_t>(i));
  // A negative bodyLength adds no body, since the cast to size_t would turn it into a huge count;
  // the header still carries the negative value.
  return FrameHead(h, list) + std::string(static_cast<size_t>(bodyLength > 0 ? bodyLength : 0), 'b');
}

FramedMessage Read(const std::string& bytes, size_t at = 0) {
  return ReadFrame(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), at);
}

TEST(Framing, ListFollowsTheHeaderFromOneEntryOn) {
  // With destCount 10 and no body the length is 24 + 20 + 0 = 44. A negative destCount counts as
  // no list, but a negative body is still added, so {-32768, -5} gives 24 + 0 - 5 = 19. Length()
  // therefore means something only when Framed() is true.
  struct Case {
    int16_t destCount;
    int32_t bodyLength;
    bool framed;
    int64_t list, length;
  } cases[] = {
      {0, 64, true, 0, 88},       {1, 64, true, 2, 90},   {2, 64, true, 4, 92},
      {10, 0, true, 20, 44},      {0, 0, true, 0, 24},    {32767, 1, true, 65534, 65559},
      {-1, 64, false, 0, 88},     {0, -1, false, 0, 23},  {-32768, -5, false, 0, 19},
  };
  for (const Case& c : cases) {
    const Frame f{c.destCount, c.bodyLength};
    EXPECT_EQ(f.Framed(), c.framed) << c.destCount << " " << c.bodyLength;
    EXPECT_EQ(f.ListBytes(), c.list) << c.destCount;
    EXPECT_EQ(f.BodyAt(), 24 + c.list) << c.destCount;
    EXPECT_EQ(f.Length(), c.length) << c.destCount << " " << c.bodyLength;
  }
}

TEST(Framing, FrameOfReadsTheHeaderFields) {
  // Three entries take 6 bytes, so 24 + 6 + 69970 makes 70000, a length that 16 bits cannot hold.
  const std::string m = MessageOf(3, 70000 - 30);
  const Frame f = FrameOf(reinterpret_cast<const uint8_t*>(m.data()));
  EXPECT_EQ(f.destCount, 3);
  EXPECT_EQ(f.bodyLength, 70000 - 30);
  PacketHeader h;
  std::copy(m.begin(), m.begin() + 24, h.bytes.begin());
  EXPECT_EQ(FrameOf(h).Length(), 70000);
}

TEST(Framing, FrameHeadWritesTheListThatDestCountSays) {
  PacketHeader h;
  h.SetI16(PacketHeader::kDestCount, 2);
  const std::string two = FrameHead(h, {7, -3});
  ASSERT_EQ(two.size(), 28u);
  // -3 is FF FD, stored low byte first. The explicit count of 4 is needed because the literal
  // holds NULs, at which a plain C string would end.
  EXPECT_EQ(two.substr(24), std::string("\x07\x00\xFD\xFF", 4));
  h.SetI16(PacketHeader::kDestCount, 0);
  EXPECT_EQ(FrameHead(h, {7}).size(), 24u) << "one destination travels in toSystem, not in a list";
  h.SetI16(PacketHeader::kDestCount, 1);
  EXPECT_EQ(FrameHead(h, {7}).substr(24), std::string("\x07\x00", 2));
}

TEST(Framing, ReadFrameStepsOverMessagesAndSaysWhereTheBytesEnd) {
  const std::string one = MessageOf(1, 64), two = MessageOf(0, 0, 15), three = MessageOf(4, 10, 5);
  const std::string packet = one + two + three;
  // The three messages are 90, 24 and 42 bytes long, so they start at 0, 90 and 114 and the packet
  // ends at 156. In "cut inside the list" 29 bytes are left: 24 of header and 5 of list, which
  // make two whole entries; the odd byte is not counted.
  struct Case {
    const char* what;
    size_t size;  // bytes of packet kept
    size_t at;
    FrameCut cut;
    size_t have;
    size_t entries, bodyHave;
  } cases[] = {
      {"a one-entry list", packet.size(), 0, FrameCut::kNone, 90, 1, 64},
      {"a zero body", packet.size(), 90, FrameCut::kNone, 24, 0, 0},
      {"a list of four", packet.size(), 114, FrameCut::kNone, 42, 4, 10},
      {"cut inside the header", 100, 90, FrameCut::kHeader, 10, 0, 0},
      {"nothing left", 90, 90, FrameCut::kHeader, 0, 0, 0},
      {"cut inside the list", 114 + 24 + 5, 114, FrameCut::kList, 29, 2, 0},
      {"cut at the list's end", 114 + 32, 114, FrameCut::kBody, 32, 4, 0},
      {"cut inside the body", packet.size() - 1, 114, FrameCut::kBody, 41, 4, 9},
  };
  for (const Case& c : cases) {
    const std::string bytes = packet.substr(0, c.size);
    const FramedMessage m = Read(bytes, c.at);
    EXPECT_EQ(m.at, c.at) << c.what;
    EXPECT_EQ(m.cut, c.cut) << c.what;
    EXPECT_EQ(m.Whole(), c.cut == FrameCut::kNone) << c.what;
    EXPECT_EQ(m.have, c.have) << c.what;
    EXPECT_EQ(m.ListEntries(), c.entries) << c.what;
    EXPECT_EQ(m.BodyHave(), c.bodyHave) << c.what;
    if (c.cut == FrameCut::kNone) EXPECT_EQ(m.End(), c.at + c.have) << c.what;
  }
  // The offsets in a FramedMessage count from the start of the packet, not of the message, so
  // DestinationsOf gets the packet's first byte.
  const FramedMessage listed = Read(packet, 114);
  EXPECT_EQ(DestinationsOf(reinterpret_cast<const uint8_t*>(packet.data()), listed),
            (std::vector<int16_t>{1, 2, 3, 4}));
  EXPECT_EQ(listed.BodyAt(), 114u + 24 + 8);
}

TEST(Framing, NegativeLengthsFrameNothing) {
  for (const auto& [destCount, body] : {std::pair<int16_t, int32_t>{-1, 10}, {2, -1}, {-5, -5}}) {
    // The message is built with 40 real body bytes and its fields are overwritten afterwards, so a
    // count of 24 shows that reading stopped at the header and not for want of bytes.
    std::string m = MessageOf(0, 40);
    PutI16(reinterpret_cast<uint8_t*>(m.data()) + PacketHeader::kDestCount, destCount);
    PutI32(reinterpret_cast<uint8_t*>(m.data()) + PacketHeader::kBodyLength, body);
    const FramedMessage f = Read(m);
    EXPECT_FALSE(f.Whole()) << destCount << " " << body;
    EXPECT_FALSE(f.frame.Framed());
    // No cut is reported although the message is not whole: a caller that looks at cut alone would
    // miss bad lengths and must ask Whole() or Framed().
    EXPECT_EQ(f.cut, FrameCut::kNone);
    EXPECT_EQ(f.have, 24u) << "the header alone";
  }
}

TEST(Framing, LengthsPastAnyPacketAreCutNotWrapped) {
  // The bytes end exactly where the list does, at 24 + 65534 = 65558. With the body of 2147483647
  // the length is 2147549205, past what an int32 can hold.
  std::string m = MessageOf(32767, 0);
  PutI32(reinterpret_cast<uint8_t*>(m.data()) + PacketHeader::kBodyLength, 0x7FFFFFFF);
  const FramedMessage f = Read(m);
  EXPECT_EQ(f.cut, FrameCut::kBody);
  EXPECT_EQ(f.have, m.size());
  EXPECT_EQ(f.frame.Length(), int64_t{24} + 65534 + 0x7FFFFFFF);
}

}  // namespace
}  // namespace melka
