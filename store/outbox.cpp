#include "store/outbox.h"

#include <algorithm>
#include <span>
#include <vector>

#include "formats/netformat.h"
#include "store/sendjournal.h"
#include "toolkit/checkedio.h"
#include "toolkit/doserror.h"
#include "toolkit/filemaint.h"
#include "toolkit/fileio.h"
#include "toolkit/strings.h"

namespace melka {

bool StillNamed(int16_t handle, const std::string& name) {
  FileId held, named;
  return FFILEID(handle, held) && NamedFileId(name, named) && held == named;
}

Outbox::Outbox(const std::string& directory) : name_(directory + kPacketFileName) { Open(); }

Outbox::~Outbox() { Close(); }

void Outbox::Open() {
  lock_ = std::make_unique<FileLock>(name_);
  // A send that died while appending is cut off first (store/sendjournal.h),
  // so that nothing appended now is lost to its later undo.
  const std::string directory = name_.substr(0, name_.size() - std::string(kPacketFileName).size());
  if (!UndoUnfinishedPacketLocked(directory)) return;
  handle_ = OpenReadWrite(name_, length_);
  if (handle_ != 0 && !FFILEID(handle_, id_)) Close();
  // A packet already past what a receiver can walk takes nothing more.
  if (handle_ != 0 && FSIZE(handle_) > kMaxPacketLength) {
    Close();
    ErrorWord = kDiskFull;
  }
}

namespace {

// Whether the bytes read are the messages, but for the moment each message
// was written (writtenAt): the same messages posted by another run.
bool SameMessages(const std::string& read, const std::string& messages) {
  if (read.size() != messages.size()) return false;
  std::vector<size_t> stamps;
  for (size_t at = 0; at + PacketHeader::kSize <= messages.size();) {
    const auto* h = reinterpret_cast<const uint8_t*>(messages.data() + at);
    const int16_t destCount = GetI16(h + PacketHeader::kDestCount);
    stamps.push_back(at + PacketHeader::kWrittenAt);
    at += PacketHeader::kSize + (destCount >= 1 ? 2 * static_cast<size_t>(destCount) : 0) +
          static_cast<size_t>(GetI32(h + PacketHeader::kBodyLength));
  }
  for (size_t i = 0, s = 0; i < read.size(); ++i) {
    if (s < stamps.size() && i >= stamps[s] + 4) ++s;
    if (s < stamps.size() && i >= stamps[s]) continue;
    if (read[i] != messages[i]) return false;
  }
  return true;
}

}  // namespace

bool Outbox::Holds(const std::string& messages) {
  if (handle_ == 0 || messages.size() < PacketHeader::kSize) return false;
  const int32_t length = FLENGTH(handle_);
  PacketHeader h;
  std::string read(messages.size(), '\0');
  // Message by message, by each one's own framing.
  for (int64_t at = 0; at + static_cast<int64_t>(PacketHeader::kSize) <= length;) {
    if (!ReadAt(handle_, static_cast<int32_t>(at), h.data(), PacketHeader::kSize)) return false;
    const int16_t destCount = h.I16(PacketHeader::kDestCount);
    const int32_t bodyLength = h.I32(PacketHeader::kBodyLength);
    if (bodyLength < 0 || destCount < 0) return false;
    if (at + static_cast<int64_t>(messages.size()) <= length &&
        std::equal(h.data(), h.data() + PacketHeader::kWrittenAt, messages.data(),
                   [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); })) {
      if (!ReadAt(handle_, static_cast<int32_t>(at), read.data(), static_cast<uint16_t>(read.size()))) return false;
      if (SameMessages(read, messages)) return true;
    }
    at += static_cast<int64_t>(PacketHeader::kSize) + (destCount >= 1 ? 2 * int64_t{destCount} : 0) + bodyLength;
  }
  return false;
}

bool Outbox::HoldsAt(const FileId& id, int32_t offset, const std::string& messages) {
  if (handle_ == 0 || !(id == id_) || offset < 0 ||
      int64_t{offset} + static_cast<int64_t>(messages.size()) > FLENGTH(handle_))
    return false;
  std::string read(messages.size(), '\0');
  return ReadAt(handle_, offset, read.data(), static_cast<uint16_t>(read.size())) && SameMessages(read, messages);
}

bool Outbox::Where(FileId& id, int32_t& length) const {
  if (handle_ == 0) return false;
  id = id_;
  length = length_;
  return true;
}

void Outbox::Close() {
  if (handle_ != 0) FCLOSE(handle_);
  handle_ = 0;
  lock_.reset();
}

bool Outbox::Append(const std::string& bytes) {
  // The host takes the file at most once between two of its passes; a few
  // tries are more than it can take away.
  for (int tries = 0; tries < 4; ++tries) {
    if (!Write(bytes)) return false;
    if (StillNamed(handle_, name_)) return true;
    // Taken while it was written: the same messages again, into the new
    // file. The name opened again is the judge: a look-up that failed on
    // its way leads to the same file, which holds them already.
    const FileId written = id_;
    Close();
    Open();
    if (handle_ != 0 && id_ == written) return true;
  }
  ErrorWord = kAccessDenied;
  return false;
}

// The bytes go to the file in one write whose outcome is checked; a write
// that fails or is cut short is undone, so that the packet never ends in
// part of a message.
bool Outbox::Write(const std::string& bytes) {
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

bool PostNetMessage(const PacketHeader& h, const NetFileHeader& n, const std::string& directory) {
  return Outbox(directory).Append(NetMessageBytes(h, n));
}

bool PostNotice(PacketHeader& h, int16_t msgKind, int16_t toSystem, int16_t fromSystem, const std::string& text,
                const std::string& directory) {
  return Outbox(directory).Append(NoticeBytes(h, msgKind, toSystem, fromSystem, text));
}

}  // namespace melka
