// The receiver's custody of the host's incoming file. The host appends each
// message for this system to "TEMP398.NET" in PacketDir and runs the
// receiver on it, without a lock and without removing it. A run takes that
// file into its custody first, by renaming it to a name of its own beside it
// ("MELKAIN.<number>", numbers counting up from 1, at least three digits),
// and walks it there; so the host's file never grows without end, and what
// the host appends to a file it opened before the rename still lands in the
// custody file. The files in custody are numbered without a gap from the
// one the record names on; a newer one is always one the host wrote after
// every older one: an older file is final, the newest may still be written.
//
// "MELKATMP.CUS" (32 bytes), in PacketDir, written in place and forced to the
// disk once the walk's results are:
//   offset width    field
//        0 4 chars  tag     "CUST"
//        4 int32    number  the custody file to walk next
//        8 int32    walked  the bytes at its start already walked (whole messages)
//       12 4        -       zero
//       16 16       seal    store/journalfile.h: "MKS2", 16, XXH3 of bytes 0-15
// A record of the older layout (the first 16 bytes alone) is read as before.
// Custody files numbered below a sound record's are done: a run removes them.
//
// A damaged record is rebuilt from the custody files themselves, with a log
// line, and never removes one unwalked: a record of any other length or tag,
// a seal that does not hold, a number below 1 or a walked offset below 0;
// a missing record, or one whose number names no file, while custody files
// are there; a walked offset past the end of its file or not at the end of
// a message. The oldest custody file there is then walked from its start,
// and every newer one after it. A message walked again is handled again as
// it was the first time (a block or receipt that came before, a request
// answered before, an ask: each is known and not done twice; a poll may be
// answered twice).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/bytes.h"
#include "toolkit/filestatus.h"

namespace melka {

constexpr const char* kCustodyRecordName = "MELKATMP.CUS";
constexpr const char* kCustodyRecordTag = "CUST";

struct CustodyRecord : Record<16> {
  static constexpr size_t kTag = 0, kTagWidth = 4, kNumber = 4, kWalked = 8;
};

// "MELKAIN.001", "MELKAIN.1000".
std::string CustodyFileName(int32_t number);
// The numbers of the custody files in packetDir, lowest first (names taken
// case-blind); none when the directory cannot be read.
std::vector<int32_t> CustodyNumbers(const std::string& packetDir);

enum class CustodyRead {
  kSound,    // number and walked as the record says
  kMissing,  // no record: number 1 walked 0
  kDamaged,  // not a record (length, tag, seal, fields): number 1 walked 0
  kFailed,   // it is there but cannot be read (why, when given, says what failed)
};
CustodyRead ReadCustodyRecord(const std::string& packetDir, int32_t& number, int32_t& walked,
                              FileStatus* why = nullptr);
// Writes the record and forces it to the disk. A failure says what failed;
// the record on the disk is then the old one or the new one.
FileStatus WriteCustodyRecord(const std::string& packetDir, int32_t number, int32_t walked);

}  // namespace melka
