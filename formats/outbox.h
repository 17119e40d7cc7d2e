// The outbox: appending finished messages to a PacketDir's "P398.NET", the
// file the host's network software carries. Each message goes in whole or
// not at all, under the file's lock, so that the packet never ends inside a
// message and the system's own programs never interleave their appends.
#pragma once

#include <string>

#include "formats/netformat.h"

namespace melka {

// Appends the 24 + 64 bytes to directory + "P398.NET" (created when missing).
// False when the message could not be written whole.
bool PostNetMessage(const PacketHeader& h, const NetFileHeader& n, const std::string& directory);
// Appends a notice whose body is the text without trailing blanks, to
// directory + "P398.NET"; the header is filled into h.
bool PostNotice(PacketHeader& h, int16_t msgKind, int16_t toSystem, int16_t fromSystem, const std::string& text,
                const std::string& directory);

}  // namespace melka
