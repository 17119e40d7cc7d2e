// The receiver's state for one run, shared by the walk and its handlers: the
// packet reader, the hold list, the caches of the transfers handled, the
// memory of completed transfers and what waits to be written or sent. The
// message being handled is no part of it: the walk hands it to its handler
// (receiver/message.h). Each part keeps its own invariants (receiver/packetreader.h,
// store/holdlist.h, receiver/transfercache.h, store/completed.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/arrivals.h"
#include "store/completed.h"
#include "formats/filehash.h"
#include "store/holdlist.h"
#include "formats/netformat.h"
#include "keys/signer.h"
#include "send/send.h"
#include "receiver/filenames.h"
#include "receiver/handlers.h"
#include "receiver/message.h"
#include "receiver/packetreader.h"
#include "receiver/transfercache.h"
#include "receiver/walkkept.h"

namespace melka {

// A completed file whose receipt (and letter notice) wait for the run's next
// flush to the disk of the directories they name.
struct PendingFinish {
  Systems systems;
  double transferId = 0;
  double completedAt = 0;
  std::string where;      // the file as it is stored
  std::string directory;  // where it lies, flushed before the receipt
  std::string letter;     // the letter notice's text; empty for a repeat
  int32_t position = -1;  // its record in the completed list; -1 for a repeat
  // Finished where a run that stopped left it: that run may have logged its
  // event already.
  bool takenUp = false;
  CompletedRecord record;
  std::string signedBy;  // the fingerprint of the known key its blocks were signed by; empty when not signed
};

// Bytes made without being set to any value (a vector's resize writes
// zeros over all of them): the blocks of a run are read into it before
// anything reads it, so a run of one block touches the pages of one block,
// not the 1 MB of a full run.
class RunBuffer {
 public:
  // Makes room for n bytes; what it held is gone when it grows.
  void resize(size_t n) {
    if (n <= size_) return;
    bytes_.reset(new uint8_t[n]);
    size_ = n;
  }
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

// Consecutive blocks of one transfer, read from the packet and not yet
// written: they go to the hold file in one write, and are marked and counted
// once for the run (receiver/blockrun.cpp FlushBlocks). At most
// kRunBlocks blocks wait; nothing of them is counted before that write.
struct BlockRun {
  static constexpr int kRunBlocks = 32;
  bool active = false;
  double id = 0;
  int16_t keySystem = 0;  // the system its files are named by (receiver/transfer.h)
  int32_t slotPos = 0;
  std::string name, holdFile;
  IncomingMessage message;          // the first block's message
  FileEntry entry;          // its transfer's entry
  int32_t offset = 0;       // where the first block goes
  int32_t bytes = 0;        // the data gathered in data
  int16_t nextBlock = 0;    // the block number that continues the run
  std::vector<int16_t> blocks;
  RunBuffer data;            // kRunBlocks blocks at most
};

// The hash of a hold file (of one transfer: transferId and sending system)
// fed as its bytes are written from its start in order, so that a file that arrived in order is not read again to be
// checked. Any write before the end of what was hashed stops it for that
// transfer; the check then reads the file.
class StreamHash {
 public:
  void Wrote(double id, int16_t from, int32_t offset, const void* data, int32_t length) {
    if (offset == 0) {
      hasher_.Reset();
      id_ = id;
      from_ = from;
      next_ = 0;
      on_ = true;
    }
    if (!on_ || id != id_ || from != from_) return;
    if (offset == next_) {
      hasher_.Add(data, static_cast<size_t>(length));
      next_ += length;
    } else if (offset < next_) {
      on_ = false;
    }
  }
  // The hash of the transfer's first size bytes when all of them were fed.
  bool Whole(double id, int16_t from, int32_t size, uint64_t& hash) const {
    if (!on_ || id != id_ || from != from_ || next_ != size) return false;
    hash = hasher_.Digest();
    return true;
  }

 private:
  FileHasher hasher_;
  double id_ = 0;
  int16_t from_ = 0;
  int32_t next_ = 0;
  bool on_ = false;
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

// This system's number on the network of the packet, where it is known
// (receiver/melka.h KnowThisSystem): messages for other systems are passed
// over, and answers and notices come from this number.
struct ThisSystem {
  bool known = false;
  int16_t number = 0;
  std::string network;  // the network's name, whose peers' keys apply
};

struct ReceiverState {
  std::string packetPath;
  std::string packetDir;  // with its final separator, or empty
  PacketReader packet;
  HoldList holdList;      // "MELKATMP.REC", kept open for the run
  TransferCache transfers;  // the files kept open and the marks known
  CompletedList completed;  // opened at the first look-up that needs it
  bool completedTried = false;
  bool stopWalk = false;  // set when a message cannot be trusted to find the next
  ThisSystem self;
  // The keys of the network's peers (keys/signer.h), read at the first
  // net-file message: from a keyed peer every one must be signed.
  MessageSigner signer;
  bool keysRead = false;
  std::vector<uint8_t> signedBytes;  // the body of the message being checked, behind the signed fields' room
  bool signedOnly = false;     // --signed-only: net-file messages of unkeyed systems refused too
  bool trustFirstKey = false;  // --trust-first-key: a first announced key is known at once
  std::string holdDir;       // HoldDir without trailing blanks
  std::vector<uint8_t> data;  // one block's data, at most kMaxBlockLength bytes

  // Receipts waiting for the next flush (a few at most).
  std::vector<PendingFinish> pending;
  // This run, as the completed list marks the receipts it sent.
  RunStamp run;
  FreeNames freeNames;                // the run's searches for free names
  std::vector<std::string> madeDirs;  // destination directories known to be there
  BlockRun blockRun;
  StreamHash streamHash;
  // Kept by the walk for the steps after it (receiver/walkkept.h).
  KeptReceipts receipts;
  std::vector<KeptAsk> asks;
};

// The one place where the receiver learns this system's number: from the
// network whose packet directory holds the packet, or the network that a
// run from the host names.
void KnowThisSystem(ReceiverState& s, const Network& network);

// Sends the receipts and notices of completed files that wait for a flush:
// called before anything else is posted, and at the end of the run.
void FlushFinished(ReceiverState& s);
// Writes, marks and counts the blocks that wait in blockRun: called before a
// block that does not continue them, before any other message and at the
// end of the walk.
void FlushBlocks(ReceiverState& s);

}  // namespace melka
