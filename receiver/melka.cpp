#include "receiver/melka.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "formats/configrecord.h"
#include "formats/custody.h"
#include "formats/netlist.h"
#include "formats/pending.h"
#include "receiver/custody.h"
#include "receiver/filenames.h"
#include "receiver/receipts.h"
#include "receiver/repairs.h"
#include "receiver/receiverstate.h"
#include "formats/dropincoming.h"
#include "formats/holdlist.h"
#include "formats/outbox.h"
#include "formats/sendjournal.h"
#include "toolkit/checkedio.h"
#include "toolkit/clock.h"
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

HostCallKind ParseHostCall(const std::string& commandLine, HostCall& call, std::string& why) {
  call = HostCall();
  std::vector<std::string> words;
  for (size_t at = 0; at < commandLine.size();) {
    const size_t start = commandLine.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    const size_t end = std::min(commandLine.find(' ', start), commandLine.size());
    words.push_back(commandLine.substr(start, end - start));
    at = end;
  }
  const auto networkOf = [](const std::string& word, int& n) {
    if (word.size() < 2 || word.size() > 6 || word[0] != '.') return false;
    n = 0;
    for (size_t i = 1; i < word.size(); ++i) {
      if (word[i] < '0' || word[i] > '9') return false;
      n = n * 10 + (word[i] - '0');
    }
    return true;
  };
  const bool retry = std::find(words.begin(), words.end(), "--retry") != words.end();
  const bool network = !words.empty() && networkOf(words.back(), call.network);
  if (retry) {
    // "--retry .N", after the options of the run.
    if (!network || words[words.size() - 2] != "--retry") {
      why = "--retry needs the network as .N after it, the number of its record in NETWORKS.DAT from 0 "
            "(MELKA --retry .0)";
      return HostCallKind::kWrong;
    }
    call.retry = true;
    return HostCallKind::kHost;
  }
  if (words.size() < 2 || !network) return HostCallKind::kNone;
  // The shell may have split a directory with blanks or dropped its
  // backslashes: only the last part of the path names the packet, in the
  // network's packet directory; a name that ends in the host's own
  // "TEMP<n>.NET" is that file.
  std::string path = commandLine.substr(0, commandLine.rfind(' '));
  while (!path.empty() && path.back() == ' ') path.pop_back();
  std::string name = path.substr(LastSeparator(path, path.size()));
  name = name.substr(name.rfind(' ') == std::string::npos ? 0 : name.rfind(' ') + 1);
  std::string upper = name;
  UPCASE(upper);
  const size_t temp = upper.rfind("TEMP");
  if (temp != std::string::npos && temp > 0 && upper.size() > temp + 8 && upper.ends_with(".NET") &&
      std::all_of(upper.begin() + static_cast<long>(temp) + 4, upper.end() - 4, [](char c) { return c >= '0' && c <= '9'; }))
    name = name.substr(temp);
  call.packetName = name;
  if (call.packetName.empty()) {
    why = "the packet " + path + " names no file";
    return HostCallKind::kWrong;
  }
  return HostCallKind::kHost;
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
      case kCaseMissingBlocks:
        HandleMissingBlocks(s);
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

// The start of a run that may write: a send of this system stopped half-way
// is undone first, then the screen and the log.
void StartRun(const std::string& packetDir, const std::string& startLine) {
  RecoverUnfinishedSend(packetDir);
  KCLS(7);
  PRINTCTR(TitleLine(), 1, ColourTable[31]);
  PRINTEOL("Receiving TRAVO Packet File And Disassembling....", 3, 1, ColourTable[15]);
  OpenRunLog(packetDir, kProgram);
  LogLine(startLine);
}

// One run at a time works on the hold list of a packet directory: false,
// reported, when its lock could not be taken.
// A drop of an incoming transfer stopped half-way is finished before any
// block is taken: no new transfer takes up the names it still holds.
void FinishStoppedDrop(ReceiverState& s) {
  if (!FinishDrop(s.holdList, s.packetDir))
    ReportFailure("Could Not Finish The Drop Of An Incoming Transfer (" + s.packetDir + kIncomingDropName +
                  "): " + ErrorInWords(ErrorWord));
}

bool HoldListLocked(const FileLock& lock, const std::string& packetDir) {
  if (lock.Held()) return true;
  const int err = errno;
  ReportFailure("Could Not Lock The Hold List " + packetDir + kHoldListName + ": " +
                (err != 0 ? ErrnoInWords(err) : "failed"));
  return false;
}

// Network N of "NETWORKS.DAT", which a run from the host names; false with
// the reason.
bool HostNetwork(int n, Network& network, std::string& why) {
  std::vector<Network> networks;
  if (!ReadNetworks(Config.NetDataDir(), networks, why)) return false;
  if (n < 0 || n >= static_cast<int>(networks.size())) {
    why = "no network ." + std::to_string(n) + " in " + Config.NetDataDir() + "NETWORKS.DAT (it lists " +
          std::to_string(networks.size()) + (networks.size() == 1 ? " network, .0)" : " networks, .0 to ." +
          std::to_string(networks.size() - 1) + ")");
    return false;
  }
  network = networks[static_cast<size_t>(n)];
  if (network.kind != 0) {
    why = "network ." + std::to_string(n) + " of " + Config.NetDataDir() + "NETWORKS.DAT is of another mail format (kind " +
          std::to_string(network.kind) + ")";
    return false;
  }
  if (network.packetDir.empty()) {
    why = "network ." + std::to_string(n) + " of " + Config.NetDataDir() + "NETWORKS.DAT names no packet directory";
    return false;
  }
  return true;
}

// What is left at the end of a file in custody after its last whole
// message: kept while the host may still be writing it, refused once a newer
// file shows that it will not.
void EndOfCustodyFile(ReceiverState& s, const CustodyFile& f, int16_t ownSystem) {
  const int32_t tail = f.length - f.whole;
  if (tail <= 0) return;
  PacketHeader h;
  int64_t wanted = 0;
  if (tail >= static_cast<int32_t>(PacketHeader::kSize)) {
    const int16_t handle = FOPENNL(f.name, 0);
    if (handle != 0 && ReadAt(handle, f.whole, h.data(), PacketHeader::kSize)) {
      const int16_t destCount = h.I16(PacketHeader::kDestCount);
      wanted = int64_t{PacketHeader::kSize} + (destCount >= 1 ? 2 * int64_t{destCount} : 0) +
               h.I32(PacketHeader::kBodyLength);
    }
    if (handle != 0) FCLOSE(handle);
  }
  const std::string came = wanted > 0 ? NumText(tail) + " of" + NumText(static_cast<double>(wanted)) + " bytes"
                                      : NumText(tail) + " of 24 header bytes";
  if (f.newest) {
    LogLine("The message at byte" + NumText(f.whole) + " of " + f.name + " is cut short (" + came +
            " so far): kept for the next run, as the host may still be writing it");
    return;
  }
  s.localSystem = ownSystem;
  s.remoteSystem = wanted > 0 ? h.I16(PacketHeader::kFromSystem) : 0;
  LogLine("The message at byte" + NumText(f.whole) + " of " + f.name +
          " is still cut short and the host has written a newer file since");
  ReportDamage(s, "Refused Message", "cut short:" + came + " came");
}

// A run from the host (receiver/melka.h HostCall): the host's file taken
// into custody, then everything in custody walked.
// Takes the options out of the command line: "--ask-after DAYS" anywhere;
// rest is the other words. False for an option without a right value.
bool TakeOptions(const std::string& commandLine, std::string& rest, int& askAfterDays) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < commandLine.size()) {
    const size_t start = commandLine.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    const size_t end = std::min(commandLine.find(' ', start), commandLine.size());
    words.push_back(commandLine.substr(start, end - start));
    at = end;
  }
  rest.clear();
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--ask-after") {
      const std::string days = i + 1 < words.size() ? words[i + 1] : "";
      if (days.empty() || days.size() > 5 || days.find_first_not_of("0123456789") != std::string::npos) return false;
      askAfterDays = std::stoi(days);
      ++i;
      continue;
    }
    rest += (rest.empty() ? "" : " ") + words[i];
  }
  return true;
}

// The end of a run's work: asks for blocks again are answered, and
// transfers that wait are asked for.
void RepairSteps(ReceiverState& s, int askAfterDays) {
  AnswerAsks(s);
  s.holdDir = Trimmed(Config.HoldDir());
  AskForStaleTransfers(s, askAfterDays);
}

int HostMain(const HostCall& call, int askAfterDays) {
  std::string why;
  Network network;
  if (!HostNetwork(call.network, network, why)) {
    SayOnStandardError(std::string(kProgram) + ": " + why);
    return EndRun(kExitUsage);
  }
  ReceiverState s;
  s.packetDir = network.packetDir;
  const std::string hostFile = call.retry ? "" : s.packetDir + call.packetName;
  bool hostThere = false;
  if (!call.retry) {
    struct stat st;
    if (::lstat(HostPath(hostFile).c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) {
        SayOnStandardError(std::string(kProgram) + ": cannot read the packet " + hostFile + ": not a regular file");
        return EndRun(kExitNoInput);
      }
      hostThere = true;
    }
  }
  if (!hostThere && !Custody::Waiting(s.packetDir)) {
    // Nothing to do: another run took the host's file already, or the retry
    // finds everything walked.
    if (call.retry) {
      // The cron run still asks for transfers that wait too long; it writes
      // only when there is one.
      std::vector<IncomingTransfer> stale;
      std::string error;
      if (!StaleTransfers(s.packetDir, Trimmed(Config.HoldDir()), askAfterDays, NowDateTime(), stale, error) ||
          stale.empty())
        return EndRun(kExitOk);
      StartRun(s.packetDir, "start, retry of network ." + std::to_string(call.network) + " in " + s.packetDir);
      WalkCount none;
      const FileLock holdListLock(s.packetDir + kHoldListName);
      if (!HoldListLocked(holdListLock, s.packetDir)) return EndRun(RunOutcome(), &none);
      s.holdDir = Trimmed(Config.HoldDir());
      AskForStaleTransfers(s, askAfterDays);
      return EndRun(RunOutcome(), &none);
    }
    SayOnStandardError(std::string(kProgram) + ": cannot read the packet " + hostFile +
                       ": no such file, and nothing waits in " + s.packetDir);
    return EndRun(kExitNoInput);
  }
  // From here on the run may write.
  const std::string net = "network ." + std::to_string(call.network);
  StartRun(s.packetDir, call.retry ? "start, retry of " + net + " in " + s.packetDir
                                   : "start, packet " + hostFile + " of " + net);
  WalkCount count;
  const FileLock holdListLock(s.packetDir + kHoldListName);
  if (!HoldListLocked(holdListLock, s.packetDir)) return EndRun(RunOutcome(), &count);
  Custody custody(s.packetDir);
  if (!custody.Load()) {
    ReportFailure("Could Not Read " + s.packetDir + kCustodyRecordName + ": " + ErrorInWords(ErrorWord));
    return EndRun(RunOutcome(), &count);
  }
  std::string notTaken;
  if (hostThere) {
    int32_t bytes = 0;
    std::string takenAs;
    if (custody.Take(hostFile, bytes, takenAs)) {
      LogLine("took " + hostFile + " (" + std::to_string(bytes) + " bytes) into custody as " + takenAs);
    } else if (ErrorWord == 2) {
      LogLine(hostFile + " was taken by another run meanwhile");
    } else {
      notTaken = "Could Not Take " + hostFile + " Into Custody As " + takenAs + ": " + ErrorInWords(ErrorWord);
    }
  }
  std::vector<CustodyFile> files;
  if (!custody.Measure(files)) {
    ReportFailure("Could Not Read The Packet " + (files.empty() ? s.packetDir : files.back().name) + ": " +
                  ErrorInWords(ErrorWord));
    return EndRun(RunOutcome(), &count);
  }
  if (!s.holdList.Open(s.packetDir + kHoldListName)) {
    ReportFailure("Could Not Open The Hold List " + s.packetDir + kHoldListName + ": " + ErrorInWords(ErrorWord));
    return EndRun(RunOutcome(), &count);
  }
  FinishStoppedDrop(s);
  s.data.assign(static_cast<size_t>(kMaxBlockLength), ' ');
  // Where the walk ends: the first file not done, and how much of it is.
  int32_t doneNumber = files.empty() ? 0 : files.front().number, doneWalked = files.empty() ? 0 : files.front().from;
  bool failed = false;
  for (const CustodyFile& f : files) {
    if (f.whole > f.from) {
      s.packetPath = f.name;
      s.stopWalk = false;
      if (!s.packet.Open(f.name, f.from, f.whole)) {
        ReportFailure("Could Not Read The Packet " + f.name + ": " + ErrorInWords(ErrorWord));
        failed = true;
        break;
      }
      const WalkCount c = Walk(s);
      s.packet.Close();
      count.messages += c.messages;
      count.passedOver += c.passedOver;
      if (RunOutcome() == kExitRetry) {
        failed = true;
        break;
      }
    }
    EndOfCustodyFile(s, f, network.ownSystem);
    doneNumber = f.newest ? f.number : f.number + 1;
    doneWalked = f.newest ? f.whole : 0;
  }
  FinishReceipts(s);
  RepairSteps(s, askAfterDays);
  // What went wrong is run again from where the last whole run ended.
  if (!failed && RunOutcome() != kExitRetry && !files.empty() && !custody.Commit(doneNumber, doneWalked)) {
    ReportFailure("Could Not Record The Walk In " + s.packetDir + kCustodyRecordName + ": " + ErrorInWords(ErrorWord));
  }
  if (!notTaken.empty()) ReportFailure(notTaken);
  return EndRun(RunOutcome(), &count);
}

}  // namespace

int MelkaMain(const std::string& commandLine) {
  ResetOutcome();
  CLRINIT();
  // A configuration that could not be read is a failure to retry (75).
  if (!LoadConfig(0)) return EndRun(ConfigReadFailed() ? kExitRetry : kExitConfig);
  std::string words;
  int askAfterDays = kDefaultAskAfterDays;
  if (!TakeOptions(commandLine, words, askAfterDays)) {
    SayOnStandardError(std::string(kProgram) + ": --ask-after needs a whole number of days (0 turns asking off)");
    return EndRun(kExitUsage);
  }
  HostCall call;
  std::string why;
  switch (ParseHostCall(words, call, why)) {
    case HostCallKind::kHost:
      return HostMain(call, askAfterDays);
    case HostCallKind::kWrong:
      SayOnStandardError(std::string(kProgram) + ": " + why);
      return EndRun(kExitUsage);
    case HostCallKind::kNone:
      break;
  }
  ReceiverState s;
  s.packetPath = PacketPathOf(words);
  if (s.packetPath.empty()) return EndRun(kExitUsage);
  s.packetDir = PacketDirOf(s.packetPath);
  if (!OpenPacket(s)) return EndRun(kExitNoInput);
  // From here on the run may write: its packet is there to be walked.
  StartRun(s.packetDir, "start, packet " + s.packetPath + ", " + std::to_string(s.packet.Length()) + " bytes");
  WalkCount count;
  const FileLock holdListLock(s.packetDir + kHoldListName);
  if (!HoldListLocked(holdListLock, s.packetDir)) return EndRun(RunOutcome(), &count);
  if (!s.holdList.Open(s.packetDir + kHoldListName)) {
    ReportFailure("Could Not Open The Hold List " + s.packetDir + kHoldListName + ": " + ErrorInWords(ErrorWord));
    return EndRun(RunOutcome(), &count);
  }
  FinishStoppedDrop(s);
  s.data.assign(static_cast<size_t>(kMaxBlockLength), ' ');
  count = Walk(s);
  // The packet's receipts go into the send list together (receiver/receipts.h).
  FinishReceipts(s);
  RepairSteps(s, askAfterDays);
  return EndRun(RunOutcome(), &count);
}

}  // namespace melka
