// What is still under way in a packet directory, as data for the sender's
// [L] screen and the command line's `list`, `drop` and `purge`: the sends
// waiting for receipts (the send list "MELKATMP.SND") and the files still
// arriving (the hold list "MELKATMP.REC" with each transfer's arrivals file
// and hold file in the hold directory). Reading takes the lists' locks only
// for the read; a drop holds them while it changes the list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/dropsend.h"
#include "store/recordfile.h"

namespace melka {

// One SendRecord of the send list.
struct PendingSend {
  int32_t position = 0;  // byte offset of the record in the send list
  double transferId = 0;
  std::string fileName;
  int32_t size = 0;
  std::string networkName;
  int16_t confirmsLeft = 0;
  bool hasTargets = false;         // the record names its destinations (SendTargets)
  std::vector<int16_t> systems;    // the destinations, in the order sent
  std::vector<bool> confirmed;     // one per system
  std::vector<bool> proved;        // its receipt carried the file's hash
  std::vector<bool> damaged;       // a receipt carried another hash
  std::vector<double> askedAt;     // when it last asked for blocks again (0: never)
  std::vector<int32_t> askedBlocks;  // how many blocks were sent again then
};

// The state of one destination of a send, as the listings show it:
// "confirmed and proved", "confirmed", "delivered damaged", "asked for N
// blocks on DATE", "waiting".
std::string DestinationState(const PendingSend& p, size_t i);

// One HoldRecord of the hold list.
struct IncomingTransfer {
  int32_t position = 0;  // byte offset of the record in the hold list
  double transferId = 0;
  std::string fileName;
  int32_t size = 0;
  int16_t blocksInAll = 0;
  int16_t blocksArrived = 0;
  int16_t fromSystem = 0;  // 0: not known (a record of an older run without arrivals)
  int16_t keySystem = 0;   // the sending system its hold record names; 0: none (an older run's)
  double firstBlockAt = 0; // local date-times; 0 when not known
  double lastBlockAt = 0;
  std::string holdFile;    // DOS-style name of the partial file
  std::string arrivalsFile;  // empty when there is none
  bool arrivalsUnreadable = false;  // its arrivals record is there but could not be read
  bool waitingForFirst = false;  // block 1 has not come: no hold record, name and size not known yet
};

// The send list of packetDir one record at a time, for a listing of any
// length: Open opens the list (under its lock only for that) and reads the
// answers every record needs; Each gives the records in the order
// ReadPendingSends gives them. False with a reason when the list exists but
// cannot be read.
class SendListing {
 public:
  bool Open(const std::string& packetDir, std::string& error);
  bool Each(const std::function<void(const PendingSend&)>& each, std::string& error);

 private:
  struct Answer {
    int16_t system;
    double at;
    int32_t blocks;
  };
  RecordStream records_;
  std::string name_;
  std::unordered_map<uint64_t, std::vector<Answer>> answers_;
};

// The send list of packetDir, record by record (a shorter rest is not
// read). False with a reason when the list exists but cannot be read.
bool ReadPendingSends(const std::string& packetDir, std::vector<PendingSend>& sends, std::string& error);
// The incoming transfers one at a time, in the order ReadIncoming gives
// them; what is kept meanwhile is 16 bytes a held transfer and the names
// of the arrivals records of transfers not held.
class IncomingListing {
 public:
  bool Open(const std::string& packetDir, const std::string& holdDir, std::string& error);
  bool Each(const std::function<void(const IncomingTransfer&)>& each, std::string& error,
            size_t* holdDirNames = nullptr);

 private:
  RecordStream records_;
  std::string name_, holdDir_;
};

// The hold list of packetDir with what the hold directory tells of each,
// then the transfers whose blocks wait for their block 1 (an arrivals
// record in the hold directory without a hold record). holdDirNames, when
// given, is set to how many names the hold directory held.
bool ReadIncoming(const std::string& packetDir, const std::string& holdDir, std::vector<IncomingTransfer>& incoming,
                  std::string& error, size_t* holdDirNames = nullptr);

// One file that still waits for the host (store/handover.h): its name as
// found, its length, and the whole messages in it (those marked deleted by
// a drop among them), walked up to the first damaged one.
struct WaitingFile {
  std::string name;
  int64_t bytes = 0;
  int32_t messages = 0;
  int32_t deleted = 0;
};
// Every file of packetDir that waits for the host, in the order it takes
// them. A file the host takes meanwhile is left out. False with a reason
// when the directory or a file there cannot be read.
bool ReadWaitingFiles(const std::string& packetDir, std::vector<WaitingFile>& files, std::string& error);
// "P398-000001.NET: 3 messages (1 deleted), 96212 bytes".
std::string WaitingFileText(const WaitingFile& f);

enum class DropOutcome {
  kDropped,
  kNotFound,
  kFailed,
  kAmbiguous,  // a transferId without its system that names transfers of several systems
};

// Removes the send whose transferId is given from the send list and marks
// its blocks still waiting in "P398.NET" deleted (store/dropsend.h); what
// it took back goes into result. Logged.
DropOutcome DropSend(const std::string& packetDir, double transferId, std::string& error,
                     SendDropped* result = nullptr);
// "3 of its 5 blocks taken back from P398.NET, at most the other 2 had
// already gone".
std::string TakenBackText(const SendDropped& dropped);
// Removes an incoming transfer: its hold record first (so that no later
// block writes into a half-removed transfer), then its hold file and its
// arrivals file, each drop logged (toolkit/runlog.h). The transfer is the
// one of transferId from fromSystem; fromSystem 0 takes the one transfer of
// that transferId (kAmbiguous when there are several). A drop stopped
// before (killed, a removal that failed) is finished first; when it was
// this transfer's, that completes the drop (store/holdlist.h).
DropOutcome DropIncoming(const std::string& packetDir, const std::string& holdDir, double transferId,
                         int16_t fromSystem, std::string& error);

// Drops incoming transfers of one listing (as ReadIncoming gave it), each
// ask as DropIncoming drops its transferId and fromSystem, with the hold
// list locked, opened and indexed once for all of them: linear in their
// number. report is told each ask's outcome (and the reason of a failure),
// in the order of the asks; a failure does not stop the others.
struct IncomingDropAsk {
  double transferId = 0;
  int16_t fromSystem = 0;
};
void DropIncomingOfListing(const std::string& packetDir, const std::string& holdDir,
                           const std::vector<IncomingTransfer>& listing, const std::vector<IncomingDropAsk>& asks,
                           const std::function<void(size_t, DropOutcome, const std::string&)>& report);

// The transferId and sending system of a key as TransferKey (store/
// arrivals.h) writes it, 16 hex digits, "-" and the system: how a script
// names an entry. The 16 digits alone (a key of before the system was part
// of it) give fromSystem 0. False for any other text.
bool ParseTransferKey(const std::string& key, double& transferId, int16_t& fromSystem);

// "yyyy-mm-dd hh:mm" of a local date-time; "-" for 0.
std::string ShortDateTime(double dateTime);
// Whole days from the date-time to the date-time `now`.
int32_t AgeInDays(double dateTime, double now);

}  // namespace melka
