// Reading packet files as the host's network software sees them: a plain
// sequence of messages stepped over by their framing (formats/framing.h),
// the one the receiver walks by: a 24-byte header, a destination list of
// destCount system numbers when destCount is 1 or more, and bodyLength bytes
// of body. The reader never trusts a length: a message that runs past the end
// of the packet, or a header whose lengths make no sense, ends the scan with
// the byte offset where it went wrong. Used by the packet lister and the
// network stand-in; its fields are read at the offsets of formats/netformat.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/netformat.h"

namespace melka::tools {

constexpr int kMaxDestList = 1000;        // beyond this a destCount is taken as damage
constexpr int32_t kMaxBody = 1 << 24;     // likewise for bodyLength

struct Message {
  size_t offset = 0;                 // where it starts in the packet
  std::vector<uint8_t> header;       // 24 bytes (fewer when the packet is cut inside it)
  std::vector<int16_t> destinations; // the list after the header, empty when none
  std::vector<uint8_t> body;         // what could be read of the body
  bool complete = false;             // all of it was there

  int16_t I16(size_t off) const;     // a header field (PacketHeader::k...)
  int32_t I32(size_t off) const;
  int toSystem() const { return I16(PacketHeader::kToSystem); }
  int fromSystem() const { return I16(PacketHeader::kFromSystem); }
  int msgKind() const { return I16(PacketHeader::kMsgKind); }
  int destCount() const { return I16(PacketHeader::kDestCount); }
  int32_t bodyLength() const { return I32(PacketHeader::kBodyLength); }
  // A net-file message with its whole NetFileHeader.
  bool HasNetHeader() const { return msgKind() == kMsgKindNetFile && body.size() >= NetFileHeader::kSize; }
  int16_t NetI16(size_t off) const;  // a NetFileHeader field (NetFileHeader::k...)
  int32_t NetI32(size_t off) const;
  double NetF64(size_t off) const;
  // The bytes as they stand in a packet.
  std::vector<uint8_t> Bytes() const;
};

struct Scan {
  std::vector<Message> messages;  // the last one may be incomplete
  bool ok = true;
  size_t errorOffset = 0;         // where the damage was found
  std::string error;              // what is wrong, empty when ok
};

Scan ScanPacket(const std::vector<uint8_t>& data);

// Whole file, or false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data);

// Day numbers count days from 30 December 1899; a date-time is a day number
// with the time of day as its fraction.
std::string DayText(int32_t day);              // "2024-03-05"
std::string DateTimeText(double dateTime);     // "2024-03-05 10:20:30"
// Bytes as readable text: printable characters as they are, CR LF as "\r\n",
// anything else as \xNN.
std::string Escaped(const std::string& bytes);
// Appends one byte as \xNN (two upper-case hex digits).
void AppendHexByte(std::string& out, unsigned char c);

}  // namespace melka::tools
