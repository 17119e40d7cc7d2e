// The announcement of a system's public key (netCase 23), from the
// announcing system to one other: a PacketHeader (net-file, bodyLength 96,
// or 172 signed), a NetFileHeader with netCase 23, toSystem and fromSystem
// as in the PacketHeader, madeAt and transferId the moment of the
// announcement, blockLength 32, and then the 32 bytes of the Ed25519
// public key. The receiving system keeps it as offered (MELKAKEY.DAT),
// used once its sysop accepts it (MELKACMD key accept), or at once with
// MELKA's --trust-first-key for a system whose key it does not know yet.
// A system whose key is known announces a new one signed by the old one.
#pragma once

#include <cstdint>
#include <string>

#include "formats/netformat.h"
#include "keys/signature.h"

namespace melka {

constexpr int32_t kAnnouncedKeyLength = 32;

// The whole message (without a trailer: the hand-over signs it).
std::string KeyAnnouncementBytes(int16_t fromSystem, int16_t toSystem, const PublicKey& key, double moment);

}  // namespace melka
