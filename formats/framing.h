// The framing of a message in a packet file, by which every reader and
// writer of packets steps from one message to the next: the 24-byte
// PacketHeader; then, when destCount is 1 or more, destCount int16 system
// numbers (the destination list; this system's sender writes one only for
// 2 or more destinations, the host may frame one of a single entry); then
// bodyLength bytes of body. The lengths come from the header alone, so a
// message of any kind is stepped over without knowing its kind. A header
// with a negative destCount or bodyLength frames nothing: no reader can
// step over it, and each stops there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/netformat.h"

namespace melka {

// The two lengths of a message as its header gives them.
struct Frame {
  int16_t destCount = 0;
  int32_t bodyLength = 0;

  // Whether a reader can step over it: neither length is negative.
  bool Framed() const { return destCount >= 0 && bodyLength >= 0; }
  // 2 x destCount when destCount is 1 or more, else 0.
  int64_t ListBytes() const { return destCount >= 1 ? 2 * int64_t{destCount} : 0; }
  // Where the body begins, counted from the start of the message.
  int64_t BodyAt() const { return int64_t{PacketHeader::kSize} + ListBytes(); }
  // The whole message: header, list and body (of a framed one).
  int64_t Length() const { return BodyAt() + bodyLength; }
};

Frame FrameOf(const PacketHeader& h);
// The same from the 24 bytes of a header where they stand.
Frame FrameOf(const uint8_t* header);

// Where the bytes of a packet end inside a message, if they do.
enum class FrameCut { kNone, kHeader, kList, kBody };

// One message found in the bytes of a packet (ReadFrame).
struct FramedMessage {
  size_t at = 0;    // where it begins
  size_t have = 0;  // its bytes that are there (all of it when whole)
  Frame frame;      // from its header; zero when the header is cut
  FrameCut cut = FrameCut::kNone;

  // The header frames the message and all of it is there.
  bool Whole() const { return cut == FrameCut::kNone && frame.Framed(); }
  // Where the next message begins, when this one is whole.
  size_t End() const { return at + have; }
  // The entries of its destination list that are there, and its body's
  // bytes that are there, as offsets into the packet.
  size_t ListAt() const { return at + PacketHeader::kSize; }
  size_t ListEntries() const;
  size_t BodyAt() const { return at + static_cast<size_t>(frame.BodyAt()); }
  size_t BodyHave() const;
};

// The message that begins at `at` of the size bytes of data. A header that
// frames nothing gives its 24 bytes only (have 24, frame.Framed() false);
// a message that the end of the bytes cuts gives what is there and where
// it was cut.
FramedMessage ReadFrame(const uint8_t* data, size_t size, size_t at);
// The system numbers of its destination list that are there.
std::vector<int16_t> DestinationsOf(const uint8_t* data, const FramedMessage& m);

// The header and the destination list of a message as they go into a
// packet; the body follows them. destCount in h says how many of the
// destinations are written (none below 1).
std::string FrameHead(const PacketHeader& h, const std::vector<int16_t>& destinations);

}  // namespace melka
