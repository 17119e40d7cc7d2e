// Repair at the receiver, both ways (store/repairlists.h). As the sending
// system: the missing-blocks asks (netCase 21) met by the walk are kept and
// answered once the walk has ended, gathered per transfer and asking
// system, by sending exactly the asked blocks again or a notice that says
// why not. As the receiving system: at the end of a run, every incoming
// transfer that has had no new block for the run's ask-after period, and
// was not asked for within it, is asked for. Every ask and answer is logged.
#pragma once

#include <string>
#include <vector>

#include "store/pending.h"
#include "receiver/receiverstate.h"

namespace melka {

// Answers the kept asks; the driver calls it once the walk has ended.
void AnswerAsks(ReceiverState& s);
// Asks for the incoming transfers that wait longer than askAfterDays (0:
// never) since their last block and their last ask, and keeps the earliest
// moment an ask can fall due after them (store/asksdue.h).
void AskForStaleTransfers(ReceiverState& s, int askAfterDays);

// What a look for those transfers found.
struct StaleLook {
  bool made = false;  // false: the kept due moment says none is due; nothing else was read
  std::vector<IncomingTransfer> stale;
  double startedAt = 0;  // when the look began
  double earliest = 0;   // the earliest moment of the transfers not stale; 0: none
  int32_t entries = 0;   // held transfers and hold-directory names read
};
// Those transfers of packetDir, without asking; false with the reason when
// the lists could not be read.
bool StaleTransfers(const std::string& packetDir, const std::string& holdDir, int askAfterDays, double now,
                    StaleLook& look, std::string& error);
// Keeps the earliest due moment a look found, the moments of the stale
// transfers among it: settledAt[i] is when stale[i] was asked (or found to
// have nothing to ask), 0 where it is still to ask.
void KeepAsksDue(const std::string& packetDir, const std::string& holdDir, const StaleLook& look,
                 const std::vector<double>& settledAt);

}  // namespace melka
