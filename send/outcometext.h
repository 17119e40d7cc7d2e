// The texts that the sender (MELKAM) and the command line (MELKACMD) share
// for what a send, a request or an ask for blocks came to, so that the same
// fault reads the same on the screen, on standard error and in the log.
#pragma once

#include <string>

#include "send/send.h"

namespace melka {

// What a send that did not go came to ("File Too Large To Send...."); ""
// for kOk and kBadDestinations, which the dialogue never reaches.
const char* SendOutcomeText(SendOutcome outcome);

// A message that could not be appended to the packet file of packetDir:
// "Could Not Write NET/P398.NET - Nothing Requested!!!" (what: "Requested",
// "Asked", "Sent").
std::string NothingWrittenText(const std::string& packetDir, const std::string& what);

}  // namespace melka
