// Serving a file request (netCase 20): the asked file goes back to the
// asking system as an ordinary send from SharewareDir, in the same run, or a
// one-line notice to the asking system says why not. Only a plain file name
// found in SharewareDir is served; at most kRequestsPerSystem requests of one
// system are handled in one run. Every request is logged, and each is
// answered once: a packet run again finds it in "MELKAREQ.DAT"
// (formats/requests.h) and passes it over.
#include <sys/stat.h>

#include <filesystem>

#include "formats/configrecord.h"
#include "formats/netlist.h"
#include "formats/outbox.h"
#include "formats/pending.h"
#include "formats/requests.h"
#include "formats/send.h"
#include "receiver/filenames.h"
#include "receiver/receiverstate.h"
#include "toolkit/clock.h"
#include "toolkit/dospath.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"
#include "toolkit/screen.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

constexpr int kRequestsPerSystem = 10;

// The name of the network whose packet directory is this one, from
// "NETWORKS.DAT"; blank when no entry has it.
std::string NetworkNameOf(const std::string& packetDir) {
  Network n;
  return NetworkOfPacketDir(Trimmed(Config.NetDataDir()), packetDir, n) ? n.netName : "";
}

// Why the file cannot be served; empty when it can.
std::string ServeProblem(const std::string& shareware, const std::string& name) {
  if (shareware.empty()) return "no shareware directory is configured";
  const std::string problem = FileNameProblem(name);
  if (!problem.empty()) return "not a plain file name (" + problem + ")";
  struct stat st;
  if (::stat(HostPath(shareware).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return "the shareware directory is missing";
  // Found case-blind; only a regular file itself, never through a link.
  if (::lstat(HostPath(shareware + name).c_str(), &st) != 0) return "no such file";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_size > kMaxSendSize) return "too large to send";
  return "";
}

// Whether a send of the file to the requester lies in the send list, made
// since the request was taken up: an answer a stopped run sent before it
// could say so.
bool AlreadySent(const std::string& packetDir, const std::string& fileName, int16_t requester, double since) {
  std::vector<PendingSend> sends;
  std::string error;
  if (!ReadPendingSends(packetDir, sends, error)) return false;
  for (const PendingSend& p : sends) {
    std::string a = p.fileName, b = fileName;
    UPCASE(a);
    UPCASE(b);
    if (a == b && p.hasTargets && p.systems.size() == 1 && p.systems[0] == requester && p.transferId >= since)
      return true;
  }
  return false;
}

void Note(ReceiverState& s, int16_t requester, double requestId, double takenAt, RequestState state) {
  if (NoteRequest(s.packetDir, requester, requestId, takenAt, state)) return;
  LogLine(std::string("Could Not Write ") + kAnsweredListName + ": " + ErrorInWords(FERROR()));
  NoteOutcome(kExitRetry);
}

}  // namespace

void HandleRequest(ReceiverState& s) {
  const int16_t requester = s.remoteSystem;
  const int16_t asked = s.localSystem;
  const std::string name = RequestedName(s.buf.net);
  const std::string shown = Printable(name);
  const std::string shareware = Trimmed(Config.SharewareDir());
  const double requestId = s.buf.net.F64(NetFileHeader::kTransferId);
  const std::string tag = "Request For '" + shown + "' From System @" + NumText(requester);
  double takenAt = NowDateTime();
  bool readable = true;
  const RequestState state = LookUpRequest(s.packetDir, requester, requestId, takenAt, readable);
  if (!readable) {
    LogLine(tag + ": Could Not Read " + kAnsweredListName + " - Not Answered Now");
    NoteOutcome(kExitRetry);
    return;
  }
  // A request answered before (the packet run again) is not answered twice.
  if (state == RequestState::kAnswered) {
    LogLine(tag + " Answered Before: Passed Over");
    return;
  }
  // Taken up by a run that stopped: its send may have gone out.
  if (state == RequestState::kBeingAnswered && AlreadySent(s.packetDir, name, requester, takenAt)) {
    LogLine(tag + " Was Sent By A Run That Stopped: Not Sent Again");
    Note(s, requester, requestId, takenAt, RequestState::kAnswered);
    return;
  }
  if (state == RequestState::kNew &&
      !NoteRequest(s.packetDir, requester, requestId, takenAt, RequestState::kBeingAnswered)) {
    // Nothing is sent that could not be remembered: the packet is run again.
    LogLine(tag + ": Could Not Write " + kAnsweredListName + " - Not Answered Now");
    NoteOutcome(kExitRetry);
    return;
  }
  std::string problem;
  if (++s.requestsHandled[requester] > kRequestsPerSystem)
    problem = "more than " + std::to_string(kRequestsPerSystem) + " requests from one system in one run";
  else
    problem = ServeProblem(shareware, name);
  if (problem.empty()) {
    const Network network{NetworkNameOf(s.packetDir), s.packetDir, asked};
    SendOptions options;
    options.targetDir = 0;
    const SendOutcome sent = SendFile(network, {requester}, shareware + name, options);
    switch (sent) {
      case SendOutcome::kOk: {
        const std::string text = tag + " Sent From " + shareware;
        PRINTEOL(text.substr(0, static_cast<size_t>(ScreenColumns())), 7, 1, ColourTable[10]);
        LogLine(text);
        Note(s, requester, requestId, takenAt, RequestState::kAnswered);
        return;
      }
      case SendOutcome::kWriteFailed:
        // Nothing of the send is left; the request is answered when the
        // packet is run again.
        LogLine(tag + ": Could Not Write P398.NET Or MELKATMP.SND - Nothing Sent");
        NoteOutcome(kExitRetry);
        return;
      case SendOutcome::kNotFound:
        problem = "no such file";
        break;
      case SendOutcome::kNameTooLong:
        problem = "name too long";
        break;
      case SendOutcome::kTooLarge:
        problem = "too large to send";
        break;
      default:
        problem = "the file could not be read";
        break;
    }
  }
  const std::string text = "Request For '" + shown + "' At System @" + NumText(asked) + " Refused: " + problem;
  PRINTEOL(text.substr(0, static_cast<size_t>(ScreenColumns())), 9, 1, ColourTable[14]);
  LogLine(text + " (asked by System @" + NumText(requester) + ")");
  // The notice goes back to the asking system, from the asked one.
  PacketHeader notice;
  if (!PostNotice(notice, kMsgKindOneLineNotice, requester, asked, text, s.packetDir)) {
    NoticeNotPosted(s, text);  // answered when the packet is run again
    return;
  }
  Note(s, requester, requestId, takenAt, RequestState::kAnswered);
}

}  // namespace melka
