/*
 * Builds the two headers of outgoing messages and appends finished messages to the packet file in
 * a given directory. The caller fills a packet header and a net header with the two Make
 * functions, then hands both to PostNetMessage. PostNotice makes its own packet header and puts
 * text after it instead. Both posting functions gather the message into one string first, since
 * AppendMessage can undo a single write as a whole.
 */
#include "receiver/netformat.h"

#include <unistd.h>

#include "toolkit/clock.h"
#include "toolkit/dospath.h"
#include "toolkit/filemaint.h"
#include "toolkit/fileio.h"
#include "toolkit/strings.h"

namespace melka {

void MakePacketHeader(PacketHeader& h, int16_t msgKind, int16_t appNumber, int16_t toSystem, int16_t textFlag,
                      int16_t fromSystem, int16_t destCount, int16_t bodyLength) {
  // Clear has to come first, as it would wipe the fields set below.
  h.Clear();
  h.SetI16(PacketHeader::kToSystem, toSystem);
  h.SetI16(PacketHeader::kTextFlag, textFlag);
  h.SetI16(PacketHeader::kFromSystem, fromSystem);
  h.SetI16(PacketHeader::kMsgKind, msgKind);
  h.SetI16(PacketHeader::kAppNumber, appNumber);
  h.SetI16(PacketHeader::kDestCount, destCount);
  h.SetI32(PacketHeader::kDayNumber, TodayDayNumber());
  h.SetI32(PacketHeader::kBodyLength, bodyLength);
}

// The time stamp is taken when the header is made, not when it is posted.
void MakeNetFileHeader(NetFileHeader& n, int16_t netType, int16_t netCase, int16_t toSystem, int16_t fromSystem,
                       int16_t scrambled, int16_t blockLength, int16_t blockCount, int16_t blockNumber,
                       double transferId, int16_t destTotal, int32_t blockOffset) {
  n.Clear();
  n.SetI16(NetFileHeader::kNetType, netType);
  n.SetI16(NetFileHeader::kNetCase, netCase);
  n.SetI16(NetFileHeader::kToSystem, toSystem);
  n.SetI16(NetFileHeader::kFromSystem, fromSystem);
  n.SetF64(NetFileHeader::kMadeAt, NowDateTime());
  n.SetI16(NetFileHeader::kScrambled, scrambled);
  n.SetI32(NetFileHeader::kBlockLength, blockLength);
  n.SetI16(NetFileHeader::kBlockCount, blockCount);
  n.SetI16(NetFileHeader::kBlockNumber, blockNumber);
  n.SetF64(NetFileHeader::kTransferId, transferId);
  n.SetI16(NetFileHeader::kDestTotal, destTotal);
  n.SetI32(NetFileHeader::kBlockOffset, blockOffset);
}

namespace {

// Appends one whole message to directory + "P398.NET" (created when
// missing). The bytes go to the file in one write whose outcome is checked;
// a write that fails or is cut short is undone, so that the packet never ends
// in part of a message.
bool AppendMessage(const std::string& directory, const std::string& bytes) {
  // OPENFILE changes mode to tell what it did: 2 is an existing file, which needs the seek to its
  // end, 1 a new one.
  int16_t mode = 2;
  int32_t length = 0;
  const std::string name = directory + kPacketFileName;
  const int16_t h = OPENFILE(name, mode, length);
  if (h == 0) return false;
  if (mode == 2) FSEEK(h, length, 0);
  FWRITE(h, bytes.data(), static_cast<uint16_t>(bytes.size()));
  bool ok = FERROR() == 0;
  if (ok && mode == 1) {  // a new file: its writes are gathered; a seek flushes them
    FSEEK(h, 0, 1);
    ok = FERROR() == 0;
  }
  // length is still the size before this message, so cutting back to it keeps the earlier messages
  // whole.
  if (!ok) SETFILEN(h, length);
  FCLOSE(h);
  // Cut again by name after the close, which may itself have written gathered bytes out.
  if (!ok) ::truncate(HostPath(name).c_str(), length);
  return ok;
}

}  // namespace

// False means that nothing of the message was kept, so the caller may post it again.
bool PostNetMessage(const PacketHeader& h, const NetFileHeader& n, const std::string& directory) {
  std::string bytes(reinterpret_cast<const char*>(h.data()), PacketHeader::kSize);
  bytes.append(reinterpret_cast<const char*>(n.data()), NetFileHeader::kSize);
  return AppendMessage(directory, bytes);
}

// Whatever h held is overwritten; afterwards it holds the header as posted.
bool PostNotice(PacketHeader& h, int16_t msgKind, int16_t toSystem, int16_t fromSystem, const std::string& text,
                const std::string& directory) {
  // One length serves both the header and the copy: with 40, the header says 40 and 40 characters
  // follow it, so a reader stepping by body length lands on the next message.
  const int16_t length = TRIMLEN(text);
  MakePacketHeader(h, msgKind, 0, toSystem, 1, fromSystem, 0, length);
  std::string bytes(reinterpret_cast<const char*>(h.data()), PacketHeader::kSize);
  bytes.append(text, 0, static_cast<size_t>(length));
  return AppendMessage(directory, bytes);
}

}  // namespace melka
