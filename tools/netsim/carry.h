// Carrying the mail of a network, as the host's network software does: each
// round takes every system's outbound packet files ("p*.net" of its packet
// directory, in any case, in name order: each locked, read to its end,
// unlocked, closed and then removed, as the host's pick-up does), delivers each message to the systems it
// addresses (one copy per system of a destination list, a list of one too,
// the list removed, destCount 0 and toSystem set) and files the notices
// addressed to a system in its sysop's mailbox. A net-file message goes to
// the program that the destination's "eprogs.net" names for its appNumber
// (lines "PROGRAM LOW HIGH"): appended to "TEMP<appNumber>.NET" in the packet
// directory, and the program run at once through the shell, from the
// system's directory, as "PROGRAM <packet directory>TEMP398.NET .<N>" (the
// directory as NETWORKS.DAT gives it, N its record there), once per message;
// its status is reported but changes nothing, and the file is left. The
// older host's way (olderHost) gathers a round's messages for a system,
// runs the program once and then removes the file. Rounds repeat until no
// mail is left. A message that cannot be delivered (cut short, for an
// unknown system, for no program) is kept in the dead-letter file, never
// dropped.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/netsim/network.h"

namespace melka::tools {

// A block that is lost on the way, as a lossy network loses it: the first
// copy of block `block` of any transfer for `system` (0: for any system) is
// not delivered. Later copies of it (a repair) arrive.
struct LostBlock {
  int block = 0;
  int system = 0;
};

struct CarryOptions {
  std::string melka;        // the program run instead of what eprogs.net names; empty: eprogs.net's
  bool olderHost = false;   // one run per round and system, the file removed after it
  int maxRounds = 10;
  int timeoutSeconds = 300; // for one receiver run; it is killed after that
  std::vector<LostBlock> lose;
};

struct CarryResult {
  int rounds = 0;           // rounds that carried mail
  int delivered = 0;        // message copies delivered
  int deadLetters = 0;
  int lost = 0;             // block messages lost on purpose (--lose)
  int passedOver = 0;       // messages marked deleted, delivered to nobody
  int failedRuns = 0;       // receiver runs that did not end with status 0
  bool mailLeft = false;    // the round limit came first
};

CarryResult Carry(const Network& net, const CarryOptions& options, std::ostream& out, std::ostream& err);

// What a sysop would look at on every system: the files in the upload
// directory that its MELKA.CFG names, the send and hold lists and the mail
// waiting to go out in its packet directory, the notices in its mailbox.
void ShowNetwork(const Network& net, std::ostream& out);

}  // namespace melka::tools
