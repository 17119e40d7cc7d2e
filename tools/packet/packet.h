// Reading packet files as the host's network software sees them: a plain
// sequence of messages, each a 24-byte header, a destination list of
// destCount system numbers when destCount is 2 or more, and bodyLength bytes
// of body. The reader never trusts a length: a message that runs past the end
// of the packet, or a header whose lengths make no sense, ends the scan with
// the byte offset where it went wrong. Used by the packet lister and the
// network stand-in; written from the format tables on its own, so that it can
// check what the programs write rather than share their code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace melka::tools {

// Offsets of the fields the tools read (little-endian, as in every record).
namespace hdr {  // PacketHeader, 24 bytes
constexpr size_t kSize = 24, kToSystem = 0, kTextFlag = 2, kFromSystem = 4, kMsgKind = 8, kAppNumber = 10,
                 kDestCount = 12, kDayNumber = 14, kBodyLength = 18;
}
namespace net {  // NetFileHeader, 64 bytes
constexpr size_t kSize = 64, kNetType = 0, kNetCase = 2, kToSystem = 4, kFromSystem = 8, kMadeAt = 12,
                 kScrambled = 20, kBlockLength = 22, kBlockCount = 26, kBlockNumber = 28, kTransferId = 30,
                 kDestTotal = 38, kBlockOffset = 40;
}
namespace entry {  // FileEntry, 64 bytes
constexpr size_t kSize = 64, kTransferId = 0, kFileName = 8, kFileNameWidth = 12, kFileAttr = 20, kFileSize = 22,
                 kFileDate = 26, kFileTime = 30, kConfirmsLeft = 34, kBlocksLeft = 36, kTargetDir = 38;
}
namespace sendinfo {  // SendInfo, 64 bytes
constexpr size_t kSize = 64, kSourceDir = 0, kSourceDirWidth = 40, kNetworkName = 44, kNetworkNameWidth = 15;
}
constexpr size_t kSendRecordSize = 256;  // FileEntry, SendInfo, FileNote, 64 blanks
constexpr size_t kHoldRecordSize = 128;  // FileEntry, FileNote
constexpr size_t kNoteSize = 64;
constexpr int kMsgNetFile = 27, kMsgOneLine = 15, kMsgLetter = 2;
// A message marked deleted where it stands (kind 65535, read as an int16):
// the host passes it over by its length and delivers it to nobody.
constexpr int kMsgDeleted = -1;
constexpr int kMaxDestList = 1000;        // beyond this a destCount is taken as damage
constexpr int32_t kMaxBody = 1 << 24;     // likewise for bodyLength

struct Message {
  size_t offset = 0;                 // where it starts in the packet
  std::vector<uint8_t> header;       // 24 bytes (fewer when the packet is cut inside it)
  std::vector<int16_t> destinations; // the list after the header, empty when none
  std::vector<uint8_t> body;         // what could be read of the body
  bool complete = false;             // all of it was there

  int16_t I16(size_t off) const;     // a header field
  int32_t I32(size_t off) const;
  int toSystem() const { return I16(hdr::kToSystem); }
  int fromSystem() const { return I16(hdr::kFromSystem); }
  int msgKind() const { return I16(hdr::kMsgKind); }
  int destCount() const { return I16(hdr::kDestCount); }
  int32_t bodyLength() const { return I32(hdr::kBodyLength); }
  // A net-file message with its whole NetFileHeader.
  bool HasNetHeader() const { return msgKind() == kMsgNetFile && body.size() >= net::kSize; }
  int16_t NetI16(size_t off) const;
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
