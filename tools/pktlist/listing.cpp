/*
 * Turns the bytes of a packet, send list or hold list into one text line per message or record,
 * then a total and, where the data goes wrong, a damage line. A packet goes through ScanPacket;
 * Describe starts each message's line from its header, picks the rest by message kind and hands
 * net-file bodies to DescribeNetFile. The two lists share ListRecords, which cuts the data into
 * records of a fixed size. DescribeEntry serves both paths, since a first block's body and a list
 * record both hold a FileEntry.
 */
#include "tools/pktlist/listing.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include "toolkit/bytes.h"
#include "toolkit/clock.h"
#include "formats/netkinds.h"
#include "tools/packet/packet.h"

namespace melka::tools {
namespace {

// Ten significant digits keep a date-time to about a second: 45356.43090278 prints as 45356.4309.
// Trailing zeros are dropped, so a version of 1.10 prints as 1.1.
std::string Number(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// The FileEntry fields that describe the file.
std::string DescribeEntry(const uint8_t* e, bool withCounts) {
  std::ostringstream s;
  // Date and time added as doubles: a single cannot hold a day number to the second.
  const double dated = static_cast<double>(GetI32(e + FileEntry::kFileDate)) + GetF32(e + FileEntry::kFileTime);
  // The name goes through Escaped so that a line break or control byte in it cannot split the
  // one-line listing.
  s << "file \"" << Escaped(GetText(e + FileEntry::kFileName, FileEntry::kFileNameWidth)) << "\" size "
    << GetI32(e + FileEntry::kFileSize) << " dated " << DateTimeText(dated)
    << " attr " << GetI16(e + FileEntry::kFileAttr) << " target " << GetI16(e + FileEntry::kTargetDir);
  if (withCounts)
    s << ", confirmsLeft " << GetI16(e + FileEntry::kConfirmsLeft) << ", blocksLeft "
      << GetI16(e + FileEntry::kBlocksLeft);
  // The transfer id is itself a date-time, so it is printed both as the bare number, for matching
  // lines with each other, and as readable time.
  const double id = GetF64(e + FileEntry::kTransferId);
  s << ", transfer " << Number(id) << " (" << DateTimeText(id) << ")";
  return s.str();
}

// A net-file message by its kind (formats/netkinds.h): the kind's name and
// case, then the fields of its kind.
std::string DescribeNetFile(const Message& m) {
  std::ostringstream s;
  const int netType = m.NetI16(NetFileHeader::kNetType), netCase = m.NetI16(NetFileHeader::kNetCase);
  const int32_t blockLength = m.NetI32(NetFileHeader::kBlockLength);
  const double id = m.NetF64(NetFileHeader::kTransferId);
  const std::string transfer = Number(id) + " (" + DateTimeText(id) + ")";
  if (!m.HasNetHeader()) {
    s << "net-file message without its header (" << m.body.size() << " of 64 bytes)";
    return s.str();
  }
  if (netType != kNetType) {
    s << "netType " << netType << " case " << netCase << " (not a file message)";
    return s.str();
  }
  const NetKind* kind = NetKindOf(static_cast<int16_t>(netCase));
  // An unknown case still gets its number and blockLength, and the length check at the end still
  // applies to it.
  if (kind == nullptr) {
    s << "net-file case " << netCase << ", blockLength " << blockLength;
  } else {
    s << kind->name << " (case " << netCase << ")";
  }
  if (kind != nullptr && kind->block) {
    // In a first block, blockLength counts kFirstBlockExtra bytes besides the file data, so they
    // come off before the data size is printed.
    const int32_t extra = netCase == kCaseFirstBlock ? kFirstBlockExtra : 0;
    s << ": block " << m.NetI16(NetFileHeader::kBlockNumber) << " of " << m.NetI16(NetFileHeader::kBlockCount)
      << ", offset " << m.NetI32(NetFileHeader::kBlockOffset) << ", data " << blockLength - extra
      << " bytes (blockLength " << blockLength << ")";
    if (m.NetI16(NetFileHeader::kScrambled) == -1) s << ", scrambled";
    else if (m.NetI16(NetFileHeader::kScrambled) != 0) s << ", scrambled flag " << m.NetI16(NetFileHeader::kScrambled);
    s << ", destTotal " << m.NetI16(NetFileHeader::kDestTotal);
    // The FileEntry is read only when the body holds all of it. A first block cut inside it falls
    // back to the transfer id from the header, as the later blocks do.
    if (netCase == kCaseFirstBlock && m.body.size() >= NetFileHeader::kSize + FileEntry::kSize)
      s << "; " << DescribeEntry(m.body.data() + NetFileHeader::kSize, false);
    else s << ", transfer " << transfer;
  } else if (kind != nullptr) {
    // The bytes after the NetFileHeader, as far as blockLength and the body go.
    const size_t after =
        std::min<size_t>(m.body.size(), NetFileHeader::kSize + static_cast<size_t>(std::max(blockLength, 0)));
    // A negative blockLength counts as 0 and a short body limits the rest: with blockLength 20 but
    // 10 bytes there, rest is 10 bytes. Stopping at blockLength also keeps a signature trailer out
    // of the text. The header check above ensures that the start lies within the body.
    const std::string rest(m.body.begin() + NetFileHeader::kSize, m.body.begin() + static_cast<long>(after));
    switch (netCase) {
      case kCaseReceipt:
        // The kinds without a block reuse header fields: here the block number field holds the
        // blocks left.
        s << ": transfer " << transfer << ", blocksLeft " << m.NetI16(NetFileHeader::kBlockNumber) << ", made "
          << DateTimeText(m.NetF64(NetFileHeader::kMadeAt));
        break;
      case kCasePollReturn:
        // A poll return has the version where other kinds have the transfer id, and the
        // registration number in the block offset field.
        s << ": version " << Number(id) << ", reg# " << m.NetI32(NetFileHeader::kBlockOffset);
        break;
      case kCaseRequest:
        s << ": file \"" << Escaped(GetText(m.body.data() + NetFileHeader::kRequestName,
                                              NetFileHeader::kRequestNameWidth))
          << "\", asked " << DateTimeText(id);
        break;
      case kCaseMissingBlocks:
        s << ": transfer " << transfer << ", " << m.NetI16(NetFileHeader::kBlockCount) << " blocks, ranges";
        // Each range is two 16-bit numbers, first and last: the values 3, 5, 9, 9 print as "
        // 3-5,9-9". Fewer than 4 bytes at the end make no range and are passed over.
        for (size_t at = 0; at + 4 <= rest.size(); at += 4)
          s << (at == 0 ? " " : ",") << GetI16(reinterpret_cast<const uint8_t*>(rest.data()) + at) << "-"
            << GetI16(reinterpret_cast<const uint8_t*>(rest.data()) + at + 2);
        break;
      case kCaseRequestRefused:
        s << ": file \"" << Escaped(GetText(m.body.data() + NetFileHeader::kRequestName,
                                              NetFileHeader::kRequestNameWidth))
          << "\", asked " << DateTimeText(id) << ", \"" << Escaped(rest) << "\"";
        break;
      default:
        break;
    }
  }
  // A signed message's body ends with the 76-byte trailer (keys/signature.h).
  const bool signedTrailer = m.complete && m.bodyLength() == 64 + 76 + blockLength && m.body.size() >= 76 &&
                             std::equal(m.body.end() - 4, m.body.end(), "MSIG");
  // The key is the 8 bytes before the closing "MSIG", printed as 16 hex digits. With blockLength
  // 100 a signed body is 64 + 100 + 76 = 240 bytes, the key at 228 to 235 and the mark at 236 to
  // 239. The signature itself is not verified here.
  if (signedTrailer) {
    s << ", signed by key ";
    for (size_t i = m.body.size() - 12; i < m.body.size() - 4; ++i) {
      static const char* digits = "0123456789ABCDEF";
      s << digits[m.body[i] >> 4] << digits[m.body[i] & 15];
    }
  } else if (m.complete && m.bodyLength() != 64 + blockLength) {
    // Checked on complete messages only, as one that is cut gets its own note from Describe.
    s << " [bodyLength " << m.bodyLength() << " does not match blockLength " << blockLength << "]";
  }
  return s.str();
}

std::string Describe(const Message& m) {
  std::ostringstream s;
  s << "@" << m.offset << " from " << m.fromSystem() << " to " << m.toSystem();
  if (!m.destinations.empty()) {
    s << " list";
    for (size_t i = 0; i < m.destinations.size(); ++i) s << (i ? "," : " ") << m.destinations[i];
  }
  // The field is read as signed; the cast makes a value with the top bit set a time after January
  // 2038 instead of one before 1970.
  s << " written " << UnixTimeText(static_cast<uint32_t>(m.I32(PacketHeader::kWrittenAt))) << " UTC: ";
  const std::string text(m.body.begin(), m.body.end());
  switch (m.msgKind()) {
    case kMsgKindNetFile:
      s << DescribeNetFile(m);
      break;
    case kMsgKindOneLineNotice:
      s << "one-line notice (kind 15): \"" << Escaped(text) << "\"";
      break;
    case kMsgKindLetterNotice:
      s << "letter notice (kind 2): \"" << Escaped(text) << "\"";
      break;
    case kMsgKindDeleted: {
      // What it was before it was marked, when that is a net-file message.
      s << "DELETED (kind 65535), " << m.bodyLength() << " body bytes";
      Message was = m;
      // The kind is put back in a copy because HasNetHeader refuses any kind but net-file, and m
      // must stay as it was read.
      if (was.header.size() >= PacketHeader::kSize) PutI16(was.header.data() + PacketHeader::kMsgKind, kMsgKindNetFile);
      if (m.I16(PacketHeader::kAppNumber) == 398 && was.HasNetHeader()) s << ", was: " << DescribeNetFile(was);
      break;
    }
    default:
      s << "message kind " << m.msgKind() << ", app " << m.I16(PacketHeader::kAppNumber) << ", " << m.bodyLength()
        << " body bytes";
  }
  if (!m.complete) s << " -- CUT SHORT";
  return s.str();
}

bool ListRecords(const std::vector<uint8_t>& data, size_t size, bool send, std::ostream& out) {
  // Only whole records are listed: 250 bytes of 100-byte records give two lines, then damage at
  // byte 200 with 50 bytes left over. Empty data lists nothing and counts as sound. The size must
  // not be 0.
  const size_t n = data.size() / size;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* r = data.data() + i * size;
    out << "#" << i + 1 << " @" << i * size << " " << DescribeEntry(r, true);
    if (send)
      out << ", from \"" << Escaped(GetText(r + FileEntry::kSize + SendInfo::kSourceDir, SendInfo::kSourceDirWidth))
          << "\" on \"" << Escaped(GetText(r + FileEntry::kSize + SendInfo::kNetworkName, SendInfo::kNetworkNameWidth))
          << "\"";
    out << "\n";
  }
  out << n << (send ? " sends waiting for receipts" : " transfers incomplete") << "\n";
  if (data.size() % size != 0) {
    out << "damaged at byte " << n * size << ": " << data.size() % size << " bytes left over, not a whole "
        << size << "-byte record\n";
    return false;
  }
  return true;
}

}  // namespace

bool ListPacket(const std::vector<uint8_t>& data, std::ostream& out) {
  const Scan scan = ScanPacket(data);
  int i = 0;
  // The messages come before the damage line, so what was read ahead of the damage is still shown,
  // an incomplete last message included.
  for (const Message& m : scan.messages) out << "#" << ++i << " " << Describe(m) << "\n";
  out << scan.messages.size() << " messages, " << data.size() << " bytes\n";
  if (!scan.ok) out << "damaged at byte " << scan.errorOffset << ": " << scan.error << "\n";
  return scan.ok;
}

bool ListSendList(const std::vector<uint8_t>& data, std::ostream& out) {
  return ListRecords(data, kSendRecordSize, true, out);
}

bool ListHoldList(const std::vector<uint8_t>& data, std::ostream& out) {
  return ListRecords(data, kHoldRecordSize, false, out);
}

}  // namespace melka::tools
