// The two messages with which one system asks another: a file request
// (netCase 20: "send me this file from your shareware directory") and a
// poll request (netCase 10: "answer with your version"). Both are 88 bytes,
// a PacketHeader and a NetFileHeader as a receipt has them, so that a
// receiver that does not know a request passes it over by its blockLength 0.
// The requested name lies in the NetFileHeader's bytes 44-55
// (NetFileHeader::kRequestName), 12 characters, blank-padded, plain.
#pragma once

#include <cstdint>
#include <string>

#include "formats/netformat.h"

namespace melka {

// Fills both headers of a request of `fromSystem` asking `toSystem` for the
// file `name` (at most 12 characters); madeAt and transferId are `moment`.
void MakeFileRequest(PacketHeader& h, NetFileHeader& n, int16_t fromSystem, int16_t toSystem, const std::string& name,
                     double moment);
// Fills both headers of a poll request of `fromSystem` to `toSystem`.
void MakePollRequest(PacketHeader& h, NetFileHeader& n, int16_t fromSystem, int16_t toSystem, double moment);

// The moment of a new request of packetDir's system: `now`, or a second
// after the last transferId this system used (formats/transferid.h) when
// `now` is not later than that; it then becomes the last one used.
double NewRequestMoment(const std::string& packetDir, double now);

// The requested name of a request's NetFileHeader, without trailing blanks.
std::string RequestedName(const NetFileHeader& n);

// Why a name cannot travel in a request: empty, or longer than the 12
// characters of the field. Empty when it can. Whether the name is safe to
// serve is for the asked system to judge (it refuses with a notice).
std::string RequestNameProblem(const std::string& name);

// The requests a receiver has taken up, so that a packet run again, or a
// request that came twice, is answered once, and so that the answers of a
// day are counted across runs: "MELKAREQ.DAT" in PacketDir, 24-byte
// records, appended in order:
//   offset width  field
//        0 int16  fromSystem  the asking system
//        2 int16  state       1 being answered (its send or notice may or
//                             may not have gone out), 2 answered, 3 passed
//                             over (never answered), 0 taken back (an
//                             answer that failed: as if there were no record)
//        4 4      -           0
//        8 double requestId   the request's transferId
//       16 double takenAt     date-time the request was taken up
// A request counts against the limits of the day of its takenAt from the
// moment its record says 1, before anything of its answer is written, so
// that no stopped run lets an answer go uncounted. The list is kept
// bounded: past kAnsweredKept * 2 records only the newest kAnsweredKept
// stay, and with them every record of today that counts. The receiver's run
// holds the hold list's lock, so one run at a time works on it.
constexpr const char* kAnsweredListName = "MELKAREQ.DAT";
constexpr size_t kAnsweredRecordSize = 24;
constexpr size_t kAnsweredKept = 4096;

enum class RequestState : int16_t { kNew = 0, kBeingAnswered = 1, kAnswered = 2, kPassedOver = 3 };

// What the list says of one request, and how many requests were taken up to
// be answered (state 1 or 2) on the day of `now`.
struct RequestLook {
  RequestState state = RequestState::kNew;
  double takenAt = 0;       // set when the request has a record
  int ofSystemToday = 0;    // of the request's own system
  int allToday = 0;         // of every system
};

// One read of the list; false when it exists but cannot be read.
bool LookUpRequest(const std::string& packetDir, int16_t fromSystem, double requestId, double now,
                   RequestLook& look);
// Records the state of a request (a new record, or the state of its record
// changed in place); false when it could not be written whole.
bool NoteRequest(const std::string& packetDir, int16_t fromSystem, double requestId, double takenAt,
                 RequestState state);

// What a sent request says to the sysop: "File 'NAME' Requested From System
// @ N On NETWORK".
std::string RequestSentText(const std::string& name, int16_t system, const std::string& networkName);

}  // namespace melka
