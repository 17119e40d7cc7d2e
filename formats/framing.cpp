/*
 * Finds messages in packet bytes and builds their heads. ReadFrame takes the lengths through
 * FrameOf and records how many bytes are there; ListEntries, BodyHave and DestinationsOf rely on
 * that count to stay inside a cut message. FrameHead goes the other way.
 */
#include "formats/framing.h"

#include <algorithm>

namespace melka {

Frame FrameOf(const PacketHeader& h) { return FrameOf(h.data()); }

Frame FrameOf(const uint8_t* header) {
  return {.destCount = GetI16(header + PacketHeader::kDestCount),
          .bodyLength = GetI32(header + PacketHeader::kBodyLength)};
}

size_t FramedMessage::ListEntries() const {
  if (have <= PacketHeader::kSize) return 0;
  // A cut may split an entry: have 29 with destCount 3 gives min(5, 6) / 2 = 2, leaving out the
  // odd byte.
  const size_t present = std::min<size_t>(have - PacketHeader::kSize, static_cast<size_t>(frame.ListBytes()));
  return present / 2;
}

size_t FramedMessage::BodyHave() const {
  const size_t start = static_cast<size_t>(frame.BodyAt());
  return have > start ? have - start : 0;
}

FramedMessage ReadFrame(const uint8_t* data, size_t size, size_t at) {
  FramedMessage m;
  m.at = at;
  const size_t left = at < size ? size - at : 0;
  if (left < PacketHeader::kSize) {
    m.have = left;
    m.cut = FrameCut::kHeader;
    return m;
  }
  m.frame = FrameOf(data + at);
  // Must come before the cast below, which would turn a negative length into a huge one.
  if (!m.frame.Framed()) {
    m.have = PacketHeader::kSize;
    return m;
  }
  const uint64_t length = static_cast<uint64_t>(m.frame.Length());
  if (length <= left) {
    m.have = static_cast<size_t>(length);
    return m;
  }
  m.have = left;
  // With destCount 2 the body begins at 28: 27 bytes left cut the list, 28 cut the body.
  m.cut = left < static_cast<uint64_t>(m.frame.BodyAt()) ? FrameCut::kList : FrameCut::kBody;
  return m;
}

std::vector<int16_t> DestinationsOf(const uint8_t* data, const FramedMessage& m) {
  std::vector<int16_t> list;
  for (size_t i = 0; i < m.ListEntries(); ++i) list.push_back(GetI16(data + m.ListAt() + 2 * i));
  return list;
}

std::string FrameHead(const PacketHeader& h, const std::vector<int16_t>& destinations) {
  std::string bytes(reinterpret_cast<const char*>(h.data()), PacketHeader::kSize);
  // The header's destCount rules: missing numbers are written as 0 and surplus ones dropped, so
  // the list has the size readers will step over.
  const size_t count = static_cast<size_t>(FrameOf(h).ListBytes() / 2);
  for (size_t i = 0; i < count; ++i) {
    uint8_t item[2];
    PutI16(item, i < destinations.size() ? destinations[i] : int16_t{0});
    bytes.append(reinterpret_cast<const char*>(item), 2);
  }
  return bytes;
}

}  // namespace melka
