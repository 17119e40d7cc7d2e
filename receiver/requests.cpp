// Serving a file request (netCase 20): the asked file goes back to the
// asking system as an ordinary send from SharewareDir, in the same run, or a
// one-line notice to the asking system says why not. Only a plain file name
// found in SharewareDir is served. Only systems that "BBSDATA.IND" lists are
// answered, at most kRequestsPerSystemDay requests of one system and
// kRequestsPerDay in all per day, counted across runs in "MELKAREQ.DAT"
// (formats/requests.h); the rest are passed over, logged and never
// answered. Every request is logged, and each is answered once: a packet run
// again finds it in "MELKAREQ.DAT" and passes it over. A read that fails
// while a request is looked at answers nothing and records nothing: the
// packet is run again.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "formats/configrecord.h"
#include "formats/framing.h"
#include "formats/requests.h"
#include "store/answeredrequests.h"
#include "store/arrivals.h"
#include "store/netlist.h"
#include "store/handover.h"
#include "store/outbox.h"
#include "store/pending.h"
#include "store/transferid.h"
#include "send/send.h"
#include "receiver/filenames.h"
#include "receiver/receiverstate.h"
#include "receiver/report.h"
#include "toolkit/checkedio.h"
#include "toolkit/clock.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"
#include "toolkit/fsys.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"
#include "toolkit/screen.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

constexpr int kRequestsPerSystemDay = 10;
constexpr int kRequestsPerDay = 50;

// The name of the network whose packet directory is this one, from the
// host's network list; blank when no entry of kind 0 has it.
std::string NetworkNameOf(const std::string& packetDir) {
  Network n;
  return NetworkOfPacketDir(Trimmed(Config.NetDataDir()), packetDir, n) ? n.netName : "";
}

// Why the file cannot be served; empty when it can. failed is set (with the
// reason) when a look-up failed for another reason than a missing name: the
// answer is then not known.
std::string ServeProblem(const std::string& shareware, const std::string& name, bool& failed) {
  failed = false;
  if (shareware.empty()) return "no shareware directory is configured";
  const std::string problem = FileNameProblem(name);
  if (!problem.empty()) return "not a plain file name (" + problem + ")";
  const auto missing = [](int err) { return err == ENOENT || err == ENOTDIR; };
  struct stat st;
  if (CurrentFileSys().StatPath(HostPath(shareware).c_str(), &st) != 0) {
    failed = !missing(errno);
    return failed ? "cannot look at " + shareware + ": " + ErrnoInWords(errno) : "the shareware directory is missing";
  }
  if (!S_ISDIR(st.st_mode)) return "the shareware directory is missing";
  // Found case-blind; only a regular file itself, never through a link.
  if (CurrentFileSys().LinkStat(HostPath(shareware + name).c_str(), &st) != 0) {
    failed = !missing(errno);
    return failed ? "cannot look at " + shareware + name + ": " + ErrnoInWords(errno) : "no such file";
  }
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_size > kMaxSendSize) return "too large to send";
  return "";
}

// Why a request that is new is not to be answered at all (empty when it
// is); failed is set when the index could not be read.
std::string PassOverReason(const ReceiverState& s, int16_t requester, const RequestLook& look, bool& failed,
                           std::string& error) {
  std::vector<int16_t> index;
  failed = !ReadSystemIndex(s.packetDir, index, error);
  if (failed) return "";
  if (requester == 0 || std::find(index.begin(), index.end(), requester) == index.end())
    return "system @" + NumText(requester) + " is not listed in BBSDATA.IND";
  if (look.ofSystemToday >= kRequestsPerSystemDay)
    return std::to_string(kRequestsPerSystemDay) + " requests of system @" + NumText(requester) +
           " were answered today";
  if (look.allToday >= kRequestsPerDay) return std::to_string(kRequestsPerDay) + " requests were answered today";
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

// Whether the waiting file holds the one-line notice of `text` to `to` from
// `from`, walked message by message (a message cut short at its end ends
// the walk).
bool NoticeIn(const std::string& name, int16_t to, int16_t from, const std::string& text) {
  const int16_t h = FOPENNL(name, 0);
  if (h == 0) return false;
  const int32_t length = FLENGTH(h);
  FREADAHD(h, 1u << 20);
  bool found = false;
  PacketHeader m;
  std::string body;
  for (int32_t at = 0; !found && at + static_cast<int32_t>(PacketHeader::kSize) <= length;) {
    if (!ReadExact(h, m.data(), PacketHeader::kSize)) break;
    const Frame frame = FrameOf(m);
    const int64_t list = frame.ListBytes();
    const int32_t bodyLength = frame.bodyLength;
    const int64_t next = at + frame.Length();
    if (!frame.Framed() || next > length) break;
    if (m.I16(PacketHeader::kMsgKind) == kMsgKindOneLineNotice && m.I16(PacketHeader::kToSystem) == to &&
        m.I16(PacketHeader::kFromSystem) == from && list == 0 && bodyLength == static_cast<int32_t>(text.size())) {
      body.assign(text.size(), '\0');
      if (!ReadExact(h, body.data(), static_cast<uint16_t>(body.size()))) break;
      found = body == text;
    } else {
      const FileStatus moved = SeekIn(h, name, static_cast<int32_t>(next), 0);
      if (!moved.ok() && !moved.atEnd()) break;
    }
    at = static_cast<int32_t>(next);
  }
  FCLOSE(h);
  return found;
}

// Whether a file that still waits for the host (store/handover.h) holds
// that notice.
bool NoticeWaiting(const std::string& packetDir, int16_t to, int16_t from, const std::string& text) {
  for (const std::string& name : WaitingFiles(packetDir)) {
    if (NoticeIn(name, to, from, text)) return true;
  }
  return false;
}

// The moment a new request is taken up: now, or a second after the last
// transferId this system used when that is later (sends of one second run
// ahead of the clock). Every send made for it afterwards has a transferId
// of at least this moment, every earlier one a smaller one.
double TakenUpAt(const std::string& packetDir, double now) {
  double last = 0;
  return ReadLastTransferId(packetDir, last) ? NextTransferId(now, {last}) : now;
}

void Note(ReceiverState& s, int16_t requester, double requestId, double takenAt, RequestState state) {
  const FileStatus noted = NoteRequest(s.packetDir, requester, requestId, takenAt, state);
  if (noted.ok()) return;
  Report(Fault::kNotSaved, std::string("Could Not Write ") + kAnsweredListName + ": " + noted.Words());
}

// One request as it is taken up: who asked whom for what, and what the list
// of answered requests says of it.
struct TakenRequest {
  int16_t requester = 0;  // the asking system
  int16_t asked = 0;      // this system, as the request names it
  std::string name, shown, shareware;
  std::string tag;        // "Request For 'NAME' From System @N", for the log
  double requestId = 0;
  double takenAt = 0;
  RequestLook look;
};

// A request the list knows as settled (answered, passed over, or sent by a
// run that stopped) is logged and not answered again: true.
bool SettledBefore(ReceiverState& s, const TakenRequest& r) {
  switch (r.look.state) {
    case RequestState::kAnswered:
      LogLine(r.tag + " Answered Before: Passed Over");
      return true;
    case RequestState::kPassedOver:
      LogLine(r.tag + " Passed Over Before: Not Answered");
      return true;
    case RequestState::kBeingAnswered:
      // Taken up by a run that stopped: its send may have gone out.
      if (!AlreadySent(s.packetDir, r.name, r.requester, r.takenAt)) return false;
      LogLine(r.tag + " Was Sent By A Run That Stopped: Not Sent Again");
      Note(s, r.requester, r.requestId, r.takenAt, RequestState::kAnswered);
      return true;
    default:
      return false;
  }
}

// A new request that is not to be answered at all (a system not listed, the
// day's limits) is shown, logged and recorded as passed over, or left for
// the next run when the index cannot be read: true.
bool PassedOver(ReceiverState& s, const TakenRequest& r) {
  bool failed = false;
  std::string error;
  const std::string reason = PassOverReason(s, r.requester, r.look, failed, error);
  if (failed) {
    Report(Fault::kNotSaved, r.tag + ": " + error + " - Not Answered Now");
    return true;
  }
  if (reason.empty()) return false;
  const std::string text = r.tag + " Passed Over: " + reason;
  PRINTEOL(PrintableText(text.substr(0, static_cast<size_t>(ScreenColumns()))), 9, 1, ColourTable[14]);
  LogLine(text);
  Note(s, r.requester, r.requestId, r.takenAt, RequestState::kPassedOver);
  return true;
}

// Sends the requested file from SharewareDir. True when the request is done
// with (sent, or nothing sent and left for the next run of the packet);
// false, with problem set, when it is to be refused.
bool SendRequested(ReceiverState& s, const TakenRequest& r, std::string& problem) {
  const Network network{NetworkNameOf(s.packetDir), s.packetDir, r.asked};
  SendOptions options;
  options.targetDir = 0;
  double transferId = 0;
  options.committed = [&](double id) { transferId = id; };
  const SendOutcome sent = SendFile(network, {r.requester}, r.shareware + r.name, options);
  switch (sent) {
    case SendOutcome::kOk: {
      const std::string text = r.tag + " Sent From " + r.shareware;
      PRINTEOL(PrintableText(text.substr(0, static_cast<size_t>(ScreenColumns()))), 7, 1, ColourTable[10]);
      LogLine(text + " (transfer " + TransferKey(transferId, r.asked) + ")");
      Note(s, r.requester, r.requestId, r.takenAt, RequestState::kAnswered);
      return true;
    }
    case SendOutcome::kWriteFailed:
    case SendOutcome::kPacketFull:
      // Nothing of the send is left; the request is answered when the
      // packet is run again.
      Report(Fault::kNotSaved, r.tag + ": Could Not Write P398.NET Or MELKATMP.SND - Nothing Sent");
      return true;
    case SendOutcome::kLeftToFinish:
      // The host has some of its blocks: the next run's start finishes the
      // send, and the packet run again finds it sent.
      Report(Fault::kNotSaved, r.tag + ": Could Not Write P398.NET - The Send Is Finished At The Next Run");
      return true;
    case SendOutcome::kNotFound:
    case SendOutcome::kReadFailed:
      // Found before, so the look-up or the read failed: nothing is
      // answered and the record is taken back; the packet is run again
      // (and a file that went meanwhile is refused then).
      Report(Fault::kNotSaved, r.tag + ": The File Could Not Be Read - Nothing Sent, Not Answered Now");
      NoteRequest(s.packetDir, r.requester, r.requestId, r.takenAt, RequestState::kNew);
      return true;
    case SendOutcome::kNameTooLong:
      problem = "name too long";
      return false;
    case SendOutcome::kTooLarge:
      problem = "too large to send";
      return false;
    default:
      problem = "the file could not be sent";
      return false;
  }
}

// Refuses the request: shown, logged, and a one-line notice back to the
// asking system, from the asked one.
void RefuseRequest(ReceiverState& s, const TakenRequest& r, const std::string& problem) {
  const std::string text = "Request For '" + r.shown + "' At System @" + NumText(r.asked) + " Refused: " + problem;
  PRINTEOL(PrintableText(text.substr(0, static_cast<size_t>(ScreenColumns()))), 9, 1, ColourTable[14]);
  LogLine(text + " (asked by System @" + NumText(r.requester) + ")");
  // Once: a run that stopped after posting the notice finds it waiting for
  // the host.
  if (r.look.state == RequestState::kBeingAnswered && NoticeWaiting(s.packetDir, r.requester, r.asked, text)) {
    LogLine(r.tag + " Was Refused By A Run That Stopped: Not Refused Again");
    Note(s, r.requester, r.requestId, r.takenAt, RequestState::kAnswered);
    return;
  }
  // The notice for the sysop and the refusal for the requesting system's
  // receiver go in one batch: both or neither.
  PacketHeader notice;
  const std::string bytes = NoticeBytes(notice, kMsgKindOneLineNotice, r.requester, r.asked, FitNoticeLine(text)) +
                            RequestRefusalBytes(r.asked, r.requester, r.name, r.requestId, problem);
  if (const FileStatus posted = PostMessages(s.packetDir, bytes); !posted.ok()) {
    NoticeNotPosted(s, text, posted);  // answered when the packet is run again
    return;
  }
  Note(s, r.requester, r.requestId, r.takenAt, RequestState::kAnswered);
}

}  // namespace

void HandleRequestRefused(ReceiverState& s, const IncomingMessage& m) {
  const int32_t length = m.net.I32(NetFileHeader::kBlockLength);
  if (length < 0 || length > static_cast<int32_t>(kRefusalReasonMax) || length > s.packet.Left()) {
    Report(s, Fault::kRefused, m.systems, "Refused Message", "a refusal's reason of" + NumText(length) + " bytes");
    return;
  }
  std::string reason(static_cast<size_t>(length), '\0');
  if (!s.packet.Read(reinterpret_cast<uint8_t*>(reason.data()), length)) {
    PacketNotRead(s);
    return;
  }
  const std::string name = PrintableText(RequestedName(m.net));
  const std::string text = RequestRefusedText(name, m.systems.remote, PrintableText(reason));
  PRINTEOL(FitRow(text, 1), 9, 1, ColourTable[14]);
  // Once per request: a packet walked again after a run that stopped finds
  // the line logged since the request went out.
  if (!RunLogHolds(s.packetDir, text, "File '" + name + "' Requested From System @" + NumText(m.systems.remote) + " On "))
    LogLine(text);
}

void HandleRequest(ReceiverState& s, const IncomingMessage& m) {
  TakenRequest r;
  r.requester = m.systems.remote;
  r.asked = m.systems.local;
  r.name = RequestedName(m.net);
  r.shown = PrintableText(r.name);
  r.shareware = Trimmed(Config.SharewareDir());
  r.requestId = m.net.F64(NetFileHeader::kTransferId);
  r.tag = "Request For '" + r.shown + "' From System @" + NumText(r.requester);
  const double now = NowDateTime();
  if (!LookUpRequest(s.packetDir, r.requester, r.requestId, now, r.look)) {
    Report(Fault::kNotSaved, r.tag + ": Could Not Read " + kAnsweredListName + " - Not Answered Now");
    return;
  }
  r.takenAt = r.look.state == RequestState::kNew ? TakenUpAt(s.packetDir, now) : r.look.takenAt;
  if (SettledBefore(s, r)) return;
  if (r.look.state == RequestState::kNew && PassedOver(s, r)) return;
  bool failed = false;
  std::string problem = ServeProblem(r.shareware, r.name, failed);
  if (failed) {
    // Not known whether the file is there: nothing is answered or recorded.
    Report(Fault::kNotSaved, r.tag + ": " + problem + " - Not Answered Now");
    return;
  }
  // Counted before a byte of the answer is written: a run that stops after
  // it leaves the request counted and being answered.
  if (r.look.state == RequestState::kNew &&
      !NoteRequest(s.packetDir, r.requester, r.requestId, r.takenAt, RequestState::kBeingAnswered)) {
    // Nothing is sent that could not be remembered: the packet is run again.
    Report(Fault::kNotSaved, r.tag + ": Could Not Write " + kAnsweredListName + " - Not Answered Now");
    return;
  }
  if (problem.empty() && SendRequested(s, r, problem)) return;
  RefuseRequest(s, r, problem);
}

}  // namespace melka
