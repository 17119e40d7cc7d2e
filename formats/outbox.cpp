#include "formats/outbox.h"

#include <span>

#include "formats/netformat.h"
#include "formats/sendjournal.h"
#include "toolkit/checkedio.h"
#include "toolkit/filemaint.h"
#include "toolkit/fileio.h"
#include "toolkit/doserror.h"
#include "toolkit/strings.h"

namespace melka {

Outbox::Outbox(const std::string& directory) : lock_(directory + kPacketFileName) {
  // A send that died while appending is cut off first (formats/sendjournal.h),
  // so that nothing appended now is lost to its later undo.
  if (!UndoUnfinishedPacketLocked(directory)) return;
  handle_ = OpenReadWrite(directory + kPacketFileName, length_);
  // A packet already past what a receiver can walk takes nothing more.
  if (handle_ != 0 && FSIZE(handle_) > kMaxPacketLength) {
    FCLOSE(handle_);
    handle_ = 0;
    ErrorWord = kDiskFull;
  }
}

Outbox::~Outbox() {
  if (handle_ != 0) FCLOSE(handle_);
}

// The bytes go to the file in one write whose outcome is checked; a write
// that fails or is cut short is undone, so that the packet never ends in
// part of a message.
bool Outbox::Append(const std::string& bytes) {
  if (handle_ == 0) return false;
  if (length_ + static_cast<int64_t>(bytes.size()) > kMaxPacketLength) {
    ErrorWord = kDiskFull;  // as a full disk: the message waits for the packet to be carried off
    return false;
  }
  const FPiece piece{bytes.data(), static_cast<uint32_t>(bytes.size())};
  ErrorWord = 0;
  FWRITEV(handle_, length_, std::span<const FPiece>(&piece, 1));
  if (ErrorWord != 0) {
    const int16_t error = ErrorWord;
    SETFILEN(handle_, length_);
    ErrorWord = error;  // the write's error, not the undo's
    return false;
  }
  length_ += static_cast<int32_t>(bytes.size());
  return true;
}

std::string NetMessageBytes(const PacketHeader& h, const NetFileHeader& n) {
  std::string bytes(reinterpret_cast<const char*>(h.data()), PacketHeader::kSize);
  bytes.append(reinterpret_cast<const char*>(n.data()), NetFileHeader::kSize);
  return bytes;
}

std::string NoticeBytes(PacketHeader& h, int16_t msgKind, int16_t toSystem, int16_t fromSystem, const std::string& text) {
  const int16_t length = TRIMLEN(text);
  MakePacketHeader(h, msgKind, 0, toSystem, 1, fromSystem, 0, length);
  std::string bytes(reinterpret_cast<const char*>(h.data()), PacketHeader::kSize);
  bytes.append(text, 0, static_cast<size_t>(length));
  return bytes;
}

bool PostNetMessage(const PacketHeader& h, const NetFileHeader& n, const std::string& directory) {
  return Outbox(directory).Append(NetMessageBytes(h, n));
}

bool PostNotice(PacketHeader& h, int16_t msgKind, int16_t toSystem, int16_t fromSystem, const std::string& text,
                const std::string& directory) {
  return Outbox(directory).Append(NoticeBytes(h, msgKind, toSystem, fromSystem, text));
}

}  // namespace melka
