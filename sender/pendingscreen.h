// The [L] screen of MELKAM: what is still under way on a network, in two
// sections: the files sent and still waiting for receipts (the send list)
// and the files arriving and still incomplete (the hold list), read through
// store/pending.h. The sysop pages through them and may drop a chosen
// entry after a Y/N question; nothing else is written.
#pragma once

#include "sender/sendstate.h"

namespace melka {

void PendingDialogue(SenderSession& s);

}  // namespace melka
