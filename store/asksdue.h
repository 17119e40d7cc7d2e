// The earliest moment from which an automatic ask for missing blocks can
// fall due in a packet directory (receiver/repairs.h), kept in
// "MELKATMP.DUE" so that a run where no ask is due finds that out with one
// read instead of a look at every held transfer.
//
// Layout (little-endian), then the 16-byte seal of store/journalfile.h:
//   offset width    field
//        0 4 chars  tag      "DUE1"
//        4 int32    entries  held transfers and hold-directory names the
//                            look that wrote it read
//        8 double   from     a local date-time at or before the last block
//                            (or the last ask, when later) of every held
//                            transfer: no ask falls due before from plus
//                            the ask-after period
//       16 uint64   holdDir  XXH3 64-bit of the hold directory's name as
//                            configured when it was written
//
// Why it stays true without being written at every block: it is written
// only by a look at every held transfer, as the earliest such moment or the
// moment the look began, whichever is earlier. A transfer made later has
// its files written later, a block or an ask only moves a transfer's moment
// on, and a drop or a completion takes one away. So a record of any age
// still holds (the clock set back aside: a run before from looks again).
// It is therefore never forced: a power cut that loses the newest leaves
// an older one, or none; one cut short or damaged fails its seal and the
// run looks. A look that read fewer than kDueKeptFrom entries writes none:
// that look costs little, and it also sees file times set by hand.
#pragma once

#include <cstdint>
#include <string>

namespace melka {

constexpr const char* kAsksDueName = "MELKATMP.DUE";
constexpr int32_t kDueKeptFrom = 100;

struct AsksDue {
  int32_t entries = 0;
  double from = 0;
};

// The record of packetDir for holdDir; false when there is none, it cannot
// be read, it is damaged, or it was written for another hold directory.
bool ReadAsksDue(const std::string& packetDir, const std::string& holdDir, AsksDue& due);
// Writes the record (not forced, see above). False when that failed; the
// record is then the old one, or one that fails its seal.
bool WriteAsksDue(const std::string& packetDir, const std::string& holdDir, const AsksDue& due);

}  // namespace melka
