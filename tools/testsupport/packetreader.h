// Test support: walks a packet file such as "P398.NET" message by message,
// by the one framing of every reader (formats/framing.h), and judges each
// one by the format at its literal offsets:
// a net-file message (kind 27, application 398, type 12) has its optional
// destination list and a body of 64 + blockLength bytes; a notice (kind 2 or
// 15) has the text flag 1 and a body of bodyLength bytes. A packet is whole
// when it is nothing but such messages, the last one ending at its end; any
// other byte shows a message cut short or two appends mixed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/framing.h"
#include "tools/testsupport/packetwriter.h"

namespace melka::testpkt {

struct WalkedMessage {
  size_t at = 0;  // offset of its PacketHeader
  int toSystem = 0, textFlag = 0, fromSystem = 0, msgKind = 0, appNumber = 0, destCount = 0;
  int32_t writtenAt = 0, bodyLength = 0;  // writtenAt: bytes 14-17, seconds since 1970
  std::vector<int> destinations;
  std::string header;  // the 24 bytes of the PacketHeader
  // Net-file messages: the NetFileHeader fields a test looks at, and the
  // bytes after the header (FileEntry and FileNote of a first block, data).
  int netCase = 0, blockCount = 0, blockNumber = 0;
  int32_t blockLength = 0, blockOffset = 0;
  double transferId = 0;
  std::string netHeader;  // the 64 bytes of the NetFileHeader
  std::string afterHeader;
  std::string text;  // notices: the body
};

struct Walked {
  std::vector<WalkedMessage> messages;
  std::string problem;  // empty when the packet is whole
};

inline Walked WalkPacket(const std::string& p) {
  Walked w;
  size_t at = 0;
  auto fail = [&](const std::string& why) {
    w.problem = "at byte " + std::to_string(at) + " (message " + std::to_string(w.messages.size() + 1) + "): " + why;
    return w;
  };
  while (at < p.size()) {
    if (p.size() - at < 24) return fail("header cut short");
    WalkedMessage m;
    m.at = at;
    m.toSystem = Get16(p, at);
    m.textFlag = Get16(p, at + 2);
    m.fromSystem = Get16(p, at + 4);
    m.msgKind = Get16(p, at + 8);
    m.appNumber = Get16(p, at + 10);
    m.destCount = Get16(p, at + 12);
    m.writtenAt = Get32(p, at + 14);
    m.bodyLength = Get32(p, at + 18);
    m.header = p.substr(at, 24);
    if (Get16(p, at + 6) != 0 || Get16(p, at + 22) != 0) return fail("reserved header bytes not 0");
    if (m.bodyLength < 0) return fail("body length below 0");
    // Stepped over by the one framing of every reader; what this system
    // writes is judged besides (a list only for 2 or more destinations).
    const Frame frame = FrameOf(reinterpret_cast<const uint8_t*>(p.data() + at));
    size_t body = at + 24;
    if (m.msgKind == 27) {
      if (m.appNumber != 398 || m.textFlag != 0) return fail("net-file message without 398 or with a text flag");
      if (m.destCount == 1 || m.destCount < 0 || m.destCount > 10) return fail("destination count");
      if (p.size() - body < static_cast<size_t>(frame.ListBytes())) return fail("destination list cut short");
      for (int i = 0; i < frame.ListBytes() / 2; ++i) m.destinations.push_back(Get16(p, body + 2 * i));
      body = at + static_cast<size_t>(frame.BodyAt());
      if (m.bodyLength < 64) return fail("net-file body shorter than its header");
      if (p.size() - body < static_cast<size_t>(m.bodyLength)) return fail("body cut short");
      if (Get16(p, body) != 12) return fail("net type not 12");
      m.netCase = Get16(p, body + 2);
      m.blockLength = Get32(p, body + 22);
      m.blockCount = Get16(p, body + 26);
      m.blockNumber = Get16(p, body + 28);
      m.transferId = GetDouble(p, body + 30);
      m.blockOffset = Get32(p, body + 40);
      if (m.blockLength != m.bodyLength - 64) return fail("block length does not match the body length");
      m.netHeader = p.substr(body, 64);
      m.afterHeader = p.substr(body + 64, static_cast<size_t>(m.blockLength));
    } else if (m.msgKind == 2 || m.msgKind == 15) {
      if (m.textFlag != 1 || m.appNumber != 0 || m.destCount != 0) return fail("notice header fields");
      if (p.size() - body < static_cast<size_t>(m.bodyLength)) return fail("notice text cut short");
      m.text = p.substr(body, static_cast<size_t>(m.bodyLength));
    } else {
      return fail("message kind " + std::to_string(m.msgKind));
    }
    at = body + static_cast<size_t>(m.bodyLength);
    w.messages.push_back(m);
  }
  return w;
}


// One message read back from "P398.NET".
struct Posted {
  int to, textFlag, from, msgKind, app, destCount;
  int32_t writtenAt, bodyLength;
  std::string header;  // the 24 bytes
  std::string body;    // NetFileHeader (64 bytes) or the notice text
};

// The whole messages of the packet, walked as above, up to any damage.
inline std::vector<Posted> ReadPosted(const std::string& packet) {
  std::vector<Posted> out;
  for (const WalkedMessage& m : WalkPacket(packet).messages) {
    out.push_back({m.toSystem, m.textFlag, m.fromSystem, m.msgKind, m.appNumber, m.destCount, m.writtenAt, m.bodyLength,
                   m.header, m.msgKind == 27 ? m.netHeader : m.text});
  }
  return out;
}

}  // namespace melka::testpkt
