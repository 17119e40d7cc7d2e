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
// "MELKATMP.CUS" (16 bytes), in PacketDir, written in place and forced to the
// disk once the walk's results are:
//   offset width    field
//        0 4 chars  tag     "CUST"
//        4 int32    number  the custody file to walk next
//        8 int32    walked  the bytes at its start already walked (whole messages)
//       12 4        -       zero
// A missing record, or one of any other length or tag, is number 1 walked 0.
// Custody files numbered below the record's are done: a run removes them.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/bytes.h"

namespace melka {

constexpr const char* kCustodyRecordName = "MELKATMP.CUS";
constexpr const char* kCustodyRecordTag = "CUST";

struct CustodyRecord : Record<16> {
  static constexpr size_t kTag = 0, kTagWidth = 4, kNumber = 4, kWalked = 8;
};

// "MELKAIN.001", "MELKAIN.1000".
std::string CustodyFileName(int32_t number);

// The record of packetDir: number and walked (1 and 0 when it is missing or
// not whole). False when it exists but cannot be read.
bool ReadCustodyRecord(const std::string& packetDir, int32_t& number, int32_t& walked);
// Writes the record and forces it to the disk. False when that failed; the
// record on the disk is then the old one or the new one.
bool WriteCustodyRecord(const std::string& packetDir, int32_t number, int32_t walked);

}  // namespace melka
