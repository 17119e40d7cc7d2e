/*
 * Turns packet messages and fixed-size list records into one line of text each and writes them to
 * a stream. A packet goes through ScanPacket, then Describe for each message, which hands net-file
 * messages to DescribeNetFile; send and hold lists share ListRecords. DescribeEntry serves both
 * paths, since a first block and a list record carry the same FileEntry layout. Damage is written
 * after the readable part and also decides the return value.
 */
#include "tools/pktlist/listing.h"

#include <cstdio>
#include <sstream>
#include <string>

#include "toolkit/bytes.h"
#include "tools/packet/packet.h"

namespace melka::tools {
namespace {

std::string Number(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// The FileEntry fields that describe the file.
std::string DescribeEntry(const uint8_t* e, bool withCounts) {
  // Reads at fixed offsets without a length check, so the caller must make sure that e points to a
  // whole 64-byte entry.
  std::ostringstream s;
  // Date and time added as doubles: a single cannot hold a day number to the second.
  const double dated = static_cast<double>(GetI32(e + entry::kFileDate)) + GetF32(e + entry::kFileTime);
  s << "file \"" << Escaped(GetText(e + entry::kFileName, entry::kFileNameWidth)) << "\" size "
    << GetI32(e + entry::kFileSize) << " dated " << DateTimeText(dated)
    << " attr " << GetI16(e + entry::kFileAttr) << " target " << GetI16(e + entry::kTargetDir);
  if (withCounts)
    s << ", confirmsLeft " << GetI16(e + entry::kConfirmsLeft) << ", blocksLeft " << GetI16(e + entry::kBlocksLeft);
  const double id = GetF64(e + entry::kTransferId);
  s << ", transfer " << Number(id) << " (" << DateTimeText(id) << ")";
  return s.str();
}

std::string DescribeNetFile(const Message& m) {
  std::ostringstream s;
  // Reading these before the header check is harmless, because the accessors give 0 for a field
  // beyond the body.
  const int netType = m.NetI16(net::kNetType), netCase = m.NetI16(net::kNetCase);
  const int32_t blockLength = m.NetI32(net::kBlockLength);
  const double id = m.NetF64(net::kTransferId);
  if (!m.HasNetHeader()) {
    s << "net-file message without its header (" << m.body.size() << " of 64 bytes)";
    return s.str();
  }
  if (netType != 12) {
    s << "netType " << netType << " case " << netCase << " (not a file message)";
    return s.str();
  }
  switch (netCase) {
    case 1:
    case 2: {
      // A first block counts 128 bytes ahead of the file data in its blockLength: 1128 means 1000
      // bytes of data. A further block counts data alone.
      const int32_t extra = netCase == 1 ? 128 : 0;
      s << (netCase == 1 ? "first block" : "further block") << " (case " << netCase << "): block "
        << m.NetI16(net::kBlockNumber) << " of " << m.NetI16(net::kBlockCount) << ", offset "
        << m.NetI32(net::kBlockOffset) << ", data " << blockLength - extra << " bytes (blockLength " << blockLength
        << ")";
      if (m.NetI16(net::kScrambled) == -1) s << ", scrambled";
      else if (m.NetI16(net::kScrambled) != 0) s << ", scrambled flag " << m.NetI16(net::kScrambled);
      s << ", destTotal " << m.NetI16(net::kDestTotal);
      // A first block cut before the end of its FileEntry falls through to the plain transfer
      // number, as DescribeEntry would read past the body.
      if (netCase == 1 && m.body.size() >= net::kSize + entry::kSize) s << "; " << DescribeEntry(m.body.data() + net::kSize, false);
      else s << ", transfer " << Number(id) << " (" << DateTimeText(id) << ")";
      break;
    }
    case 4:
      // A receipt reuses header fields: the block number slot carries blocksLeft. The poll return
      // below likewise takes its version from the transfer slot and its reg# from the block offset
      // slot.
      s << "receipt (case 4): transfer " << Number(id) << " (" << DateTimeText(id) << "), blocksLeft "
        << m.NetI16(net::kBlockNumber) << ", made " << DateTimeText(m.NetF64(net::kMadeAt));
      break;
    case 10:
      s << "poll request (case 10)";
      break;
    case 11:
      s << "poll return (case 11): version " << Number(id) << ", reg# " << m.NetI32(net::kBlockOffset);
      break;
    default:
      s << "net-file case " << netCase << ", blockLength " << blockLength;
  }
  // Checked on complete messages only, since a cut one is already marked by Describe. A
  // blockLength of 1000 calls for a bodyLength of 1064.
  if (m.complete && m.bodyLength() != 64 + blockLength)
    s << " [bodyLength " << m.bodyLength() << " does not match blockLength " << blockLength << "]";
  return s.str();
}

std::string Describe(const Message& m) {
  std::ostringstream s;
  s << "@" << m.offset << " from " << m.fromSystem() << " to " << m.toSystem();
  if (!m.destinations.empty()) {
    s << " list";
    for (size_t i = 0; i < m.destinations.size(); ++i) s << (i ? "," : " ") << m.destinations[i];
  }
  s << " day " << DayText(m.I32(hdr::kDayNumber)) << ": ";
  const std::string text(m.body.begin(), m.body.end());
  switch (m.msgKind()) {
    case kMsgNetFile:
      s << DescribeNetFile(m);
      break;
    case kMsgOneLine:
      s << "one-line notice (kind 15): \"" << Escaped(text) << "\"";
      break;
    case kMsgLetter:
      s << "letter notice (kind 2): \"" << Escaped(text) << "\"";
      break;
    case kMsgDeleted: {
      // What it was before it was marked, when that is a net-file message.
      s << "DELETED (kind 65535), " << m.bodyLength() << " body bytes";
      // Marking overwrote the kind, and HasNetHeader tests the kind, so a copy gets the net-file
      // kind back before it is described. The app number 398 is required because the original kind
      // can no longer be read.
      Message was = m;
      if (was.header.size() >= hdr::kSize) PutI16(was.header.data() + hdr::kMsgKind, kMsgNetFile);
      if (m.I16(hdr::kAppNumber) == 398 && was.HasNetHeader()) s << ", was: " << DescribeNetFile(was);
      break;
    }
    default:
      s << "message kind " << m.msgKind() << ", app " << m.I16(hdr::kAppNumber) << ", " << m.bodyLength()
        << " body bytes";
  }
  if (!m.complete) s << " -- CUT SHORT";
  return s.str();
}

// An empty list is sound and gives a count of 0. The size must be the record size of the list in
// question, as it alone sets where records start.
bool ListRecords(const std::vector<uint8_t>& data, size_t size, bool send, std::ostream& out) {
  const size_t n = data.size() / size;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* r = data.data() + i * size;
    out << "#" << i + 1 << " @" << i * size << " " << DescribeEntry(r, true);
    if (send)
      out << ", from \"" << Escaped(GetText(r + entry::kSize + sendinfo::kSourceDir, sendinfo::kSourceDirWidth))
          << "\" on \"" << Escaped(GetText(r + entry::kSize + sendinfo::kNetworkName, sendinfo::kNetworkNameWidth))
          << "\"";
    out << "\n";
  }
  out << n << (send ? " sends waiting for receipts" : " transfers incomplete") << "\n";
  // A send list of 300 bytes lists one record, then reports damage at byte 256 with 44 bytes left
  // over.
  if (data.size() % size != 0) {
    out << "damaged at byte " << n * size << ": " << data.size() % size << " bytes left over, not a whole "
        << size << "-byte record\n";
    return false;
  }
  return true;
}

}  // namespace

// The count includes a last message that was cut short, so it agrees with the numbered lines above
// it.
bool ListPacket(const std::vector<uint8_t>& data, std::ostream& out) {
  const Scan scan = ScanPacket(data);
  int i = 0;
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
