/*
 * Turns a fault into its screen row, log line and exit status, and for a fault of a message also
 * into a notice to post. Both forms of Report meet in ShowAndLog, except that a run that cannot
 * start speaks on standard error alone.
 */
#include "receiver/report.h"

#include "formats/netformat.h"
#include "store/outbox.h"
#include "receiver/receiverstate.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "toolkit/numtext.h"
#include "toolkit/program.h"
#include "toolkit/runlog.h"
#include "toolkit/screen.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

constexpr const char* kProgram = "MELKA";

int StatusOf(Fault fault) { return fault == Fault::kRefused ? kExitDamaged : kExitRetry; }

void ShowAndLog(Fault fault, const std::string& text) {
  if (fault != Fault::kNotSaved) PRINTEOL(FitRow(PrintableText(text), 1), 9, 1, ColourTable[14]);
  LogLine(text);
  NoteOutcome(StatusOf(fault));
}

}  // namespace

void Report(ReceiverState& s, Fault fault, const Systems& systems, const std::string& what,
            const std::string& reason) {
  const std::string text = what + " From System @" + NumText(systems.remote) + ": " + reason;
  ShowAndLog(fault, text);
  FlushFinished(s);  // the receipts of files completed before it go first
  PacketHeader notice;
  // The log has the whole text; only the posted line is fitted to a notice.
  const std::string line = FitNoticeLine(text);
  if (const FileStatus posted = PostNotice(notice, kMsgKindOneLineNotice, systems.local, systems.remote, line,
                                           s.packetDir);
      !posted.ok()) {
    // This reports through the form that posts nothing, so a notice that fails cannot set off
    // another.
    NoticeNotPosted(s, line, posted);
  }
}

void Report(Fault fault, const std::string& text) {
  // Returns before the log and the noted outcome are touched; the exit status is left to the
  // caller.
  if (fault == Fault::kNotStarted) {
    SayOnStandardError(std::string(kProgram) + ": " + text);
    return;
  }
  ShowAndLog(fault, text);
}

void PacketNotRead(ReceiverState& s) {
  s.stopWalk = true;
  Report(Fault::kRunFailed, "Could Not Read The Packet " + s.packetPath + ": " + s.packet.Failure().Words());
}

void NoticeNotPosted(const ReceiverState& s, const std::string& text, const FileStatus& why) {
  Report(Fault::kNotSaved, "Could Not Post The Notice '" + text + "' In " + s.packetDir + kPacketFileName + ": " +
                               why.Words());
}

}  // namespace melka
