// The batch of completed files whose receipts wait (PendingFinish in
// receiver/receiverstate.h): FlushFinished forces each file of a batch of up
// to 256 completed in a row to the disk, then their directories and the
// lists that record them, then sends the receipt of each file that is on
// the disk with its letter notice in one batch for the host: each record
// notes the batch before it is sealed and says done after, so that a run
// stopped between the two tells from the batch whether the letter went; a
// file whose flush failed has no receipt yet.
#pragma once

#include "receiver/receiverstate.h"

namespace melka {

// Queues a completed file's receipt; a full batch is flushed at once.
void QueueFinish(ReceiverState& s, PendingFinish p);

}  // namespace melka
