#include "formats/outbox.h"

#include "formats/sendjournal.h"
#include "toolkit/checkedio.h"
#include "toolkit/filelock.h"
#include "toolkit/filemaint.h"
#include "toolkit/fileio.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

// Appends one whole message to directory + "P398.NET" (created when
// missing), under the file's lock so that the system's own programs never
// interleave their appends. The bytes go to the file in one write whose
// outcome is checked; a write that fails or is cut short is undone, so that
// the packet never ends in part of a message.
bool AppendMessage(const std::string& directory, const std::string& bytes) {
  const std::string name = directory + kPacketFileName;
  FileLock lock(name);
  // A send that died while appending is cut off first (formats/sendjournal.h).
  if (!UndoUnfinishedPacketLocked(directory)) return false;
  int32_t length = 0;
  const int16_t h = OpenReadWrite(name, length);
  if (h == 0) return false;
  FSEEK(h, length, 0);
  bool ok = FERROR() == 0;
  if (ok) {
    FWRITE(h, bytes.data(), static_cast<uint16_t>(bytes.size()));
    ok = FERROR() == 0;
  }
  const int16_t error = ErrorWord;
  if (!ok) SETFILEN(h, length);
  FCLOSE(h);
  if (!ok) ErrorWord = error;  // the write's error, not the undo's
  return ok;
}

}  // namespace

bool PostNetMessage(const PacketHeader& h, const NetFileHeader& n, const std::string& directory) {
  std::string bytes(reinterpret_cast<const char*>(h.data()), PacketHeader::kSize);
  bytes.append(reinterpret_cast<const char*>(n.data()), NetFileHeader::kSize);
  return AppendMessage(directory, bytes);
}

bool PostNotice(PacketHeader& h, int16_t msgKind, int16_t toSystem, int16_t fromSystem, const std::string& text,
                const std::string& directory) {
  const int16_t length = TRIMLEN(text);
  MakePacketHeader(h, msgKind, 0, toSystem, 1, fromSystem, 0, length);
  std::string bytes(reinterpret_cast<const char*>(h.data()), PacketHeader::kSize);
  bytes.append(text, 0, static_cast<size_t>(length));
  return AppendMessage(directory, bytes);
}

}  // namespace melka
