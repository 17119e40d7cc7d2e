#include "receiver/receiverstate.h"

#include "formats/outbox.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"
#include "toolkit/screen.h"

namespace melka {

std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = '?';
  }
  return out;
}

void ReportDamage(ReceiverState& s, const std::string& what, const std::string& reason, Outcome outcome) {
  const std::string text = what + " From System @" + NumText(s.remoteSystem) + ": " + reason;
  PRINTEOL(text.substr(0, static_cast<size_t>(ScreenColumns())), 9, 1, ColourTable[14]);
  LogLine(text);
  NoteOutcome(outcome == Outcome::kFailed ? kExitRetry : kExitDamaged);
  FlushFinished(s);  // the receipts of files completed before it go first
  PacketHeader notice;
  if (!PostNotice(notice, kMsgKindOneLineNotice, s.localSystem, s.remoteSystem, text, s.packetDir)) {
    NoteOutcome(kExitRetry);
  }
}

}  // namespace melka
