// Sending one file from the console: the file entry and scramble dialogue,
// then the send through the send engine (send/send.h).
#pragma once

#include "formats/netformat.h"
#include "send/send.h"
#include "sender/sendstate.h"

namespace melka {

// The dialogue from "File Path & Name:" to the end of the send, for the
// confirmed s.Destinations on the s.Chosen network.
void FileEntryAndSend(SenderSession& s);

}  // namespace melka
