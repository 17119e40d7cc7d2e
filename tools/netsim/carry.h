// Carrying the mail of a network, as the host's network software would: each
// round takes every system's outbound "P398.NET", delivers each net-file
// message to the systems it addresses (one copy per system of a destination
// list, the list removed, destCount 0 and toSystem set), empties the
// outbound file, runs the receiver on each system's incoming packet in that
// system's packet directory, and files the notices addressed to a system in
// its sysop's mailbox. Rounds repeat until no mail is left. A message that
// cannot be delivered (cut short, for an unknown system, of a kind the
// receiver cannot step over) is kept in the dead-letter file, never dropped.
#pragma once

#include <ostream>
#include <string>

#include "tools/netsim/network.h"

namespace melka::tools {

struct CarryOptions {
  std::string melka;        // the receiver program
  int maxRounds = 10;
  int timeoutSeconds = 300; // for one receiver run; it is killed after that
};

struct CarryResult {
  int rounds = 0;           // rounds that carried mail
  int delivered = 0;        // message copies delivered
  int deadLetters = 0;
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
