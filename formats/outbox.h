// The outbox: appending finished messages to a PacketDir's "P398.NET", the
// file the host's network software carries. Each message goes in whole or
// not at all, under the file's lock, so that the packet never ends inside a
// message and the system's own programs never interleave their appends.
// An Outbox holds the file open and locked for a batch of appends; while one
// is alive, nothing else of the same process may post to that directory
// (the lock would wait for itself).
#pragma once

#include <cstdint>
#include <string>

#include "formats/netformat.h"
#include "toolkit/filelock.h"

namespace melka {

class Outbox {
 public:
  // Locks directory + "P398.NET" and opens it (created when missing).
  explicit Outbox(const std::string& directory);
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Appends the bytes of one or more whole messages in one write; a write
  // that fails or is cut short is undone. False when they are not in whole.
  bool Append(const std::string& bytes);

 private:
  FileLock lock_;
  int16_t handle_ = 0;
  int32_t length_ = 0;
};

// The 24 + 64 bytes of a net-file message.
std::string NetMessageBytes(const PacketHeader& h, const NetFileHeader& n);
// A notice whose body is the text without trailing blanks; the header is
// filled into h.
std::string NoticeBytes(PacketHeader& h, int16_t msgKind, int16_t toSystem, int16_t fromSystem, const std::string& text);

// The host keeps at most this many characters of a one-line notice.
constexpr size_t kNoticeLineMax = 79;
// A one-line notice of this system's own (a refusal with its reason, a
// failure with a path) as the host keeps it: a longer text is cut to
// kNoticeLineMax characters, its last three "...". The log keeps the whole.
std::string FitNoticeLine(const std::string& text);

// Appends the 24 + 64 bytes to directory + "P398.NET" (created when missing).
// False when the message could not be written whole.
bool PostNetMessage(const PacketHeader& h, const NetFileHeader& n, const std::string& directory);
// Appends a notice whose body is the text without trailing blanks, to
// directory + "P398.NET"; the header is filled into h.
bool PostNotice(PacketHeader& h, int16_t msgKind, int16_t toSystem, int16_t fromSystem, const std::string& text,
                const std::string& directory);

}  // namespace melka
