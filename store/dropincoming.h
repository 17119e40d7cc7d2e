// The journal of a drop of an incoming transfer: what the drop is about to
// remove, so that a drop stopped after the hold record went (a kill, a
// removal that failed) is finished later and leaves no hold or arrivals
// file behind. A drop writes "MELKATMP.DRI" in PacketDir, forced to the
// disk, before it removes the hold record, then removes the hold file and
// the arrivals file and last the journal. A journal found later is
// finished: when the hold list no longer holds the transfer, the files it
// names are removed (a missing one is gone already), then the journal; when
// the list still holds it, the record never went and the journal is
// dropped. Written, read and removed only under the hold list's lock, by
// the drop itself, the next drop or purge and the start of every receiver
// run (store/holdlist.h). (A dropped send has a journal of its own,
// store/dropsend.h.)
//
// "MELKATMP.DRI" (little-endian):
//   offset width    field
//        0 4 chars  tag                 "DRIN"
//        4 int16    holdNameLength      n1, 0 to 255 (0: no hold file)
//        6 int16    arrivalsNameLength  n2, 0 to 255 (0: no arrivals file)
//        8 double   transferId          of the transfer dropped
//       16 int16    fromSystem          the system that sent it (0: not known)
//       18 14       -                   zero
//       32 n1       the hold file's name, DOS-style, as the drop found it
//  32 + n1 n2       the arrivals file's name
//  32 + n1 + n2 16  seal                store/journalfile.h: "MKS2", 32 + n1 + n2,
//                                       XXH3 of the bytes before it
// A journal of the older layout (no seal) is read as before. A journal
// whose length is not 32 + n1 + n2 (and its seal), or whose tag differs,
// was cut short while it was written, before the record went: it is
// removed and nothing else. A damaged one (its seal does not hold) is never
// trusted: its names remove nothing. It is removed with a log line, and the
// drop is not finished: a transfer whose hold record is still there is
// still listed and dropped again by the sysop; one whose record had gone
// may have left its hold file and arrivals record, which the log line says.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/bytes.h"
#include "toolkit/filestatus.h"

namespace melka {

constexpr const char* kIncomingDropName = "MELKATMP.DRI";
constexpr const char* kIncomingDropTag = "DRIN";

struct IncomingDropHead : Record<32> {
  static constexpr size_t kTag = 0, kTagWidth = 4, kHoldNameLength = 4, kArrivalsNameLength = 6, kTransferId = 8,
                          kFromSystem = 16;
};

struct IncomingDrop {
  double transferId = 0;
  int16_t fromSystem = 0;
  std::string holdFile;      // empty: none
  std::string arrivalsFile;  // empty: none
};

// Writes the journal and forces it (and its name) to the disk; a failure
// says what failed, and then no journal is left.
FileStatus BeginIncomingDrop(const std::string& packetDir, const IncomingDrop& journal);

enum class IncomingDropLoad { kNone, kLoaded, kFailed };
// Reads the journal: kNone when there is none or it was cut short (such a
// one is removed), kFailed when it could not be read or removed (why, when
// given, says what failed).
IncomingDropLoad ReadIncomingDrop(const std::string& packetDir, IncomingDrop& journal, FileStatus* why = nullptr);

// Removes the journal: the drop is complete. A failure when it is still there.
FileStatus EndIncomingDrop(const std::string& packetDir);

}  // namespace melka
