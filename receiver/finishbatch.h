// The batch of completed files whose receipts wait (PendingFinish in
// receiver/receiverstate.h): FlushFinished flushes the file systems of the
// files and of the completed list to the disk once for up to 256 files
// completed in a row, then sends each receipt with its letter notice in one
// write to "P398.NET", and only then marks the completion done.
#pragma once

#include "receiver/receiverstate.h"

namespace melka {

// Queues a completed file's receipt; a full batch is flushed at once.
void QueueFinish(ReceiverState& s, PendingFinish p);

}  // namespace melka
