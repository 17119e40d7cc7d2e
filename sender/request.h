// The [R] dialogue of MELKAM: a file asked of one system of a network. It
// takes the sender's own steps (the network, then one system as a
// destination is entered), then the file name, and posts one request
// message (formats/requests.h) to the network's "P398.NET". Esc at any step
// writes nothing.
#pragma once

#include "sender/sendstate.h"

namespace melka {

void RequestDialogue(SenderSession& s);

}  // namespace melka
