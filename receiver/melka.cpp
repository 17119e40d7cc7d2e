#include "receiver/melka.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/configrecord.h"
#include "formats/framing.h"
#include "formats/netkinds.h"
#include "keys/signer.h"
#include "store/custody.h"
#include "formats/hostfiles.h"
#include "store/netlist.h"
#include "store/pending.h"
#include "receiver/custody.h"
#include "receiver/filenames.h"
#include "receiver/handlers.h"
#include "receiver/receipts.h"
#include "receiver/repairs.h"
#include "receiver/receiverstate.h"
#include "receiver/report.h"
#include "store/dropincoming.h"
#include "store/holdlist.h"
#include "store/outbox.h"
#include "send/send.h"
#include "store/journalfile.h"
#include "store/sendjournal.h"
#include "store/transferid.h"
#include "toolkit/checkedio.h"
#include "toolkit/clock.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/filelock.h"
#include "toolkit/fileio.h"
#include "toolkit/fsys.h"
#include "toolkit/internalfault.h"
#include "toolkit/numtext.h"
#include "toolkit/product.h"
#include "toolkit/program.h"
#include "toolkit/runlog.h"
#include "toolkit/screen.h"
#include "toolkit/strings.h"
#include "toolkit/written.h"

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
      why = "--retry needs the network as .N after it, its place in the host's network list from 0 "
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

namespace {

constexpr const char* kProgram = "MELKA";
// The file the host appends this system's messages to (TEMP<appNumber>.NET).
constexpr const char* kHostFileName = "TEMP398.NET";

// What the walk went through, for the run's last log line.
struct WalkCount {
  long messages = 0;
  long passedOver = 0;  // messages of other programs and notices
};

void ShowMessageLine(const IncomingMessage& m) {
  PRINTEOL("Handling TRAVO Type:" + NumText(m.net.I16(NetFileHeader::kNetType)) + "  Case:" +
               NumText(m.net.I16(NetFileHeader::kNetCase)),
           5, 1, ColourTable[10]);
}

// Reads a header of size bytes from the packet, or the fewer that are left
// when it ends first; false when the read failed, which stops the walk.
bool ReadHeaderBytes(ReceiverState& s, uint8_t* dest, size_t size) {
  if (s.packet.ReadUpTo(dest, static_cast<int32_t>(size))) return true;
  PacketNotRead(s);
  return false;
}

bool IsNetFileMessage(const PacketHeader& h) {
  return h.I16(PacketHeader::kMsgKind) == kMsgKindNetFile && h.I16(PacketHeader::kAppNumber) == kAppNumber;
}

// Moves the walk on to end (the end of the message being handled), over what
// the handlers did not take; false when the packet cannot be read on.
bool SkipTo(ReceiverState& s, int32_t end) {
  if (s.packet.SkipTo(end)) return true;
  PacketNotRead(s);
  return false;
}

// The header read: false (reported, the walk stops) when the message's
// framing cannot be walked over: a negative list or body length, or a
// length that runs past the end of the packet.
bool Walkable(ReceiverState& s, const IncomingMessage& m, int32_t left) {
  const PacketHeader& h = m.header;
  const Frame frame = FrameOf(h);
  const int16_t destCount = frame.destCount;
  const int32_t body = frame.bodyLength;
  const int64_t length = frame.Length();
  if (IsNetFileMessage(h) && !frame.Framed()) {
    Report(s, Fault::kRefused, m.systems, "Refused Message",
           "a list of" + NumText(destCount) + " systems and a body of" + NumText(body) +
               " bytes cannot be walked over, walk stopped");
    return false;
  }
  if (!frame.Framed() || length > left) {
    if (IsNetFileMessage(h)) {
      Report(s, Fault::kRefused, m.systems, "Refused Message", "cut short by the end of the packet");
    } else {
      Report(s, Fault::kRefused, m.systems, "Refused Message",
             "a message of kind" + NumText(h.I16(PacketHeader::kMsgKind)) + " of" +
                 NumText(static_cast<double>(length)) + " bytes runs past the end of the packet (" + NumText(left) +
                 " bytes left), walk stopped");
    }
    return false;
  }
  return true;
}

// The destination list of the message (formats/framing.h) into
// m.destinations.
bool ReadDestinations(ReceiverState& s, IncomingMessage& m) {
  const int64_t bytes = FrameOf(m.header).ListBytes();
  if (bytes == 0) return true;
  std::vector<uint8_t> list(static_cast<size_t>(bytes));
  if (!s.packet.Read(list.data(), static_cast<int32_t>(list.size()))) {
    PacketNotRead(s);
    return false;
  }
  for (size_t at = 0; at < list.size(); at += 2) m.destinations.push_back(GetI16(list.data() + at));
  return true;
}

// A message of this system's kind addressed to another system (toSystem
// neither this system nor 0, or a list without this system), where this
// system's number is known: passed over with a log line.
bool ForAnotherSystem(const ReceiverState& s, const IncomingMessage& m) {
  if (!s.self.known) return false;
  const int16_t to = m.header.I16(PacketHeader::kToSystem);
  if (!m.destinations.empty())
    return std::find(m.destinations.begin(), m.destinations.end(), s.self.number) == m.destinations.end();
  return to != 0 && to != s.self.number;
}

std::string Addressed(const IncomingMessage& m) {
  if (m.destinations.empty()) return "System @" + NumText(m.header.I16(PacketHeader::kToSystem));
  std::string list = "Systems";
  for (size_t i = 0; i < m.destinations.size(); ++i) list += (i == 0 ? " @" : ", @") + NumText(m.destinations[i]);
  return list;
}

// Reads the next message's headers and destination list into m, and where
// it lies; the net-file header only for a message of this system's kind
// with a body long enough to hold it. False when the walk stops at it (what
// stops it is reported).
enum class Taken { kHandle, kPassOver, kStop };

// The keys of the network's peers, read once for the run and used for the
// answers it signs; false, reported, when they cannot be read (nothing is
// then taken: the run is to be run again).
bool ReadKeys(ReceiverState& s) {
  if (s.keysRead || !s.self.known) return true;
  std::string why;
  if (!s.signer.Load(s.self.network, why)) {
    Report(Fault::kRunFailed, "Could Not Read The Keys Of The Network " + s.self.network + ": " + why);
    return false;
  }
  s.keysRead = true;
  InstallSigner(&s.signer);
  return true;
}

// From a system whose key this system knows, every net-file message must
// carry a valid signature of that key, checked here before its handler
// keeps or answers anything: else it is refused (kPassOver). Only further
// blocks of a transfer held before the key was recorded may come unsigned.
// The keys are read at the first message; kStop when they cannot be.
Taken CheckSignature(ReceiverState& s, IncomingMessage& m, int32_t body, bool trailer) {
  if (!s.self.known) return Taken::kHandle;  // no network: no keys apply
  if (!s.keysRead && !ReadKeys(s)) {
    s.packet.GiveUpRest();
    return Taken::kStop;
  }
  const int16_t remote = m.systems.remote;
  const PublicKey* key = s.signer.peers().Known(remote);
  if (key == nullptr) {
    // A key announced is how a key comes to be known: taken also then.
    if (!s.signedOnly || m.net.I16(NetFileHeader::kNetCase) == kCaseKeyAnnounce) return Taken::kHandle;
    Report(s, Fault::kRefused, m.systems, "Refused Message",
           "the key of system @" + NumText(remote) + " is not known, and only signed messages are taken (--signed-only)");
    return Taken::kPassOver;
  }
  if (!trailer) {
    const double id = m.net.F64(NetFileHeader::kTransferId);
    FileEntry entry;
    int32_t slot = 0;
    if (m.net.I16(NetFileHeader::kNetCase) == kCaseFurtherBlock && id < s.signer.peers().KnownSince(remote) &&
        s.holdList.FindTransfer(id, remote, entry, slot) == HoldList::Look::kFound)
      return Taken::kHandle;
    Report(s, Fault::kRefused, m.systems, "Refused Message",
           "not signed, and the key of system @" + NumText(remote) + " is known");
    return Taken::kPassOver;
  }
  // The body is read once, behind room for the signed fields, and checked
  // where it lies (the buffer kept for the next message).
  std::vector<uint8_t>& bytes = s.signedBytes;
  bytes.resize(kSignedHeadSize + static_cast<size_t>(body));
  uint8_t* const bodyBytes = bytes.data() + kSignedHeadSize;
  if (!s.packet.ReadAhead(m.end - body, bodyBytes, body)) {
    PacketNotRead(s);
    return Taken::kStop;
  }
  const auto valid = [&] {
    return TrailerValidInPlace(*key, remote, kMsgKindNetFile, kAppNumber, bytes.data(), static_cast<size_t>(body));
  };
  // The host writes each system's number into the NetFileHeader's toSystem
  // when it hands a message of a destination list to it; it was signed as 0.
  bool signedByKey = valid();
  if (!signedByKey && GetI16(bodyBytes + NetFileHeader::kToSystem) != 0 &&
      GetI16(bodyBytes + NetFileHeader::kToSystem) == m.header.I16(PacketHeader::kToSystem)) {
    PutI16(bodyBytes + NetFileHeader::kToSystem, 0);
    signedByKey = valid();
  }
  if (!signedByKey) {
    Report(s, Fault::kRefused, m.systems, "Refused Message",
           "its signature is not one of the known key of system @" + NumText(remote) + " (" + Fingerprint(*key) + ")");
    return Taken::kPassOver;
  }
  m.signedBy = Fingerprint(*key);
  return Taken::kHandle;
}
Taken TakeMessage(ReceiverState& s, IncomingMessage& m, WalkCount& count) {
  m.start = s.packet.Position();
  const int32_t left = s.packet.Left();
  ++count.messages;
  if (!ReadHeaderBytes(s, m.header.data(), PacketHeader::kSize)) return Taken::kStop;
  m.systems.remote = m.header.I16(PacketHeader::kFromSystem);
  // Answers and notices come from this system's own number where it is known.
  m.systems.local = s.self.known ? s.self.number : m.header.I16(PacketHeader::kToSystem);
  if (left < static_cast<int32_t>(PacketHeader::kSize)) {
    // The end of the packet cut the header short: nothing of it is used.
    ShowMessageLine(m);
    if (left > 0)
      Report(s, Fault::kRefused, m.systems, "Refused Message", "cut short by the end of the packet");
    else --count.messages;  // an empty packet holds none
    return Taken::kStop;
  }
  if (!Walkable(s, m, left)) {
    if (IsNetFileMessage(m.header)) s.packet.GiveUpRest();
    return Taken::kStop;
  }
  m.end = m.start + static_cast<int32_t>(FrameOf(m.header).Length());
  if (!IsNetFileMessage(m.header)) {
    // A message of another program, or a notice: passed over.
    ++count.passedOver;
    return Taken::kPassOver;
  }
  if (!ReadDestinations(s, m)) return Taken::kStop;
  if (ForAnotherSystem(s, m)) {
    LogLine("Passed Over A Message For " + Addressed(m) + " From System @" + NumText(m.systems.remote) +
            ": This Is System @" + NumText(s.self.number));
    return Taken::kPassOver;
  }
  const int32_t body = m.header.I32(PacketHeader::kBodyLength);
  if (body < static_cast<int32_t>(NetFileHeader::kSize)) {
    ShowMessageLine(m);
    Report(s, Fault::kRefused, m.systems, "Refused Message",
           "a body of" + NumText(body) + " bytes, too short for its header");
    return Taken::kPassOver;
  }
  if (!ReadHeaderBytes(s, m.net.data(), NetFileHeader::kSize)) return Taken::kStop;
  ShowMessageLine(m);
  const NetKind* kind = NetKindOf(m.net.I16(NetFileHeader::kNetCase));
  const bool block = kind != nullptr && kind->block;
  const int32_t blockLength = m.net.I32(NetFileHeader::kBlockLength);
  if (m.net.I16(NetFileHeader::kNetType) != kNetType) return Taken::kPassOver;
  // Systems are numbered from 1: a message from 0 or below names no system
  // that could be answered or counted.
  if (m.systems.remote < 1) {
    Report(s, Fault::kRefused, m.systems, "Refused Message",
           "a system number below 1, which no system has");
    return Taken::kPassOver;
  }
  // A signed message's body ends with its trailer (keys/signature.h).
  // Only a body of 76 bytes more than its blockLength says can hold one:
  // no other message is read ahead.
  bool trailer = false;
  if (int64_t{body} == int64_t{NetFileHeader::kSize} + blockLength + int64_t{kTrailerSize}) {
    uint8_t tag[4];
    if (!s.packet.ReadAhead(m.end - 4, tag, 4)) {
      PacketNotRead(s);
      return Taken::kStop;
    }
    trailer = std::memcmp(tag, kTrailerTag, 4) == 0;
  }
  if (const Taken checked = CheckSignature(s, m, body, trailer); checked != Taken::kHandle) return checked;
  if (block && int64_t{body} != int64_t{NetFileHeader::kSize} + blockLength + (trailer ? int64_t{kTrailerSize} : 0)) {
    Report(s, Fault::kRefused, m.systems, "Refused Message",
           "a body of" + NumText(body) + " bytes for a block of" + NumText(blockLength) + " bytes");
    return Taken::kPassOver;
  }
  // A transfer, a receipt, a request and an ask are known by their
  // transferId: one that no send makes would match nothing (NaN) or mix
  // with others (+0 and -0), and is refused before anything is kept.
  const bool identified = kind != nullptr && kind->byTransferId;
  if (const double id = m.net.F64(NetFileHeader::kTransferId); identified && !SoundTransferId(id)) {
    Report(s, Fault::kRefused, m.systems, "Refused Message",
           "a damaged transferId (" + TransferKey(id) + "), not a number above 0");
    return Taken::kPassOver;
  }
  return Taken::kHandle;
}

// Hands the message to the handler of its kind (receiver/handlers.h).
// Anything that waits to be written or sent goes first, unless the message
// is a block that may continue it.
void Handle(ReceiverState& s, const IncomingMessage& m) {
  s.holdDir = Trimmed(Config.HoldDir());
  const KindHandler* handler = HandlerOf(m.net.I16(NetFileHeader::kNetCase));
  if (handler == nullptr || !handler->kind->block) {
    FlushBlocks(s);
    FlushFinished(s);
  }
  if (handler != nullptr) handler->handle(s, m);
}

// One pass per message, each walked over by its framing (formats/framing.h);
// every pass takes at least the 24 header bytes, so the walk ends.
void Walk(ReceiverState& s, WalkCount& count) {
  do {
    IncomingMessage m;
    const Taken taken = TakeMessage(s, m, count);
    if (taken == Taken::kStop) break;
    if (taken == Taken::kHandle) Handle(s, m);
    if (!s.stopWalk && !SkipTo(s, m.end)) break;
  } while (!s.stopWalk && !s.packet.AtEnd());
  FlushBlocks(s);
  FlushFinished(s);
}

// Opens the packet for reading. A name that leads to no regular file (a
// FIFO would hold the open for ever) and a file that cannot be read are
// refused before anything is shown or written: false, with the reason on
// standard error.
bool OpenPacket(ReceiverState& s) {
  const std::string refused = "cannot read the packet " + s.packetPath + ": ";
  struct stat st;
  if (CurrentFileSys().StatPath(HostPath(s.packetPath).c_str(), &st) != 0) {
    Report(Fault::kNotStarted, refused + ErrnoInWords(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    const char* what = S_ISDIR(st.st_mode) ? "a directory" : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)               ? "a device"
                                                                                  : "not a file";
    Report(Fault::kNotStarted, refused + "it is " + what + ", not a regular file");
    return false;
  }
  if (st.st_size > INT32_MAX) {
    Report(Fault::kNotStarted, refused + "larger than 2147483647 bytes");
    return false;
  }
  if (const FileStatus opened = s.packet.Open(s.packetPath); !opened.ok()) {
    Report(Fault::kNotStarted, refused + opened.Words());
    return false;
  }
  return true;
}

// The end steps; a run that opened its log closes it with its status.
int EndRun(int status, const WalkCount* count = nullptr) {
  InstallSigner(nullptr);  // the run's signer goes with its state
  CLOSEFIL(-1);
  // Status 0 says that all the run did is on the disk: its lists, its hold
  // files, its receipts.
  if (!ForceWritten()) {
    const int error = errno;
    Report(Fault::kRunFailed, "Could Not Flush The Files Of The Run To The Disk: " + ErrnoInWords(error));
    if (status == kExitOk) status = kExitRetry;
  }
  ShowCursor(true);
  CursorShape(6, 7);
  if (count != nullptr) {
    LogEnd("end, " + std::to_string(count->messages) + (count->messages == 1 ? " message, " : " messages, ") +
               std::to_string(count->passedOver) + " of other programs passed over, exit status " +
               std::to_string(status),
           status != kExitOk);
  }
  ReportDamagedJournals({});
  CloseRunLog();
  return status;
}

// Where the host's network list lists networks, a packet is walked only in
// the packet directory of a network of kind 0, whose number is then this
// system's; false with the reason and the run's status for any other (its
// lists and "P398.NET" would be made beside it, where no one carries or
// counts them). Without the list (or with one that lists none: missing,
// empty or damaged, as the sender reports it), the packet's directory is
// taken as it is. A list that is there but cannot be read stops the run
// (75): it would take this system for an unknown one. fellBack is the log
// line of a damaged networks.json passed over.
bool PacketOfANetwork(ReceiverState& s, std::string& why, int& status, std::string& fellBack) {
  const std::string netDataDir = Trimmed(Config.NetDataDir());
  const NetworkList list = ReadNetworkList(netDataDir);
  fellBack = list.fellBack;
  if (list.status == NetworkList::Status::kUnreadable) {
    why = "the host's network list " + list.problem + ": nothing done, run again";
    status = kExitRetry;
    return false;
  }
  if (!list.Read() || list.networks.empty()) return true;
  Network network;
  if (NetworkOfDirectory(list.networks, s.packetDir, network)) {
    KnowThisSystem(s, network);
    return true;
  }
  std::string dirs;
  for (const Network& n : list.networks) {
    if (n.kind != kOwnKind) continue;
    dirs += (dirs.empty() ? "" : ", ") + (n.packetDir.empty() ? std::string("the current directory") : n.packetDir);
  }
  why = "the packet " + s.packetPath + " lies outside the packet directory of every network of " + list.path + " (" +
        (dirs.empty() ? std::string("it lists none of this system's mail format") : dirs) +
        "): nothing done; move it into its network's packet directory";
  status = kExitUsage;
  return false;
}

// The start of a run that may write: a send of this system stopped half-way
// is undone first, then the screen and the log.
void StartRun(const std::string& packetDir, const std::string& startLine) {
  RecoverUnfinishedSend(packetDir);
  KCLS(7);
  PRINTCTR(TitleLine(), 1, ColourTable[31]);
  PRINTEOL("Receiving TRAVO Packet File And Disassembling....", 3, 1, ColourTable[15]);
  OpenRunLog(packetDir, kProgram);
  LogStart(startLine);
  // A send finished for the host, or one that could not be.
  for (const StoppedSendNote& note : TakeStoppedSendNotes()) {
    PRINTEOL(FitRow(PrintableText(note.text), 1), 9, 1, ColourTable[14]);
    LogLine(note.text);
  }
  // A journal found damaged later in the run is logged as it is found.
  ReportDamagedJournals([](const DamagedJournalNote& note) { LogLine(note.text); });
}

// One run at a time works on the hold list of a packet directory: false,
// reported, when its lock could not be taken.
// A drop of an incoming transfer stopped half-way is finished before any
// block is taken: no new transfer takes up the names it still holds.
void FinishStoppedDrop(ReceiverState& s) {
  if (const FileStatus finished = FinishDrop(s.holdList, s.packetDir); !finished.ok())
    Report(Fault::kRunFailed, "Could Not Finish The Drop Of An Incoming Transfer (" + s.packetDir + kIncomingDropName +
                                  "): " + finished.Words());
}

bool HoldListLocked(const FileLock& lock, const std::string& packetDir) {
  if (lock.Held()) return true;
  const int err = errno;
  Report(Fault::kRunFailed, "Could Not Lock The Hold List " + packetDir + kHoldListName + ": " +
                                (err != 0 ? ErrnoInWords(err) : "failed"));
  return false;
}

// Network N of the host's network list, which a run from the host names;
// false with the reason and the run's status: 75 when the list is there but
// cannot be read, 64 otherwise. fellBack as for PacketOfANetwork.
bool HostNetwork(int n, Network& network, std::string& why, int& status, std::string& fellBack) {
  const NetworkList list = ReadNetworkList(Config.NetDataDir());
  fellBack = list.fellBack;
  status = list.status == NetworkList::Status::kUnreadable ? kExitRetry : kExitUsage;
  if (!list.Read()) {
    why = list.Told();
    return false;
  }
  const std::vector<Network>& networks = list.networks;
  if (n < 0 || n >= static_cast<int>(networks.size())) {
    why = "no network ." + std::to_string(n) + " in " + list.path + " (it lists " + std::to_string(networks.size()) +
          (networks.size() == 1 ? " network, .0)"
                                : networks.empty() ? " networks)"
                                                   : " networks, .0 to ." + std::to_string(networks.size() - 1) + ")");
    return false;
  }
  network = networks[static_cast<size_t>(n)];
  if (network.kind != 0) {
    why = "network ." + std::to_string(n) + " of " + list.path + " is of another mail format (kind " +
          std::to_string(network.kind) + ")";
    return false;
  }
  if (network.packetDir.empty()) {
    why = "network ." + std::to_string(n) + " of " + list.path + " names no packet directory";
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
    if (handle != 0 && ReadAt(handle, f.whole, h.data(), PacketHeader::kSize)) wanted = FrameOf(h).Length();
    if (handle != 0) FCLOSE(handle);
  }
  const std::string came = wanted > 0 ? NumText(tail) + " of" + NumText(static_cast<double>(wanted)) + " bytes"
                                      : NumText(tail) + " of 24 header bytes";
  if (f.newest) {
    LogLine("The message at byte" + NumText(f.whole) + " of " + f.name + " is cut short (" + came +
            " so far): kept for the next run, as the host may still be writing it");
    return;
  }
  const Systems systems{ownSystem, static_cast<int16_t>(wanted > 0 ? h.I16(PacketHeader::kFromSystem) : 0)};
  LogLine("The message at byte" + NumText(f.whole) + " of " + f.name +
          " is still cut short and the host has written a newer file since");
  Report(s, Fault::kRefused, systems, "Refused Message", "cut short:" + came + " came");
}

// A run from the host (receiver/melka.h HostCall): the host's file taken
// into custody, then everything in custody walked.
// The receiver's options about keys (--signed-only, --trust-first-key).
struct KeyOptions {
  bool signedOnly = false;
  bool trustFirstKey = false;
};

// Takes the options out of the command line: "--ask-after DAYS",
// "--signed-only" and "--trust-first-key" anywhere; rest is the other
// words. False for an option without a right value.

bool TakeOptions(const std::string& commandLine, std::string& rest, int& askAfterDays, KeyOptions& keys) {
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
    if (words[i] == "--signed-only" || words[i] == "--trust-first-key") {
      (words[i] == "--signed-only" ? keys.signedOnly : keys.trustFirstKey) = true;
      continue;
    }
    rest += (rest.empty() ? "" : " ") + words[i];
  }
  return true;
}

// The program's arguments less the options TakeOptions takes: the first is
// the packet, whole.
std::vector<std::string> PacketArguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--ask-after") {
      ++i;
      continue;
    }
    if (arguments[i] == "--signed-only" || arguments[i] == "--trust-first-key") continue;
    rest.push_back(arguments[i]);
  }
  return rest;
}

// The end of a run's work: asks for blocks again are answered, and
// transfers that wait are asked for.
void RepairSteps(ReceiverState& s, int askAfterDays) {
  AnswerAsks(s);
  s.holdDir = Trimmed(Config.HoldDir());
  AskForStaleTransfers(s, askAfterDays);
}

// Whether the host's file is there to be taken; a name that is not a
// regular file is refused (false, with the run's status in status).
bool HostFileThere(const std::string& hostFile, bool& there, int& status) {
  there = false;
  struct stat st;
  if (CurrentFileSys().LinkStat(HostPath(hostFile).c_str(), &st) != 0) return true;
  if (!S_ISREG(st.st_mode)) {
    Report(Fault::kNotStarted, "cannot read the packet " + hostFile + ": not a regular file");
    status = EndRun(kExitNoInput);
    return false;
  }
  there = true;
  return true;
}

// A run that finds neither the host's file nor anything waiting in custody:
// another run took the host's file already, or the retry finds everything
// walked. The cron run still asks for transfers that wait too long; it
// writes only when there is one, and the earliest due moment after a look
// at many held transfers (store/asksdue.h).
int NothingToWalk(ReceiverState& s, const HostCall& call, const std::string& hostFile, int askAfterDays) {
  if (!call.retry) {
    Report(Fault::kNotStarted,
           "cannot read the packet " + hostFile + ": no such file, and nothing waits in " + s.packetDir);
    return EndRun(kExitNoInput);
  }
  StaleLook look;
  std::string error;
  const std::string holdDir = Trimmed(Config.HoldDir());
  if (!StaleTransfers(s.packetDir, holdDir, askAfterDays, NowDateTime(), look, error)) return EndRun(kExitOk);
  if (look.stale.empty()) {
    KeepAsksDue(s.packetDir, holdDir, look, {});
    return EndRun(kExitOk);
  }
  StartRun(s.packetDir, "start, retry of network ." + std::to_string(call.network) + " in " + s.packetDir);
  WalkCount none;
  const FileLock holdListLock(s.packetDir + kHoldListName);
  if (!HoldListLocked(holdListLock, s.packetDir)) return EndRun(RunOutcome(), &none);
  s.holdDir = Trimmed(Config.HoldDir());
  if (!ReadKeys(s)) return EndRun(RunOutcome(), &none);
  AskForStaleTransfers(s, askAfterDays);
  return EndRun(RunOutcome(), &none);
}

// Where the walk of the custody files ends: the first file not done, and
// how much of it is.
struct WalkedTo {
  int32_t number = 0;
  int32_t walked = 0;
};

// Walks the custody files in order, each from where the last whole run
// ended up to its last whole message; false when a packet could not be read
// or the run is to be run again (done then says how far it came).
bool WalkCustodyFiles(ReceiverState& s, const std::vector<CustodyFile>& files, int16_t ownSystem, WalkCount& count,
                      WalkedTo& done) {
  done = files.empty() ? WalkedTo{} : WalkedTo{files.front().number, files.front().from};
  for (const CustodyFile& f : files) {
    if (f.whole > f.from) {
      s.packetPath = f.name;
      s.stopWalk = false;
      if (const FileStatus opened = s.packet.Open(f.name, f.from, f.whole); !opened.ok()) {
        Report(Fault::kRunFailed, "Could Not Read The Packet " + f.name + ": " + opened.Words());
        return false;
      }
      Walk(s, count);
      s.packet.Close();
      if (RunOutcome() == kExitRetry) return false;
    }
    EndOfCustodyFile(s, f, ownSystem);
    done = f.newest ? WalkedTo{f.number, f.whole} : WalkedTo{f.number + 1, 0};
  }
  return true;
}

int HostMain(const HostCall& call, int askAfterDays, const KeyOptions& keys, WalkCount& count) {
  std::string why, fellBack;
  Network network;
  int failed = 0;
  if (!HostNetwork(call.network, network, why, failed, fellBack)) {
    Report(Fault::kNotStarted, why);
    return EndRun(failed);
  }
  ReceiverState s;
  s.packetDir = network.packetDir;
  s.signedOnly = keys.signedOnly;
  s.trustFirstKey = keys.trustFirstKey;
  KnowThisSystem(s, network);
  // A retry takes the host's file as well: a run that stopped before it took
  // it leaves it there, and the host may never run the receiver again. The
  // host joins the list's directory text and the file's name as they stand
  // (a directory without its final separator gives "/bbs/nettemp398.net");
  // the name is found in any case. Everything else lies in the packet
  // directory itself.
  const std::string hostFile = network.dirText + (call.retry ? std::string(kHostFileName) : call.packetName);
  bool hostThere = false;
  int status = 0;
  if (!HostFileThere(hostFile, hostThere, status)) return status;
  if (!hostThere && !Custody::Waiting(s.packetDir)) return NothingToWalk(s, call, hostFile, askAfterDays);
  // From here on the run may write.
  const std::string net = "network ." + std::to_string(call.network);
  StartRun(s.packetDir, call.retry ? "start, retry of " + net + " in " + s.packetDir
                                   : "start, packet " + hostFile + " of " + net);
  if (!fellBack.empty()) LogLine(fellBack);
  const FileLock holdListLock(s.packetDir + kHoldListName);
  if (!HoldListLocked(holdListLock, s.packetDir)) return EndRun(RunOutcome(), &count);
  Custody custody(s.packetDir);
  if (const FileStatus loaded = custody.Load(); !loaded.ok()) {
    Report(Fault::kRunFailed, "Could Not Read " + s.packetDir + kCustodyRecordName + ": " + loaded.Words());
    return EndRun(RunOutcome(), &count);
  }
  std::string notTaken;
  if (hostThere) {
    int32_t bytes = 0;
    std::string takenAs;
    if (const FileStatus taken = custody.Take(hostFile, bytes, takenAs); taken.ok()) {
      RunLine("took " + hostFile + " (" + std::to_string(bytes) + " bytes) into custody as " + takenAs);
    } else if (taken.fileMissing()) {
      RunLine(hostFile + " was taken by another run meanwhile");
    } else {
      notTaken = "Could Not Take " + hostFile + " Into Custody As " + takenAs + ": " + taken.Words();
    }
  }
  std::vector<CustodyFile> files;
  if (const FileStatus measured = custody.Measure(files); !measured.ok()) {
    Report(Fault::kRunFailed, "Could Not Read The Packet " + (files.empty() ? s.packetDir : files.back().name) + ": " +
                                  measured.Words());
    return EndRun(RunOutcome(), &count);
  }
  if (const FileStatus opened = s.holdList.Open(s.packetDir + kHoldListName); !opened.ok()) {
    Report(Fault::kRunFailed, "Could Not Open The Hold List " + s.packetDir + kHoldListName + ": " + opened.Words());
    return EndRun(RunOutcome(), &count);
  }
  FinishStoppedDrop(s);
  if (!ReadKeys(s)) return EndRun(RunOutcome(), &count);
  s.data.assign(static_cast<size_t>(kMaxBlockLength), ' ');
  WalkedTo done;
  const bool walked = WalkCustodyFiles(s, files, network.ownSystem, count, done);
  FinishReceipts(s);
  RepairSteps(s, askAfterDays);
  // What went wrong is run again from where the last whole run ended.
  if (walked && RunOutcome() != kExitRetry && !files.empty()) {
    if (const FileStatus committed = custody.Commit(done.number, done.walked); !committed.ok())
      Report(Fault::kRunFailed, "Could Not Record The Walk In " + s.packetDir + kCustodyRecordName + ": " +
                                    committed.Words());
  }
  if (!notTaken.empty()) Report(Fault::kRunFailed, notTaken);
  return EndRun(RunOutcome(), &count);
}

// A run that met an internal fault (toolkit/internalfault.h): shown, said
// on standard error and ended with 70 in the log.
int InternalFaultEnd(const InternalFault& fault, const WalkCount& count) {
  const std::string text = std::string("internal fault: ") + fault.what();
  PRINTEOL(FitRow(text, 1), 9, 1, ColourTable[14]);
  SayOnStandardError(std::string(kProgram) + ": " + text);
  return EndRun(kExitInternal, &count);
}

// The run once its packet is open: everything that may write.
int Receive(ReceiverState& s, int askAfterDays, WalkCount& count, const std::string& fellBack) {
  StartRun(s.packetDir, "start, packet " + s.packetPath + ", " + std::to_string(s.packet.Length()) + " bytes");
  if (!fellBack.empty()) LogLine(fellBack);
  const FileLock holdListLock(s.packetDir + kHoldListName);
  if (!HoldListLocked(holdListLock, s.packetDir)) return EndRun(RunOutcome(), &count);
  if (const FileStatus opened = s.holdList.Open(s.packetDir + kHoldListName); !opened.ok()) {
    Report(Fault::kRunFailed, "Could Not Open The Hold List " + s.packetDir + kHoldListName + ": " + opened.Words());
    return EndRun(RunOutcome(), &count);
  }
  FinishStoppedDrop(s);
  if (!ReadKeys(s)) return EndRun(RunOutcome(), &count);
  s.data.assign(static_cast<size_t>(kMaxBlockLength), ' ');
  Walk(s, count);
  // The packet's receipts go into the send list together (receiver/receipts.h).
  FinishReceipts(s);
  RepairSteps(s, askAfterDays);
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
  KeyOptions keys;
  if (!TakeOptions(commandLine, words, askAfterDays, keys)) {
    Report(Fault::kNotStarted, "--ask-after needs a whole number of days (0 turns asking off)");
    return EndRun(kExitUsage);
  }
  HostCall call;
  std::string why;
  WalkCount count;
  switch (ParseHostCall(words, call, why)) {
    case HostCallKind::kHost:
      try {
        return HostMain(call, askAfterDays, keys, count);
      } catch (const InternalFault& fault) {
        return InternalFaultEnd(fault, count);
      }
    case HostCallKind::kWrong:
      Report(Fault::kNotStarted, why);
      return EndRun(kExitUsage);
    case HostCallKind::kNone:
      break;
  }
  ReceiverState s;
  s.signedOnly = keys.signedOnly;
  s.trustFirstKey = keys.trustFirstKey;
  s.packetPath = PacketPathOf(words, PacketArguments(ProgramArguments()));
  if (s.packetPath.empty()) return EndRun(kExitUsage);
  s.packetDir = PacketDirOf(s.packetPath);
  if (!OpenPacket(s)) return EndRun(kExitNoInput);
  int failed = 0;
  std::string fellBack;
  if (!PacketOfANetwork(s, why, failed, fellBack)) {
    Report(Fault::kNotStarted, why);
    return EndRun(failed);
  }
  try {
    return Receive(s, askAfterDays, count, fellBack);
  } catch (const InternalFault& fault) {
    return InternalFaultEnd(fault, count);
  }
}

}  // namespace melka
