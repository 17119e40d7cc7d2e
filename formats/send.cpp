#include "formats/send.h"

#include <algorithm>
#include <cmath>

#include "toolkit/clock.h"
#include "toolkit/dirs.h"
#include "toolkit/filelock.h"
#include "toolkit/fileio.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

constexpr int16_t kLookupMask = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;  // 39

// Sets a file's end back to `length`, undoing what a failed send appended.
void CutBack(const std::string& name, int32_t length) {
  const int16_t handle = FOPEN(name, 2);
  if (handle == 0 || FERROR() != 0) return;
  FSEEK(handle, length, 0);
  FWRITE(handle, "", 0);
  FCLOSE(handle);
}

bool Failed() { return FERROR() != 0; }

bool Write(int16_t handle, const void* bytes, uint16_t count) {
  if (count == 0) return true;
  FWRITE(handle, bytes, count);
  return !Failed();
}

// Flushes a mode-1 handle so that a failing flush is seen before the close.
bool Flush(int16_t handle) {
  FSEEK(handle, 0, 1);
  return !Failed();
}

// Appends the SendRecord: FileEntry, SendInfo, FileNote and 64 blanks.
bool WriteSendRecord(int16_t handle, const MessageBuffers& m) {
  const std::string blanks(64, ' ');
  return Write(handle, m.entry.data(), FileEntry::kSize) && Write(handle, m.info.data(), SendInfo::kSize) &&
         Write(handle, m.note.data(), FileNote::kSize) && Write(handle, blanks.data(), 64) && Flush(handle);
}

}  // namespace

SendOutcome LookUpFile(const std::string& fileSpec, FoundFile& found) {
  std::string name = fileSpec;
  int16_t attribute = kLookupMask;
  int32_t date = 0;
  float time = 0;
  int32_t size = 0;
  if (FILEINFO(name, attribute, date, time, size) != 0) return SendOutcome::kNotFound;
  // The directory search's own name, never cut: one that does not fit the
  // fileName field cannot travel intact and is refused.
  if (Found.name.size() > FileEntry::kFileNameWidth) return SendOutcome::kNameTooLong;
  // A larger file cannot be numbered in blocks; it is refused, not sent in part.
  if (size < 0 || size > kMaxSendSize) return SendOutcome::kTooLarge;
  found.name = Found.name;
  found.attribute = attribute;
  found.date = date;
  found.time = time;
  found.size = size;
  return SendOutcome::kOk;
}

SendOutcome WriteSend(const Network& network, const std::vector<int16_t>& destinations, const std::string& fileDir,
                      const FoundFile& found, const SendOptions& options, const BlockShown& shown) {
  const int n = static_cast<int>(destinations.size());
  if (n < 1 || n > kMaxDestinations) return SendOutcome::kBadDestinations;
  if (found.name.size() > FileEntry::kFileNameWidth) return SendOutcome::kNameTooLong;
  if (found.size < 0 || found.size > kMaxSendSize) return SendOutcome::kTooLarge;

  MessageBuffers m;
  const bool scramble = options.scramble;
  const int16_t toSystem = n >= 2 ? 0 : destinations[0];
  const int16_t scrambled = scramble ? -1 : 0;
  const int16_t blockCount = static_cast<int16_t>(found.size / kBlockData + 1);
  // One moment for the whole send: every block carries it.
  const double madeAt = options.moment != 0 ? options.moment : NowDateTime();
  const int32_t today = options.moment != 0 ? static_cast<int32_t>(std::floor(options.moment)) : TodayDayNumber();

  m.header.SetI16(PacketHeader::kToSystem, toSystem);
  m.header.SetI16(PacketHeader::kFromSystem, network.ownSystem);
  m.header.SetI16(PacketHeader::kMsgKind, kMsgKindNetFile);
  m.header.SetI16(PacketHeader::kAppNumber, kAppNumber);
  m.header.SetI16(PacketHeader::kDestCount, static_cast<int16_t>(n >= 2 ? n : 0));
  m.header.SetI32(PacketHeader::kDayNumber, today);

  m.net.SetI16(NetFileHeader::kNetType, kNetType);
  m.net.SetI16(NetFileHeader::kNetCase, kCaseFirstBlock);
  m.net.SetI16(NetFileHeader::kToSystem, toSystem);
  m.net.SetI16(NetFileHeader::kFromSystem, network.ownSystem);
  m.net.SetF64(NetFileHeader::kMadeAt, madeAt);
  m.net.SetI16(NetFileHeader::kScrambled, scrambled);
  m.net.SetI16(NetFileHeader::kBlockCount, blockCount);
  m.net.SetF64(NetFileHeader::kTransferId, madeAt);
  m.net.SetI16(NetFileHeader::kDestTotal, static_cast<int16_t>(n));

  m.entry.SetF64(FileEntry::kTransferId, madeAt);
  m.entry.SetText(FileEntry::kFileName, FileEntry::kFileNameWidth, found.name);
  m.entry.SetI16(FileEntry::kFileAttr, found.attribute);
  m.entry.SetI32(FileEntry::kFileSize, found.size);
  m.entry.SetI32(FileEntry::kFileDate, found.date);
  m.entry.SetF32(FileEntry::kFileTime, found.time);
  m.entry.SetI16(FileEntry::kConfirmsLeft, static_cast<int16_t>(n));
  m.entry.SetI16(FileEntry::kBlocksLeft, blockCount);
  m.entry.SetI16(FileEntry::kTargetDir, options.targetDir);

  m.info.SetText(SendInfo::kSourceDir, SendInfo::kSourceDirWidth, fileDir);
  m.info.SetText(SendInfo::kNetworkName, SendInfo::kNetworkNameWidth, network.netName);
  m.note.SetText(FileNote::kNoteText, FileNote::kNoteTextWidth, "");

  const std::string packetName = network.packetDir + kPacketFileName;
  const std::string listName = network.packetDir + kSendListName;

  // The send list stays locked for the whole send and the packet file while
  // the blocks go in, so that the lengths taken at the opens are still the
  // ends of the files when a failed send is cut back to them: no receiver
  // run removes a record from the list and nothing else is appended
  // meanwhile. Send list before packet file, the order of every program.
  const FileLock listLock(listName);
  const FileLock packetLock(packetName);
  int16_t mode = 3;
  int32_t packetLength = 0;
  const int16_t packet = OPENFILE(packetName, mode, packetLength);
  if (packet == 0 || Failed()) {
    CLOSEFIL(packet);
    return SendOutcome::kWriteFailed;
  }
  // The file is read under the name the lookup found, so that its data are
  // those of the entry whose size was recorded.
  const int16_t source = FOPEN(fileDir + found.name, 0);
  if (source == 0 || Failed()) {
    CLOSEFIL(packet);
    return SendOutcome::kReadFailed;
  }
  mode = 3;
  int32_t listLength = 0;
  const int16_t list = OPENFILE(listName, mode, listLength);
  if (list == 0 || Failed()) {
    CLOSEFIL(list);
    CLOSEFIL(source);
    CLOSEFIL(packet);
    return SendOutcome::kWriteFailed;
  }
  const bool listed = WriteSendRecord(list, m);
  FCLOSE(list);
  if (!listed) {
    CLOSEFIL(source);
    CLOSEFIL(packet);
    CutBack(listName, listLength);
    return SendOutcome::kWriteFailed;
  }

  if (scramble) {
    std::string name = found.name;
    SCRAMBLE(name);
    m.entry.SetText(FileEntry::kFileName, FileEntry::kFileNameWidth, name);
  }

  SendOutcome outcome = SendOutcome::kOk;
  int32_t left = found.size;
  int32_t offset = 0;
  std::string data;
  for (int16_t b = 1; b <= blockCount && outcome == SendOutcome::kOk; ++b) {
    if (shown) shown(b);
    const int32_t length = std::min(kBlockData, left);
    left -= length;
    const int32_t blockLength = length + (b == 1 ? kFirstBlockExtra : 0);
    m.net.SetI32(NetFileHeader::kBlockLength, blockLength);
    m.header.SetI32(PacketHeader::kBodyLength, blockLength + NetFileHeader::kSize);
    m.net.SetI16(NetFileHeader::kBlockNumber, b);
    m.net.SetI32(NetFileHeader::kBlockOffset, offset);
    data.assign(length, ' ');
    if (length > 0) {
      ErrorWord = 0;
      FREAD(source, data.data(), static_cast<uint16_t>(length));
      // A file that ends before its directory size is not sent in part.
      if (Failed()) {
        outcome = SendOutcome::kReadFailed;
        break;
      }
    }
    offset += length;
    bool written = Write(packet, m.header.data(), PacketHeader::kSize);
    for (int i = 0; written && n >= 2 && i < n; ++i) {
      FWRITINT(packet, destinations[i]);
      written = !Failed();
    }
    if (b > 1) m.net.SetI16(NetFileHeader::kNetCase, kCaseFurtherBlock);
    written = written && Write(packet, m.net.data(), NetFileHeader::kSize);
    if (b == 1) {
      written = written && Write(packet, m.entry.data(), FileEntry::kSize) &&
                Write(packet, m.note.data(), FileNote::kSize);
    }
    if (scramble) SCRAMBLE(data);
    written = written && Write(packet, data.data(), static_cast<uint16_t>(length));
    if (!written) outcome = SendOutcome::kWriteFailed;
  }
  if (outcome == SendOutcome::kOk && !Flush(packet)) outcome = SendOutcome::kWriteFailed;
  FCLOSE(packet);
  FCLOSE(source);
  if (outcome != SendOutcome::kOk) {
    CutBack(packetName, packetLength);
    CutBack(listName, listLength);
  }
  return outcome;
}

SendOutcome SendFile(const Network& network, const std::vector<int16_t>& destinations, const std::string& fileSpec,
                     const SendOptions& options) {
  std::string name = fileSpec;
  std::string dir;
  FILEPATH(name, dir);
  FoundFile found;
  const SendOutcome looked = LookUpFile(dir + name, found);
  if (looked != SendOutcome::kOk) return looked;
  return WriteSend(network, destinations, dir, found, options);
}

}  // namespace melka
