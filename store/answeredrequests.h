// The moments of new requests and the list of the requests a receiver has
// taken up ("MELKAREQ.DAT"); the request messages themselves are
// formats/requests.h.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/filestatus.h"

namespace melka {

// The moment of a new request of packetDir's system: `now`, or a second
// after the last transferId this system used (store/transferid.h) when
// `now` is not later than that; it then becomes the last one used.
double NewRequestMoment(const std::string& packetDir, double now);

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
//        4 int32  day         the day the request counts on: the day of
//                             takenAt, or the clock's day when the record
//                             was made if that is earlier; 0 in records of
//                             an older receiver (then takenAt's day counts)
//        8 double requestId   the request's transferId
//       16 double takenAt     date-time the request was taken up
// takenAt may run ahead of the clock (a second after the last transferId
// used): the limits count by the day of the clock, so that a clock behind
// the ids cannot put each request on a day of its own.
// A request counts against the limits of its day from the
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
// changed in place); a failure when it could not be written whole.
FileStatus NoteRequest(const std::string& packetDir, int16_t fromSystem, double requestId, double takenAt,
                       RequestState state);

}  // namespace melka
