/*
 * Stamps completed records with the run that sent their receipt, and tells the state who this
 * system is. Mark writes the three fields that Sent compares, so the two must stay in step.
 */
#include "receiver/receiverstate.h"

#include <unistd.h>

#include "store/outbox.h"
#include "toolkit/clock.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"
#include "toolkit/screen.h"

namespace melka {

RunStamp::RunStamp() : start(NowDateTime()), pid(static_cast<int32_t>(::getpid())) {
  // Tells apart runs of one process that share a start time and pid.
  static int32_t runs = 0;
  serial = ++runs;
}

bool RunStamp::Sent(const CompletedRecord& r) const {
  return r.F64(CompletedRecord::kReceiptRun) == start && r.I32(CompletedRecord::kReceiptPid) == pid &&
         r.I32(CompletedRecord::kReceiptSerial) == serial;
}

void RunStamp::Mark(CompletedRecord& r) const {
  r.SetF64(CompletedRecord::kReceiptRun, start);
  r.SetI32(CompletedRecord::kReceiptPid, pid);
  r.SetI32(CompletedRecord::kReceiptSerial, serial);
}

void KnowThisSystem(ReceiverState& s, const Network& network) {
  s.self.known = true;
  s.self.number = network.ownSystem;
  s.self.network = network.netName;
}

}  // namespace melka
