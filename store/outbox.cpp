#include "store/outbox.h"

#include "formats/netformat.h"
#include "keys/signer.h"
#include "store/handover.h"
#include "toolkit/doserror.h"
#include "toolkit/filelock.h"
#include "toolkit/fileio.h"

namespace melka {

FileStatus PostMessages(const std::string& directory, const std::string& given, bool* passed,
                        const std::function<bool(const FileId&)>& beforeSeal) {
  if (passed != nullptr) *passed = false;
  // Net-file messages to systems whose keys this system knows go signed.
  const std::string bytes = SignedForPeers(given);
  // A batch past what a receiver can walk is never made.
  if (static_cast<int64_t>(bytes.size()) > kMaxPacketLength)
    return FileStatus(FileStep::kWrite, directory + kHandOverWritingName, kDiskFull);
  const FileLock lock(directory + kOutboxLockName);
  return HandOverBytes(directory, bytes, passed, beforeSeal);
}

FileStatus PostNetMessage(const PacketHeader& h, const NetFileHeader& n, const std::string& directory) {
  return PostMessages(directory, NetMessageBytes(h, n));
}

FileStatus PostNotice(PacketHeader& h, int16_t msgKind, int16_t toSystem, int16_t fromSystem, const std::string& text,
                      const std::string& directory) {
  return PostMessages(directory, NoticeBytes(h, msgKind, toSystem, fromSystem, text));
}

}  // namespace melka
