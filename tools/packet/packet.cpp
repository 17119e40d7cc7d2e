/*
 * Splits the bytes of a packet into messages and turns bytes and dates into printable text.
 * ScanPacket walks the data frame by frame and stops at the first damaged message, which it still
 * keeps, along with the offset and reason of the error. The Message accessors then read fields
 * from the stored header or body, and Bytes joins the parts again.
 */
#include "tools/packet/packet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "formats/framing.h"
#include "toolkit/bytes.h"
#include "toolkit/clock.h"

namespace melka::tools {

// These accessors give 0 when the field does not lie wholly inside the stored bytes, so 0 can mean
// either a zero field or a cut message. With a header cut to 10 bytes, I16(8) is read and I16(9)
// gives 0.
int16_t Message::I16(size_t off) const { return off + 2 <= header.size() ? GetI16(header.data() + off) : 0; }
int32_t Message::I32(size_t off) const { return off + 4 <= header.size() ? GetI32(header.data() + off) : 0; }
int16_t Message::NetI16(size_t off) const { return off + 2 <= body.size() ? GetI16(body.data() + off) : 0; }
int32_t Message::NetI32(size_t off) const { return off + 4 <= body.size() ? GetI32(body.data() + off) : 0; }
double Message::NetF64(size_t off) const { return off + 8 <= body.size() ? GetF64(body.data() + off) : 0.0; }

// The header is copied as stored, so whoever changes the destinations or the body must also adjust
// the counts in the header.
std::vector<uint8_t> Message::Bytes() const {
  std::vector<uint8_t> out(header);
  for (int16_t d : destinations) {
    uint8_t b[2];
    PutI16(b, d);
    out.insert(out.end(), b, b + 2);
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Scan ScanPacket(const std::vector<uint8_t>& data) {
  Scan scan;
  size_t pos = 0;
  // This only records the error; each caller must also leave the loop.
  auto fail = [&](size_t at, const std::string& why) {
    scan.ok = false;
    scan.errorOffset = at;
    scan.error = why;
  };
  while (pos < data.size()) {
    const FramedMessage f = ReadFrame(data.data(), data.size(), pos);
    Message m;
    m.offset = pos;
    const size_t headerBytes = f.have < PacketHeader::kSize ? f.have : PacketHeader::kSize;
    m.header.assign(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + headerBytes));
    if (f.cut == FrameCut::kHeader) {
      scan.messages.push_back(m);
      fail(pos, "packet ends inside a message header (" + std::to_string(headerBytes) + " of 24 bytes)");
      break;
    }
    const int destCount = f.frame.destCount;
    const int32_t bodyLength = f.frame.bodyLength;
    // Both counts are checked before the list and body are taken, since they decide where the next
    // message starts. The error offset points at the bad field, not at the message.
    if (destCount > kMaxDestList || destCount < 0) {
      scan.messages.push_back(m);
      fail(m.offset + PacketHeader::kDestCount, "impossible destCount " + std::to_string(destCount));
      break;
    }
    if (bodyLength < 0 || bodyLength > kMaxBody) {
      scan.messages.push_back(m);
      fail(m.offset + PacketHeader::kBodyLength, "impossible bodyLength " + std::to_string(bodyLength));
      break;
    }
    m.destinations = DestinationsOf(data.data(), f);
    const size_t bodyAt = f.BodyAt();
    // If the packet ends within the destination list, the body's start may lie past the data;
    // clamping it keeps the iterators in range.
    m.body.assign(data.begin() + static_cast<long>(std::min(bodyAt, data.size())),
                  data.begin() + static_cast<long>(std::min(bodyAt, data.size()) + f.BodyHave()));
    // For a cut message this is where the available bytes end, and the errors below report that
    // offset.
    pos = f.at + f.have;
    if (f.cut == FrameCut::kList) {
      scan.messages.push_back(m);
      fail(pos, "packet ends inside the destination list (" + std::to_string(f.ListEntries()) + " of " +
                    std::to_string(destCount) + " systems)");
      break;
    }
    if (f.cut == FrameCut::kBody) {
      scan.messages.push_back(m);
      fail(pos, "packet ends inside the body (" + std::to_string(f.BodyHave()) + " of " +
                    std::to_string(bodyLength) + " bytes)");
      break;
    }
    // Reached only when header, list and body are all present.
    m.complete = true;
    scan.messages.push_back(m);
  }
  return scan;
}

// An empty file succeeds with empty data; a file that cannot be opened gives false and leaves data
// unchanged.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}


std::string DayText(int32_t day) {
  int y, m, d;
  DateOfDay(day, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string DateTimeText(double dateTime) {
  // The limit also keeps the later conversion to int32_t within range, and the first test catches
  // NaN and infinities.
  if (!std::isfinite(dateTime) || std::fabs(dateTime) > 3.0e6) return "(not a date)";
  // Rounding down keeps the time of day positive before day 0: -1.25 is day -2 plus 0.75, or
  // 18:00:00.
  double whole = std::floor(dateTime);
  long secs = std::lround((dateTime - whole) * 86400.0);
  // A fraction such as 0.999999 rounds to 86400 seconds, which becomes 00:00:00 of the next day
  // instead of 24:00:00.
  if (secs >= 86400) {
    secs -= 86400;
    whole += 1;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s %02ld:%02ld:%02ld", DayText(static_cast<int32_t>(whole)).c_str(), secs / 3600,
                secs / 60 % 60, secs % 60);
  return buf;
}

std::string Escaped(const std::string& bytes) {
  std::string out;
  // The unsigned type keeps bytes from 128 up positive for the range test and the hex form.
  // Doubling the backslash keeps a literal "\n" in the text distinct from an escaped line feed.
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      AppendHexByte(out, c);
    }
  }
  return out;
}

void AppendHexByte(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", c);
  out += buf;
}

}  // namespace melka::tools
