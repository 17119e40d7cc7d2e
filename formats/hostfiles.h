// The host BBS package's network files, which this system only reads.
//
// "NETWORKS.DAT", in NetDataDir, 100 bytes per network:
//   offset width field
//        1    15 netName       text, one terminating character, blank padding
//       17    60 netDataPath   the same form; becomes PacketDir
//       86 int16 netOwnSystem  this BBS's number on the network
// "BBSDATA.IND", in PacketDir: int16 system numbers.
// "BBSDATA.NET", in PacketDir, 68 bytes per system:
//        0 int16 sysNumber
//       15    40 sysName       up to the first NUL (all 40 bytes, less trailing blanks, without one)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace melka {

constexpr int kNetworkRecordSize = 100;
constexpr int kNetNameOffset = 1, kNetNameWidth = 15;
constexpr int kNetDataPathOffset = 17, kNetDataPathWidth = 60;
constexpr int kNetOwnSystemOffset = 86;
constexpr int kMaxListedNetworks = 21;  // letters a to u

constexpr int kSystemRecordSize = 68;
constexpr int kSysNameOffset = 15, kSysNameWidth = 40;
constexpr int kMaxIndexEntries = 1000;

// A text of netName or netDataPath: the field less trailing blanks and less
// the terminating character before them.
std::string NetworkText(const uint8_t* field, size_t width);
// The name in a BBSDATA.NET record's sysName field.
std::string SystemName(const uint8_t* record);

}  // namespace melka
