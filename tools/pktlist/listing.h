// What the packet lister prints: one line per message of a packet, or one
// line per record of a send list or hold list, so that a sysop can see what
// is in them. Damage is listed as far as the file can be read, followed by a
// line naming the byte offset where it goes wrong.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace melka::tools {

// Each returns true when the file was whole and sound.
bool ListPacket(const std::vector<uint8_t>& data, std::ostream& out);
bool ListSendList(const std::vector<uint8_t>& data, std::ostream& out);  // "MELKATMP.SND"
bool ListHoldList(const std::vector<uint8_t>& data, std::ostream& out);  // "MELKATMP.REC"

}  // namespace melka::tools
