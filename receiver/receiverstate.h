// The receiver's state for one run, shared by the walk and its handlers:
// the packet and hold list handles, the walk position, the message buffers
// and the systems of the message being handled.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "receiver/arrivals.h"
#include "toolkit/checkedio.h"
#include "formats/netformat.h"

namespace melka {

struct ReceiverState {
  std::string packetPath;
  std::string packetDir;     // with its final separator, or empty
  int16_t packet = 0;        // opened in mode 0
  int32_t packetLength = 0;
  int16_t holdList = 0;      // "MELKATMP.REC", kept open for the run
  int32_t walkPos = 0;       // packet bytes taken so far; only grows
  bool stopWalk = false;     // set when a message cannot be trusted to find the next
  MessageBuffers buf;
  int16_t localSystem = 0;   // toSystem of the message being handled
  int16_t remoteSystem = 0;  // fromSystem of the message being handled
  std::string holdDir;       // HoldDir without trailing blanks
  int32_t slotPos = 0;       // slot found by the last FindTransfer
  std::vector<uint8_t> data; // one block's data, at most kMaxBlockLength bytes

  // Hold and arrival files kept open (mode 2) from one block to the next of
  // a run, so that a large file does not cost an open and a close per
  // block. A file is released before it is moved or deleted; the end of the
  // run closes the rest.
  std::vector<std::pair<std::string, int16_t>> kept;
  int16_t Kept(const std::string& name);
  void Release(const std::string& name);
  // The arrivals of the transfer handled last, read once per run.
  Arrivals lastArrivals;
  bool haveLastArrivals = false;

  // The hold list's transferIds, one per 128-byte slot in slot order, read
  // at the run's first look-up (the run holds the list's lock, so only it
  // changes the list) and kept in step with its appends and removals; read
  // again after a change that may not have gone through whole.
  std::vector<double> heldIds;
  bool heldIndexed = false;
  // The first slot of each transferId, by its 8 bytes (-0 as +0, no NaN);
  // rebuilt from heldIds after a removal moved the slots.
  std::unordered_map<uint64_t, size_t> heldSlots;
  bool heldSlotsStale = false;
  // The FileEntry that lies in the hold list at knownSlotPos (-1: none), as
  // last read or written there whole.
  int32_t knownSlotPos = -1;
  std::vector<uint8_t> knownEntry;

  int32_t PacketLeft() const { return packetLength - walkPos; }
  // Reads count bytes of the packet into dest (at most the data buffer) and
  // counts them into walkPos.
  void ReadPacket(void* dest, int32_t count);
  // Reads count bytes of the packet and drops them.
  void SkipPacket(int32_t count);
};

// Shows what the receiver refused or could not do on row 9 and posts it as a
// one-line notice to the receiving system, naming the sending system.
void ReportDamage(ReceiverState& s, const std::string& what, const std::string& reason);
// A text of untrusted bytes fit for a screen line or notice: control
// characters become "?".
std::string Printable(const std::string& text);

// Gives found (true) or not; leaves slotPos and the FileEntry buffer set.
bool FindTransfer(ReceiverState& s, int16_t list);
void HandleBlock(ReceiverState& s);
void HandlePollRequest(ReceiverState& s);
void HandlePollReturn(ReceiverState& s);

}  // namespace melka
