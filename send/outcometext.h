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

// Where a send failed and why, as the sysop reads it after the outcome's
// text: "/srv/bbs/NET/: no space left on device" (why "" leaves ": ..." out).
// The packet directory or the file sent is given as the layer finds it on
// the host, made whole.
std::string FailureWhere(const std::string& dosName, const std::string& why);
// Where a send's failure is said: the packet directory for what could not
// be written, the file for what could not be read.
std::string SendFailureWhere(SendOutcome outcome, const std::string& packetDir, const std::string& fileSpec,
                             const std::string& why);
// The directory a file was looked for in: "looked in /srv/bbs/DOCS/".
std::string LookedInText(const std::string& fileSpec);

}  // namespace melka
