/*
 * Builds a key announcement in one pass: both headers are filled with lengths that already count
 * the key, then the raw key bytes are appended.
 */
#include "keys/announce.h"

namespace melka {

std::string KeyAnnouncementBytes(int16_t fromSystem, int16_t toSystem, const PublicKey& key, double moment) {
  PacketHeader h;
  NetFileHeader n;
  // This length covers the NetFileHeader and the key together, while blockLength below counts the
  // key alone.
  MakePacketHeader(h, NetFilePacket(toSystem, fromSystem,
                                    static_cast<int16_t>(NetFileHeader::kSize + kAnnouncedKeyLength)));
  MakeNetFileHeaderAt(n,
                      {.netType = kNetType,
                       .netCase = kCaseKeyAnnounce,
                       .toSystem = toSystem,
                       .fromSystem = fromSystem,
                       .blockLength = static_cast<int16_t>(kAnnouncedKeyLength),
                       .transferId = moment},
                      moment);
  std::string bytes = NetMessageBytes(h, n);
  bytes.append(reinterpret_cast<const char*>(key.data()), key.size());
  return bytes;
}

}  // namespace melka
