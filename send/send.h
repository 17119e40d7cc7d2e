// The send engine: one file sent to 1 to 10 systems of a network. It
// writes the file, cut into blocks of at most 32000 bytes, as net-file
// messages into a batch of its own for the host (store/handover.h; gathered
// into large writes, the file read once and hashed on the way: block 1 and
// the send list carry its XXH3 hash), records the send in PacketDir's
// "MELKATMP.SND" with its destinations (SendTargets), forces both, and is
// committed by sealing the batch, which is then renamed to a fresh
// "P398-NNNNNN.NET" for the host. Every send gets a transferId of its own
// (store/transferid.h). A send is written whole or not at all: its journal
// (store/sendjournal.h) is on the disk before its first record, a failure
// cuts the lists back and removes the batch, and a send stopped half-way is
// undone (or, sealed, handed over) at the next start of any program; hangup
// and terminate signals wait while it writes. The send holds the locks of
// the send list and the outbox (toolkit/filelock.h) while it writes, so
// sends and receiver runs on the same PacketDir never mix; its caller holds
// neither of them. Every
// program that sends (the sender console, the receiver serving requests,
// the command line) goes through here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/hostfiles.h"
#include "formats/netformat.h"
#include "store/repairlists.h"
#include "toolkit/filestatus.h"

namespace melka {

// The directory entry of the file to send, as the lookup found it.
struct FoundFile {
  std::string name;  // name and extension, no directory
  int16_t attribute = 0;
  int32_t date = 0;  // day number
  float time = 0;    // fraction of a day
  int32_t size = 0;
};

enum class SendOutcome {
  kOk,            // found (LookUpFile) or sent whole (WriteSend, SendFile)
  kNotFound,      // no such file (or a directory, or an empty name)
  kNameTooLong,   // the name does not fit the 12-character fileName field
  kTooLarge,      // more blocks than the 16-bit block count can number
  kReadFailed,    // the file could not be opened or gave fewer bytes than its size
  kWriteFailed,   // the batch or "MELKATMP.SND" could not be written: nothing sent
  kBadDestinations,  // not 1 to 10 destinations
  kPacketFull,    // the batch would grow past kMaxPacketLength: nothing written
  kLeftToFinish,  // the send is committed (its batch sealed, its record listed),
                  // but handing the batch to the host failed: the next start
                  // of any program hands it over
};

// The bytes a send of a file of `size` bytes to `destinations` systems
// writes into its batch: per block its headers (and the destination
// list from 2 destinations on), block 1's FileEntry and FileNote, the data.
// When `keyed` of them have known keys, those get every block signed (its
// trailer), and the others, when there are, a copy of their own: the
// lengths of both.
int64_t SendLength(int64_t size, int destinations, int keyed = 0);

// What the callers of a send differ in.
struct SendOptions {
  bool scramble = false;  // the file's name and data scrambled on the way
  int16_t targetDir = 0;  // the FileEntry's targetDir: where the receiver puts the file
  double moment = 0;      // date-time of the send; 0 takes it from the clock
  // Called with the send's transferId once it is committed, while signals
  // are still held: what the caller logs here is written even when a
  // signal that arrived during the send ends the program.
  std::function<void(double transferId)> committed;
  // When given, set to what went wrong in words ("no space left on device")
  // when the send fails on a read or a write; "" when it went, or when the
  // failure has no such reason (the packet file would grow too large).
  std::string* failure = nullptr;
};

// The largest file whose block count (size \ 32000 + 1) fits 16 bits.
constexpr int32_t kMaxSendSize = 32766 * 32000 + 31999;

// Looks fileSpec up (hidden and system files included, directories not).
SendOutcome LookUpFile(const std::string& fileSpec, FoundFile& found);

// Called with each block number before the block is written.
using BlockShown = std::function<void(int16_t block)>;

// Writes one send of the looked-up file: fileDir is the directory part as
// typed (kept in the send list); the file is read as fileDir + found.name.
SendOutcome WriteSend(const Network& network, const std::vector<int16_t>& destinations, const std::string& fileDir,
                      const FoundFile& found, const SendOptions& options, const BlockShown& shown = nullptr);

// Some blocks of a send again, to one system that asked for them (store/
// repair.h): read from where the send read the file, which must still be
// what was sent (the same size and XXH3), and written with the answer's
// record under the send journal, whole or not at all.
struct Resend {
  Network network;                                 // packetDir and ownSystem
  int16_t toSystem = 0;                            // the asking system
  int16_t destTotal = 1;                           // the send's number of destinations
  std::array<uint8_t, kSendRecordSize> sendRecord{};  // the send's record in the send list
  SourceRecord source;
  std::vector<bool> wanted;  // index b set: block b goes out (size blockCount + 1)
  AnswerRecord answer;       // appended to "MELKAANS.DAT" with the blocks
};
enum class ResendOutcome {
  kSent,
  kGone,     // the file is no longer there
  kChanged,  // its size or its hash is not what was sent: nothing sent
  kFailed,   // a read or write failed: nothing sent
};
// For kFailed, why says what failed.
ResendOutcome ResendBlocks(const Resend& resend, FileStatus& why);

// Hands whole messages (a notice) to the host in a batch together with an
// answer's record, under the send journal: both or neither.
FileStatus PostAnswer(const std::string& packetDir, const AnswerRecord& answer, const std::string& messages);
// The run log's line of a committed send: "Sent 'NEWS.ZIP', 40000 bytes in 2
// blocks, on TRAVONET to System(s) @2 @3, transfer 5C8F0A2D95A5E640-1" (the
// transfer as the KEY of the listings: its transferId and this system).
std::string SentLogText(const std::string& fileName, int32_t size, const std::string& netName,
                        const std::vector<int16_t>& destinations, double transferId, int16_t ownSystem);

// Recovery of a send stopped half-way (a kill, a crash, a failed write),
// at the start of every program and before every send: a batch left
// sealed is handed to the host and a partial one removed (store/
// handover.h); a send whose batch never was sealed is undone. A send of an
// earlier version whose journal says that the host has taken some of its
// blocks is finished, all its blocks again in a batch of their own and
// then its record, once. A send whose file is gone or has changed since
// cannot be finished: it is undone as far as it can be (the host keeps
// what it took) and is not listed. What was finished or could not be is
// noted for the program to log and show.
struct StoppedSendNote {
  std::string packetDir;
  std::string text;  // "Finished The Send Of 'X' Stopped Before, ...", "Could Not Finish ..."
};
std::vector<StoppedSendNote> TakeStoppedSendNotes();
// Logs each note in the run log of its packet directory, as program, and
// gives it to show (the screen). For use where no run log is open.
void ReportStoppedSends(const std::string& program, const std::function<void(const std::string& text)>& show);

// For a caller that holds the send list's lock and is about to change the
// list (a change that moves records would make the recorded length wrong):
// takes the outbox lock only when a journal or a batch is there. Success
// when no stopped send or drop is left.
FileStatus RecoverUnfinishedSendListLocked(const std::string& packetDir);
// The same for a program at its start: takes the locks of packetDir's send
// list and outbox only when a journal or a batch is there. These recoveries also
// finish a drop stopped half-way (store/dropsend.h).
FileStatus RecoverUnfinishedSend(const std::string& packetDir);
// RecoverUnfinishedSend for the PacketDir of every network listed in
// netDataDir's network list (store/netlist.h); a missing, damaged or unreadable
// list is passed over.
void RecoverNetworkSends(const std::string& netDataDir);

// Looks fileSpec up and sends it: what the dialogue does after its prompts.
SendOutcome SendFile(const Network& network, const std::vector<int16_t>& destinations, const std::string& fileSpec,
                     const SendOptions& options);

}  // namespace melka
