#include "receiver/melka.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "formats/configrecord.h"
#include "receiver/filenames.h"
#include "receiver/receipts.h"
#include "receiver/receiverstate.h"
#include "formats/dropincoming.h"
#include "formats/holdlist.h"
#include "formats/outbox.h"
#include "formats/sendjournal.h"
#include "toolkit/checkedio.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/filelock.h"
#include "toolkit/fileio.h"
#include "toolkit/numtext.h"
#include "toolkit/product.h"
#include "toolkit/program.h"
#include "toolkit/runlog.h"
#include "toolkit/screen.h"
#include "toolkit/strings.h"

namespace melka {

std::string PacketPathOf(const std::string& commandLine) {
  std::string line = commandLine;
  line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
  UPCASE(line);
  const int16_t trimmed = TRIMLEN(line);
  if (trimmed == 0) return "";
  const int16_t blank = FINDSTR(line, " ", 1);
  const int16_t wordLength = blank > 0 ? static_cast<int16_t>(blank - 1) : trimmed;
  return line.substr(0, static_cast<size_t>(wordLength));
}

std::string PacketDirOf(const std::string& packetPath) {
  return packetPath.substr(0, LastSeparator(packetPath, packetPath.size()));
}

void ReportFailure(const std::string& text) {
  PRINTEOL(FitRow(text, 1), 9, 1, ColourTable[14]);
  LogLine(text);
  NoteOutcome(kExitRetry);
}

namespace {

constexpr const char* kProgram = "MELKA";
constexpr int32_t kHeadersSize = static_cast<int32_t>(PacketHeader::kSize + NetFileHeader::kSize);

// What the walk went through, for the run's last log line.
struct WalkCount {
  long messages = 0;
  long passedOver = 0;  // messages of other programs and notices
};

void ShowMessageLine(const ReceiverState& s) {
  PRINTEOL("Handling TRAVO Type:" + NumText(s.buf.net.I16(NetFileHeader::kNetType)) + "  Case:" +
               NumText(s.buf.net.I16(NetFileHeader::kNetCase)),
           5, 1, ColourTable[10]);
}

// Reads a header of size bytes from the packet, of which only left are there
// (fewer when it ends first); false when the read failed, which stops the
// walk.
bool ReadHeaderBytes(ReceiverState& s, uint8_t* dest, int32_t left, size_t size) {
  const int32_t count = left < static_cast<int32_t>(size) ? left : static_cast<int32_t>(size);
  if (count <= 0 || ReadExact(s.packet.Handle(), dest, static_cast<uint16_t>(count)) || ErrorWord == -1) return true;
  ReportFailure("Could Not Read The Packet " + s.packetPath + ": " + ErrorInWords(ErrorWord));
  return false;
}

bool IsNetFileMessage(const PacketHeader& h) {
  return h.I16(PacketHeader::kMsgKind) == kMsgKindNetFile && h.I16(PacketHeader::kAppNumber) == kAppNumber;
}

// A message of another program (or a notice), its header read: passed over
// by its own length, the header, the destination list when there is one and
// the body. False when that length runs past the end of the packet or the
// packet cannot be read on: the walk stops there.
bool PassOver(ReceiverState& s, int32_t start, int32_t left) {
  const PacketHeader& h = s.buf.header;
  const int16_t destCount = h.I16(PacketHeader::kDestCount);
  const int32_t body = h.I32(PacketHeader::kBodyLength);
  const int64_t length = static_cast<int64_t>(PacketHeader::kSize) + (destCount >= 2 ? 2 * int64_t{destCount} : 0) +
                         int64_t{body};
  if (body < 0 || length > left) {
    ReportDamage(s, "Refused Message",
                 "a message of kind" + NumText(h.I16(PacketHeader::kMsgKind)) + " of" +
                     NumText(static_cast<double>(length)) + " bytes runs past the end of the packet (" +
                     NumText(left) + " bytes left), walk stopped");
    return false;
  }
  ErrorWord = 0;
  FSEEK(s.packet.Handle(), static_cast<int32_t>(length) - static_cast<int32_t>(PacketHeader::kSize), 1);
  if (ErrorWord > 0) {
    ReportFailure("Could Not Read The Packet " + s.packetPath + ": " + ErrorInWords(ErrorWord));
    return false;
  }
  s.packet.walkPos = start + static_cast<int32_t>(length);
  return true;
}

// One pass per message; every pass takes at least the 24 header bytes, so
// the walk ends.
WalkCount Walk(ReceiverState& s) {
  WalkCount count;
  do {
    s.buf.Clear();
    const int32_t before = s.packet.walkPos;
    const int32_t left = s.packet.Left();
    ++count.messages;
    if (!ReadHeaderBytes(s, s.buf.header.data(), left, PacketHeader::kSize)) break;
    if (left >= static_cast<int32_t>(PacketHeader::kSize) && !IsNetFileMessage(s.buf.header)) {
      s.localSystem = s.buf.header.I16(PacketHeader::kToSystem);
      s.remoteSystem = s.buf.header.I16(PacketHeader::kFromSystem);
      ++count.passedOver;
      if (!PassOver(s, before, left)) break;
      continue;
    }
    const int32_t netLeft = left - static_cast<int32_t>(PacketHeader::kSize);
    if (!ReadHeaderBytes(s, s.buf.net.data(), netLeft, NetFileHeader::kSize)) break;
    s.packet.walkPos = before + kHeadersSize;
    ShowMessageLine(s);
    s.localSystem = s.buf.header.I16(PacketHeader::kToSystem);
    s.remoteSystem = s.buf.header.I16(PacketHeader::kFromSystem);
    if (left < kHeadersSize) {
      // The end of the packet cut the headers short: nothing of it is used.
      if (left > 0) ReportDamage(s, "Refused Message", "cut short by the end of the packet");
      else --count.messages;  // an empty packet holds none
      break;
    }
    if (s.buf.net.I16(NetFileHeader::kNetType) != kNetType) continue;
    s.holdDir = Trimmed(Config.HoldDir());
    const int16_t netCase = s.buf.net.I16(NetFileHeader::kNetCase);
    if (netCase != kCaseFirstBlock && netCase != kCaseFurtherBlock) {
      FlushBlocks(s);
      FlushFinished(s);
    }
    switch (s.buf.net.I16(NetFileHeader::kNetCase)) {
      case kCaseFirstBlock:
      case kCaseFurtherBlock:
        HandleBlock(s);
        break;
      case kCaseReceipt:
        HandleReceipt(s);
        break;
      case kCasePollRequest:
        HandlePollRequest(s);
        break;
      case kCasePollReturn:
        HandlePollReturn(s);
        break;
      case kCaseRequest:
        HandleRequest(s);
        break;
      default:
        break;
    }
  } while (!s.stopWalk && s.packet.walkPos < s.packet.Length());
  FlushBlocks(s);
  FlushFinished(s);
  return count;
}

// Opens the packet for reading. A name that leads to no regular file (a
// FIFO would hold the open for ever) and a file that cannot be read are
// refused before anything is shown or written: false, with the reason on
// standard error.
bool OpenPacket(ReceiverState& s) {
  const std::string refused = std::string(kProgram) + ": cannot read the packet " + s.packetPath + ": ";
  struct stat st;
  if (::stat(HostPath(s.packetPath).c_str(), &st) != 0) {
    SayOnStandardError(refused + ErrnoInWords(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    const char* what = S_ISDIR(st.st_mode) ? "a directory" : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)               ? "a device"
                                                                                  : "not a file";
    SayOnStandardError(refused + "it is " + what + ", not a regular file");
    return false;
  }
  if (st.st_size > INT32_MAX) {
    SayOnStandardError(refused + "larger than 2147483647 bytes");
    return false;
  }
  if (!s.packet.Open(s.packetPath)) {
    SayOnStandardError(refused + ErrorInWords(ErrorWord));
    return false;
  }
  return true;
}

// The end steps; a run that opened its log closes it with its status.
int EndRun(int status, const WalkCount* count = nullptr) {
  CLOSEFIL(-1);
  ShowCursor(true);
  CursorShape(6, 7);
  if (count != nullptr) {
    LogLine("end, " + std::to_string(count->messages) + (count->messages == 1 ? " message, " : " messages, ") +
            std::to_string(count->passedOver) + " of other programs passed over, exit status " +
            std::to_string(status));
  }
  CloseRunLog();
  return status;
}

}  // namespace

int MelkaMain(const std::string& commandLine) {
  ResetOutcome();
  CLRINIT();
  // A configuration that could not be read is a failure to retry (75).
  if (!LoadConfig(0)) return EndRun(ConfigReadFailed() ? kExitRetry : kExitConfig);
  ReceiverState s;
  s.packetPath = PacketPathOf(commandLine);
  if (s.packetPath.empty()) return EndRun(kExitUsage);
  s.packetDir = PacketDirOf(s.packetPath);
  if (!OpenPacket(s)) return EndRun(kExitNoInput);
  // From here on the run may write: its packet is there to be walked.
  RecoverUnfinishedSend(s.packetDir);  // a send of this system stopped half-way is undone first
  KCLS(7);
  PRINTCTR(TitleLine(), 1, ColourTable[31]);
  PRINTEOL("Receiving TRAVO Packet File And Disassembling....", 3, 1, ColourTable[15]);
  OpenRunLog(s.packetDir, kProgram);
  LogLine("start, packet " + s.packetPath + ", " + std::to_string(s.packet.Length()) + " bytes");
  WalkCount count;
  // One run at a time works on the hold list of a packet directory.
  FileLock holdListLock(s.packetDir + kHoldListName);
  if (!holdListLock.Held()) {
    const int err = errno;
    ReportFailure("Could Not Lock The Hold List " + s.packetDir + kHoldListName + ": " +
                  (err != 0 ? ErrnoInWords(err) : "failed"));
    return EndRun(RunOutcome(), &count);
  }
  if (!s.holdList.Open(s.packetDir + kHoldListName)) {
    ReportFailure("Could Not Open The Hold List " + s.packetDir + kHoldListName + ": " + ErrorInWords(ErrorWord));
    return EndRun(RunOutcome(), &count);
  }
  // A drop of an incoming transfer stopped half-way is finished before any
  // block is taken: no new transfer takes up the names it still holds.
  if (!FinishDrop(s.holdList, s.packetDir))
    ReportFailure("Could Not Finish The Drop Of An Incoming Transfer (" + s.packetDir + kIncomingDropName +
                  "): " + ErrorInWords(ErrorWord));
  s.data.assign(static_cast<size_t>(kMaxBlockLength), ' ');
  count = Walk(s);
  // The packet's receipts go into the send list together (receiver/receipts.h).
  FinishReceipts(s);
  return EndRun(RunOutcome(), &count);
}

}  // namespace melka
