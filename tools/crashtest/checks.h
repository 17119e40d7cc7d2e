// The invariants the crash test checks once a faulted run and the runs
// after it are over. A receive: every file delivered once and
// byte-identical to its source, no other file in the upload directory,
// every transfer's receipt sent and not more often than the runs allow, one
// "Received OK" letter for each file, the
// hold list whole and empty, nothing left in the hold directory, the send
// list as a clean receive leaves it, what waits for the host (every
// "P398-NNNNNN.NET") whole. A send: what waits for the host and
// "MELKATMP.SND" either as before it or holding the whole send, never in
// between; no waiting file ending inside a message. An answer to an ask
// for blocks again: the blocks sent exactly once, the send list untouched.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/crashtest/scenario.h"

namespace melka::crashtest {

// One broken invariant: a short key (as in the list of known ones) and what
// was found.
struct Broken {
  std::string key;
  std::string detail;
};

// The invariants' keys, the worst first.
const std::vector<std::string>& InvariantKeys();
// What an invariant's breaking means, for the summary.
std::string InvariantText(const std::string& key);

struct ReceiveFindings {
  std::vector<Broken> broken;
};

// Receipts a transfer may have: one, and one more for every later run of a
// packet with blocks of it after the first had gone out (a completed
// transfer's receipt is sent again once per run that sees it again).
using ReceiptAllowance = std::map<double, int>;

// Receipts sent from a packet directory (what the host took, what waits for
// it and a sealed batch), counted per transfer.
std::map<double, int> CountReceipts(const std::string& packetDir);

// "Received OK" letters sent from a packet directory (as CountReceipts),
// counted per file name (upper case, without its directory).
std::map<std::string, int> CountLetters(const std::string& packetDir);

// Checks system 2's directory after all runs. allowance: transfers that may
// have more than one receipt. Each file's "Received File" event stands in
// "MELKA.LOG" at most once; exactly once when everyEventLogged (no fault
// could fail a write of the log: a kill, or no fault).
void CheckReceive(const Scenario& scenario, const std::string& systemDir, const ReceiptAllowance& allowance,
                  ReceiveFindings& findings, bool everyEventLogged = true);

// Checks what the receiver keeps in custody after host runs: the host's
// file taken, nothing in custody left unwalked.
void CheckCustody(const std::string& systemDir, ReceiveFindings& findings);

// The sending step's files before it ran.
struct SendBefore {
  std::vector<uint8_t> packet, sendList;
};
SendBefore ReadSendFiles(const std::string& systemDir);

// Checks system 1's directory after the faulted send (and the start that
// recovers it). reportedOk: the sending step said the send was written.
void CheckSend(const Scenario& scenario, const std::string& systemDir, const SendBefore& before, bool reportedOk,
               std::vector<Broken>& broken);

// The host takes what waits for it in system 1's packet directory, as
// "TAKEN.TXT" beside it (the files read in its order, then removed).
void TakePacketAway(const std::string& systemDir);
// Checks system 1's directory after the faulted send, the host's taking of
// what waited for it and the start that recovers it: the send is not begun
// (the list as before, nothing of it taken), or it is listed once and whole
// in what was taken or in what waits now. reportedOk as for CheckSend.
void CheckTakenSend(const Scenario& scenario, const std::string& systemDir, const SendBefore& before,
                    bool reportedOk, std::vector<Broken>& broken);

// Checks system 1's directory after the faulted answer to system 2's ask
// and a clean run of the ask again: the send list as before, what waits
// for the host as before followed by the asked blocks, each exactly once, whole; one answer
// recorded; no send journal left.
void CheckAnswer(const Scenario& scenario, const std::string& systemDir, const SendBefore& before,
                 std::vector<Broken>& broken);
// Checks system 1's directory after the faulted drop of its earlier send
// and the start after it: what waits for the host and "MELKATMP.SND" as before, or the
// drop done whole (the send's messages marked deleted, nothing else
// changed, its record gone), no drop journal left. reportedOk: the drop
// said it was done.
void CheckDrop(const Scenario& scenario, const std::string& systemDir, const SendBefore& before, bool reportedOk,
               std::vector<Broken>& broken);

}  // namespace melka::crashtest
