// The host BBS package's network files, which this system only reads. The
// host writes them with lower-case names ("networks.dat", ...); they are
// found in any case.
//
// "NETWORKS.DAT", in NetDataDir, 100 bytes per network, numbered from 0 in
// file order (the network's letter is a for record 0, b for record 1, ...):
//   offset width field
//        0     1 netKind       0: a network of this packet format; 1, 2, 3:
//                              networks of other mail formats (never offered)
//        1    16 netName       the name, ended by a NUL and NUL-padded
//       17    69 netDataPath   the packet directory (up to 68 characters),
//                              the same form; becomes PacketDir
//       86 int16 netOwnSystem  this BBS's number on the network
// A text of netName or netDataPath ends at its first NUL; a field without
// one (an older writer's blank padding) ends before its trailing blanks.
//
// "networks.json", beside NETWORKS.DAT, is the list a current host keeps
// (it writes NETWORKS.DAT from it on every save, cutting a directory to 68
// characters there): {"networks": [{"type": "...", "name": "...", "dir":
// "...", "sysnum": N, ...}, ...]}, numbered from 0 in array order; a type of
// "fido" or "internet" is another mail format (kind 1, 2), any other type
// this system's own (kind 0). Its texts are of any length.
//
// "BBSDATA.IND", in PacketDir: int16 system numbers, one entry per record of
// "BBSDATA.NET" (any number of them); 0 for a system that cannot be reached
// now, which names no system.
// "BBSDATA.NET", in PacketDir, 68 bytes per system:
//        0 int16 sysNumber
//       15    40 sysName       up to the first NUL (all 40 bytes, less trailing blanks, without one)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace melka {

// A network as the host's network list gives it (a record of "NETWORKS.DAT"
// or an entry of "networks.json").
struct Network {
  std::string netName;
  std::string packetDir;  // holds "P398.NET", "MELKATMP.SND" and the system lists; ends
                          // with a separator (one is added where the list lacks it)
  int16_t ownSystem = 0;
  int index = 0;          // the record's number in the file, from 0 (its letter)
  int kind = 0;           // netKind (byte 0 of the record): only kind 0 is offered
  std::string dirText;    // the directory as the list writes it, which the host joins
                          // to "temp398.net" as it stands
};


constexpr const char* kNetworksDatName = "NETWORKS.DAT";
constexpr const char* kNetworksJsonName = "networks.json";

constexpr int kNetworkRecordSize = 100;
constexpr int kNetKindOffset = 0;
constexpr int kNetNameOffset = 1, kNetNameWidth = 16;
constexpr int kNetDataPathOffset = 17, kNetDataPathWidth = 69;
constexpr int kNetOwnSystemOffset = 86;
constexpr int kMaxListedNetworks = 21;  // letters a to u
constexpr int kOwnKind = 0;             // the only netKind this system works on

constexpr const char* kSystemIndexName = "BBSDATA.IND";
constexpr const char* kSystemNamesName = "BBSDATA.NET";

constexpr int kSystemRecordSize = 68;
constexpr int kSysNumberOffset = 0;
constexpr int kSysNameOffset = 15, kSysNameWidth = 40;

// The packet directory of a directory text: with a final separator ("\\"
// where the text uses only those, else "/") added where it lacks one; empty
// (the current directory) stays empty.
std::string PacketDirOfText(const std::string& text);

// A text of netName or netDataPath: up to the first NUL, else the field less
// its trailing blanks.
std::string NetworkText(const uint8_t* field, size_t width);
// Writes a text into such a field as the host writes it: cut to width - 1
// characters, ended by a NUL and NUL-padded.
void PutNetworkText(uint8_t* field, size_t width, const std::string& text);
// The name in a BBSDATA.NET record's sysName field.
std::string SystemName(const uint8_t* record);

}  // namespace melka
