// The receiver's state for one run, shared by the walk and its handlers: the
// packet reader, the hold list, the files kept open, the memory of completed
// transfers, the message buffers and the systems of the message being
// handled. Each part keeps its own invariants (receiver/packetreader.h,
// formats/holdlist.h, receiver/keptfiles.h, formats/completed.h).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/arrivals.h"
#include "formats/completed.h"
#include "formats/holdlist.h"
#include "formats/netformat.h"
#include "receiver/filenames.h"
#include "receiver/keptfiles.h"
#include "receiver/packetreader.h"

namespace melka {

// A completed file whose receipt (and letter notice) wait for the run's next
// flush to the disk of the directories they name.
struct PendingFinish {
  int16_t localSystem = 0, remoteSystem = 0;
  double transferId = 0;
  double completedAt = 0;
  std::string where;      // the file as it is stored
  std::string directory;  // where it lies, flushed before the receipt
  std::string letter;     // the letter notice's text; empty for a repeat
  int32_t position = -1;  // its record in the completed list; -1 for a repeat
  CompletedRecord record;
};

// The run as a completed record names the run that sent its receipt last:
// its start, process id and number among the process's runs.
struct RunStamp {
  RunStamp();
  double start;
  int32_t pid;
  int32_t serial;
  bool Sent(const CompletedRecord& r) const;
  void Mark(CompletedRecord& r) const;
};

struct ReceiverState {
  std::string packetPath;
  std::string packetDir;  // with its final separator, or empty
  PacketReader packet;
  HoldList holdList;      // "MELKATMP.REC", kept open for the run
  KeptFiles kept;
  CompletedList completed;  // opened at the first look-up that needs it
  bool completedTried = false;
  bool stopWalk = false;  // set when a message cannot be trusted to find the next
  MessageBuffers buf;
  int16_t localSystem = 0;   // toSystem of the message being handled
  int16_t remoteSystem = 0;  // fromSystem of the message being handled
  std::string holdDir;       // HoldDir without trailing blanks
  int32_t slotPos = 0;       // slot found by the last FindTransfer
  std::vector<uint8_t> data;  // one block's data, at most kMaxBlockLength bytes

  // Receipts waiting for the next flush (a few at most).
  std::vector<PendingFinish> pending;
  // This run, as the completed list marks the receipts it sent.
  RunStamp run;
  FreeNames freeNames;                // the run's searches for free names
  std::vector<std::string> madeDirs;  // destination directories known to be there
  // The arrivals of the transfer handled last, as last written.
  Arrivals lastArrivals;
  bool haveLastArrivals = false;

  // File requests handled in this run, per asking system.
  std::unordered_map<int16_t, int> requestsHandled;
};

enum class Outcome { kRefused, kFailed };
// Shows what the receiver refused (kRefused: damaged or unsafe input) or
// could not do (kFailed: a read or write that failed; the packet is to be
// run again) on row 9, logs it in full, notes the run's outcome and posts
// it as a one-line notice to the receiving system, naming the sending
// system.
void ReportDamage(ReceiverState& s, const std::string& what, const std::string& reason,
                  Outcome outcome = Outcome::kRefused);
// A notice (its text as posted) that could not be appended to "P398.NET":
// logged with the reason, and the run ends asking for the packet again.
void NoticeNotPosted(const ReceiverState& s, const std::string& text);
// A text of untrusted bytes fit for a screen line or notice: control
// characters become "?".
std::string Printable(const std::string& text);

// Gives found (true) or not; leaves slotPos and the FileEntry buffer set.
bool FindTransfer(ReceiverState& s, int16_t list);
void HandleBlock(ReceiverState& s);
void HandlePollRequest(ReceiverState& s);
void HandlePollReturn(ReceiverState& s);
void HandleRequest(ReceiverState& s);  // receiver/requests.cpp
// Sends the receipts and notices of completed files that wait for a flush:
// called before anything else is posted, and at the end of the run.
void FlushFinished(ReceiverState& s);

}  // namespace melka
