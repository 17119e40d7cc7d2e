/*
 * Builds packet and net-file headers, and whole messages from them, in memory; nothing here writes
 * to a file or checks the values it is given. The makers without a moment read the clock and pass
 * it to their "At" forms, and the overloads with named fields unpack into the positional ones, so
 * every route ends in the same two functions that set the bytes. NetMessageBytes joins headers the
 * caller has already filled, while NoticeBytes fills its own, because the body length is known
 * only once the text is trimmed.
 */
#include "formats/netformat.h"

#include "toolkit/clock.h"
#include "toolkit/strings.h"

namespace melka {

void MakePacketHeader(PacketHeader& h, int16_t msgKind, int16_t appNumber, int16_t toSystem, int16_t textFlag,
                      int16_t fromSystem, int16_t destCount, int16_t bodyLength) {
  MakePacketHeaderAt(h, msgKind, appNumber, toSystem, textFlag, fromSystem, destCount, bodyLength, UnixSeconds32());
}

void MakePacketHeaderAt(PacketHeader& h, int16_t msgKind, int16_t appNumber, int16_t toSystem, int16_t textFlag,
                        int16_t fromSystem, int16_t destCount, int16_t bodyLength, uint32_t writtenAt) {
  // The setters below skip offsets 6 and 22, so what those hold comes from Clear alone.
  h.Clear();
  h.SetI16(PacketHeader::kToSystem, toSystem);
  h.SetI16(PacketHeader::kTextFlag, textFlag);
  h.SetI16(PacketHeader::kFromSystem, fromSystem);
  h.SetI16(PacketHeader::kMsgKind, msgKind);
  h.SetI16(PacketHeader::kAppNumber, appNumber);
  h.SetI16(PacketHeader::kDestCount, destCount);
  PutU32(h.data() + PacketHeader::kWrittenAt, writtenAt);
  // The field is 32 bits wide but the parameter only 16, so a body may have at most 32767 bytes.
  // The largest block message fits: 64 + 128 + 32000 = 32192.
  h.SetI32(PacketHeader::kBodyLength, bodyLength);
}

void MakeNetFileHeader(NetFileHeader& n, int16_t netType, int16_t netCase, int16_t toSystem, int16_t fromSystem,
                       int16_t scrambled, int16_t blockLength, int16_t blockCount, int16_t blockNumber,
                       double transferId, int16_t destTotal, int32_t blockOffset) {
  MakeNetFileHeaderAt(n, netType, netCase, toSystem, fromSystem, scrambled, blockLength, blockCount, blockNumber,
                      transferId, destTotal, blockOffset, NowDateTime());
}

void MakeNetFileHeaderAt(NetFileHeader& n, int16_t netType, int16_t netCase, int16_t toSystem, int16_t fromSystem,
                         int16_t scrambled, int16_t blockLength, int16_t blockCount, int16_t blockNumber,
                         double transferId, int16_t destTotal, int32_t blockOffset, double madeAt) {
  // Clear also covers bytes 44 to 63, which no setter here fills. A requested name or a receipt's
  // hash therefore has to be put in after this call, or it would be wiped.
  n.Clear();
  n.SetI16(NetFileHeader::kNetType, netType);
  n.SetI16(NetFileHeader::kNetCase, netCase);
  n.SetI16(NetFileHeader::kToSystem, toSystem);
  n.SetI16(NetFileHeader::kFromSystem, fromSystem);
  n.SetF64(NetFileHeader::kMadeAt, madeAt);
  n.SetI16(NetFileHeader::kScrambled, scrambled);
  n.SetI32(NetFileHeader::kBlockLength, blockLength);
  n.SetI16(NetFileHeader::kBlockCount, blockCount);
  n.SetI16(NetFileHeader::kBlockNumber, blockNumber);
  n.SetF64(NetFileHeader::kTransferId, transferId);
  n.SetI16(NetFileHeader::kDestTotal, destTotal);
  n.SetI32(NetFileHeader::kBlockOffset, blockOffset);
}

void MakePacketHeader(PacketHeader& h, const PacketFields& f) { MakePacketHeaderAt(h, f, UnixSeconds32()); }

void MakePacketHeaderAt(PacketHeader& h, const PacketFields& f, uint32_t writtenAt) {
  MakePacketHeaderAt(h, f.msgKind, f.appNumber, f.toSystem, f.textFlag, f.fromSystem, f.destCount, f.bodyLength,
                     writtenAt);
}

PacketFields NetFilePacket(int16_t toSystem, int16_t fromSystem, int16_t bodyLength) {
  // textFlag and destCount are left out and stay 0, which tells a reader that no destination list
  // follows; a caller that adds one must set destCount itself.
  return {.msgKind = kMsgKindNetFile,
          .appNumber = kAppNumber,
          .toSystem = toSystem,
          .fromSystem = fromSystem,
          .bodyLength = bodyLength};
}

void MakeNetFileHeader(NetFileHeader& n, const NetFileFields& f) { MakeNetFileHeaderAt(n, f, NowDateTime()); }

void MakeNetFileHeaderAt(NetFileHeader& n, const NetFileFields& f, double madeAt) {
  // Nearly all these arguments are int16, so the compiler would not notice two of them swapped;
  // their order must follow the parameter list.
  MakeNetFileHeaderAt(n, f.netType, f.netCase, f.toSystem, f.fromSystem, f.scrambled, f.blockLength, f.blockCount,
                      f.blockNumber, f.transferId, f.destTotal, f.blockOffset, madeAt);
}

std::string NetMessageBytes(const PacketHeader& h, const NetFileHeader& n) {
  // The result is 88 bytes. Data of a block goes behind them, and the bodyLength in h must already
  // count it together with the 64 of the NetFileHeader.
  std::string bytes(reinterpret_cast<const char*>(h.data()), PacketHeader::kSize);
  bytes.append(reinterpret_cast<const char*>(n.data()), NetFileHeader::kSize);
  return bytes;
}

std::string NoticeBytes(PacketHeader& h, int16_t msgKind, int16_t toSystem, int16_t fromSystem, const std::string& text) {
  // A one-line notice is shown as it stands: a name that came in a packet
  // goes out with "?" for each byte that is not printable ASCII.
  const std::string shown = msgKind == kMsgKindOneLineNotice ? PrintableText(text) : text;
  // The length is taken from the text as it will go out, and the same number goes into the header
  // and limits the append. If the two differed, a reader stepping by bodyLength would miss the
  // start of the next message. "Hi" with three blanks behind it gives length 2 and 26 bytes in
  // all.
  const int16_t length = TRIMLEN(shown);
  MakePacketHeader(h, {.msgKind = msgKind, .toSystem = toSystem, .textFlag = 1, .fromSystem = fromSystem, .bodyLength = length});
  std::string bytes(reinterpret_cast<const char*>(h.data()), PacketHeader::kSize);
  bytes.append(shown, 0, static_cast<size_t>(length));
  return bytes;
}

std::string FitNoticeLine(const std::string& text) {
  if (text.size() <= kNoticeLineMax) return text;
  // A text of 79 characters passes whole; one of 80 keeps its first 76, and the dots bring it back
  // to 79.
  return text.substr(0, kNoticeLineMax - 3) + "...";
}

}  // namespace melka
