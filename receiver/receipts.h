// Receipts at the system that sent a file: each one counts its send down in
// the send list "MELKATMP.SND" of PacketDir and is reported in a one-line
// notice.
#pragma once

#include "receiver/receiverstate.h"

namespace melka {

// A receipt (netCase 4) met by the walk.
void HandleReceipt(ReceiverState& s);

}  // namespace melka
