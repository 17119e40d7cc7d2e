#include "receiver/melka.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "formats/configrecord.h"
#include "formats/hostfiles.h"
#include "formats/netlist.h"
#include "receiver/filenames.h"
#include "receiver/receipts.h"
#include "receiver/receiverstate.h"
#include "formats/outbox.h"
#include "formats/sendjournal.h"
#include "toolkit/checkedio.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/filelock.h"
#include "toolkit/fileio.h"
#include "toolkit/internalfault.h"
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

std::string PacketPathOf(const std::string& commandLine, const std::vector<std::string>& arguments) {
  if (arguments.empty() || TRIMLEN(arguments.front()) == 0) return PacketPathOf(commandLine);
  std::string path = arguments.front();
  path.erase(0, path.find_first_not_of(' '));
  UPCASE(path);
  return path;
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

// The bytes of a message as the host frames it: the header, then 2 x
// destCount bytes of destination list when destCount is 1 or more, then
// bodyLength bytes of body.
int64_t FramedLength(const PacketHeader& h) {
  const int16_t destCount = h.I16(PacketHeader::kDestCount);
  return static_cast<int64_t>(PacketHeader::kSize) + (destCount >= 1 ? 2 * int64_t{destCount} : 0) +
         int64_t{h.I32(PacketHeader::kBodyLength)};
}

// Moves the walk on to end (the end of the message being handled), over what
// the handlers did not take; false when the packet cannot be read on.
bool SkipTo(ReceiverState& s, int32_t end) {
  if (s.packet.walkPos >= end) return true;
  ErrorWord = 0;
  FSEEK(s.packet.Handle(), end - s.packet.walkPos, 1);
  if (ErrorWord > 0) {
    ReportFailure("Could Not Read The Packet " + s.packetPath + ": " + ErrorInWords(ErrorWord));
    return false;
  }
  s.packet.walkPos = end;
  return true;
}

// The header read: false (reported, the walk stops) when the message's
// framing cannot be walked over: a negative list or body length, or a
// length that runs past the end of the packet.
bool Walkable(ReceiverState& s, int32_t left) {
  const PacketHeader& h = s.buf.header;
  const int16_t destCount = h.I16(PacketHeader::kDestCount);
  const int32_t body = h.I32(PacketHeader::kBodyLength);
  const int64_t length = FramedLength(h);
  if (IsNetFileMessage(h) && (destCount < 0 || body < 0)) {
    ReportDamage(s, "Refused Message",
                 "a list of" + NumText(destCount) + " systems and a body of" + NumText(body) +
                     " bytes cannot be walked over, walk stopped");
    return false;
  }
  if (destCount < 0 || body < 0 || length > left) {
    if (IsNetFileMessage(h)) {
      ReportDamage(s, "Refused Message", "cut short by the end of the packet");
    } else {
      ReportDamage(s, "Refused Message",
                   "a message of kind" + NumText(h.I16(PacketHeader::kMsgKind)) + " of" +
                       NumText(static_cast<double>(length)) + " bytes runs past the end of the packet (" +
                       NumText(left) + " bytes left), walk stopped");
    }
    return false;
  }
  return true;
}

// The destination list of the message (2 x destCount bytes after the
// header, when destCount is 1 or more) into s.destinations.
bool ReadDestinations(ReceiverState& s) {
  s.destinations.clear();
  const int16_t destCount = s.buf.header.I16(PacketHeader::kDestCount);
  if (destCount < 1) return true;
  std::vector<uint8_t> list(2 * static_cast<size_t>(destCount));
  if (!s.packet.Read(list.data(), static_cast<int32_t>(list.size()))) {
    ReportFailure("Could Not Read The Packet " + s.packetPath + ": " + ErrorInWords(ErrorWord));
    return false;
  }
  for (size_t at = 0; at < list.size(); at += 2) s.destinations.push_back(GetI16(list.data() + at));
  return true;
}

// A message of this system's kind addressed to another system (toSystem
// neither this system nor 0, or a list without this system), where this
// system's number is known: passed over with a log line.
bool ForAnotherSystem(const ReceiverState& s) {
  if (!s.self.known) return false;
  const int16_t to = s.buf.header.I16(PacketHeader::kToSystem);
  if (!s.destinations.empty())
    return std::find(s.destinations.begin(), s.destinations.end(), s.self.number) == s.destinations.end();
  return to != 0 && to != s.self.number;
}

std::string Addressed(const ReceiverState& s) {
  if (s.destinations.empty()) return "System @" + NumText(s.buf.header.I16(PacketHeader::kToSystem));
  std::string list = "Systems";
  for (size_t i = 0; i < s.destinations.size(); ++i) list += (i == 0 ? " @" : ", @") + NumText(s.destinations[i]);
  return list;
}

// One pass per message, each walked over by its framing (FramedLength);
// every pass takes at least the 24 header bytes, so the walk ends.
void Walk(ReceiverState& s, WalkCount& count) {
  do {
    s.buf.Clear();
    const int32_t before = s.packet.walkPos;
    const int32_t left = s.packet.Left();
    ++count.messages;
    if (!ReadHeaderBytes(s, s.buf.header.data(), left, PacketHeader::kSize)) break;
    s.packet.walkPos = before + std::min(left, static_cast<int32_t>(PacketHeader::kSize));
    s.remoteSystem = s.buf.header.I16(PacketHeader::kFromSystem);
    // Answers and notices come from this system's own number where it is known.
    s.localSystem = s.self.known ? s.self.number : s.buf.header.I16(PacketHeader::kToSystem);
    if (left < static_cast<int32_t>(PacketHeader::kSize)) {
      // The end of the packet cut the header short: nothing of it is used.
      ShowMessageLine(s);
      if (left > 0) ReportDamage(s, "Refused Message", "cut short by the end of the packet");
      else --count.messages;  // an empty packet holds none
      break;
    }
    if (!Walkable(s, left)) {
      if (IsNetFileMessage(s.buf.header)) s.packet.walkPos = s.packet.Length();
      break;
    }
    const int32_t end = before + static_cast<int32_t>(FramedLength(s.buf.header));
    if (!IsNetFileMessage(s.buf.header)) {
      // A message of another program, or a notice: passed over.
      ++count.passedOver;
      if (!SkipTo(s, end)) break;
      continue;
    }
    if (!ReadDestinations(s)) break;
    if (ForAnotherSystem(s)) {
      LogLine("Passed Over A Message For " + Addressed(s) + " From System @" + NumText(s.remoteSystem) +
              ": This Is System @" + NumText(s.self.number));
      if (!SkipTo(s, end)) break;
      continue;
    }
    const int32_t body = s.buf.header.I32(PacketHeader::kBodyLength);
    if (body < static_cast<int32_t>(NetFileHeader::kSize)) {
      ShowMessageLine(s);
      ReportDamage(s, "Refused Message", "a body of" + NumText(body) + " bytes, too short for its header");
      if (!SkipTo(s, end)) break;
      continue;
    }
    if (!ReadHeaderBytes(s, s.buf.net.data(), NetFileHeader::kSize, NetFileHeader::kSize)) break;
    s.packet.walkPos += static_cast<int32_t>(NetFileHeader::kSize);
    ShowMessageLine(s);
    const int16_t netCase = s.buf.net.I16(NetFileHeader::kNetCase);
    const bool block = netCase == kCaseFirstBlock || netCase == kCaseFurtherBlock;
    const int32_t blockLength = s.buf.net.I32(NetFileHeader::kBlockLength);
    if (s.buf.net.I16(NetFileHeader::kNetType) != kNetType) {
      if (!SkipTo(s, end)) break;
      continue;
    }
    if (block && int64_t{body} != int64_t{NetFileHeader::kSize} + blockLength) {
      ReportDamage(s, "Refused Message",
                   "a body of" + NumText(body) + " bytes for a block of" + NumText(blockLength) + " bytes");
      if (!SkipTo(s, end)) break;
      continue;
    }
    s.holdDir = Trimmed(Config.HoldDir());
    if (!block) {
      FlushBlocks(s);
      FlushFinished(s);
    }
    switch (netCase) {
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
    if (!s.stopWalk && !SkipTo(s, end)) break;
  } while (!s.stopWalk && s.packet.walkPos < s.packet.Length());
  FlushBlocks(s);
  FlushFinished(s);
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

// Where "NETWORKS.DAT" lists networks, a packet is walked only in the
// packet directory of a network of kind 0, whose number is then this
// system's; false with the reason for any other (its lists and "P398.NET"
// would be made beside it, where no one carries or counts them). Without
// the file (or with one that lists none: missing, empty or damaged, as the
// sender reports it), the packet's directory is taken as it is.
bool PacketOfANetwork(ReceiverState& s, std::string& why) {
  const std::string netDataDir = Trimmed(Config.NetDataDir());
  std::vector<Network> networks;
  std::string unread;
  if (!ReadNetworks(netDataDir, networks, unread)) return true;
  Network network;
  if (NetworkOfDirectory(networks, s.packetDir, network)) {
    KnowThisSystem(s, network);
    return true;
  }
  std::string dirs;
  for (const Network& n : networks) {
    if (n.kind != kOwnKind) continue;
    dirs += (dirs.empty() ? "" : ", ") + (n.packetDir.empty() ? std::string("the current directory") : n.packetDir);
  }
  why = "the packet " + s.packetPath + " lies outside the packet directory of every network of " + netDataDir +
        "NETWORKS.DAT (" + (dirs.empty() ? std::string("it lists none of this system's mail format") : dirs) +
        "): nothing done; move it into its network's packet directory";
  return false;
}

// The run once its packet is open: everything that may write.
int Receive(ReceiverState& s, WalkCount& count) {
  RecoverUnfinishedSend(s.packetDir);  // a send of this system stopped half-way is undone first
  KCLS(7);
  PRINTCTR(TitleLine(), 1, ColourTable[31]);
  PRINTEOL("Receiving TRAVO Packet File And Disassembling....", 3, 1, ColourTable[15]);
  OpenRunLog(s.packetDir, kProgram);
  LogLine("start, packet " + s.packetPath + ", " + std::to_string(s.packet.Length()) + " bytes");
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
  s.data.assign(static_cast<size_t>(kMaxBlockLength), ' ');
  Walk(s, count);
  // The packet's receipts go into the send list together (receiver/receipts.h).
  FinishReceipts(s);
  return EndRun(RunOutcome(), &count);
}

}  // namespace

int MelkaMain(const std::string& commandLine) {
  ResetOutcome();
  CLRINIT();
  if (!LoadConfig(0)) return EndRun(kExitConfig);
  ReceiverState s;
  s.packetPath = PacketPathOf(commandLine, ProgramArguments());
  if (s.packetPath.empty()) return EndRun(kExitUsage);
  s.packetDir = PacketDirOf(s.packetPath);
  if (!OpenPacket(s)) return EndRun(kExitNoInput);
  std::string why;
  if (!PacketOfANetwork(s, why)) {
    SayOnStandardError(std::string(kProgram) + ": " + why);
    return EndRun(kExitUsage);
  }
  WalkCount count;
  try {
    return Receive(s, count);
  } catch (const InternalFault& fault) {
    const std::string text = std::string("internal fault: ") + fault.what();
    PRINTEOL(FitRow(text, 1), 9, 1, ColourTable[14]);
    SayOnStandardError(std::string(kProgram) + ": " + text);
    return EndRun(kExitInternal, &count);
  }
}

}  // namespace melka
