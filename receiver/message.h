// One message of the packet as the walk has read it: its two headers, its
// destination list, where it lies in the packet, and the two systems it is
// between. The walk reads each message into one and hands it, unchanged, to
// its handler and to every report about it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/netformat.h"

namespace melka {

// The systems a message is between: this system (its own number where it
// is known, else the message's toSystem), and the system it came from.
struct Systems {
  int16_t local = 0;
  int16_t remote = 0;
};

struct IncomingMessage {
  PacketHeader header;
  NetFileHeader net;
  std::vector<int16_t> destinations;  // the list after the header, when it has one
  int32_t start = 0;  // where it begins in the packet
  int32_t end = 0;    // where the next one begins
  Systems systems;
  std::string signedBy;  // the fingerprint of the known key that signed it; empty when unsigned
};

}  // namespace melka
