// The identity of a send: its transferId is the moment it began, to the
// second, moved on by whole seconds until it differs from the transferId of
// every send still in the send list and from the last one this system used,
// which "MELKATMP.TID" in PacketDir keeps (read and written under the send
// list's lock, like the send list itself):
//   offset width    field
//        0 4 chars  tag         "TXID"
//        4 double   transferId  the last one a send of this system began with
//       12 4        -           zero
// A file of another length or tag is taken as none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/bytes.h"

namespace melka {

constexpr const char* kLastTransferIdName = "MELKATMP.TID";
constexpr const char* kLastTransferIdTag = "TXID";

struct LastTransferIdRecord : Record<16> {
  static constexpr size_t kTag = 0, kTagWidth = 4, kTransferId = 4;
};

// The last transferId used in packetDir; false when none is recorded.
bool ReadLastTransferId(const std::string& packetDir, double& transferId);
// Records it; false when it could not be written whole.
bool WriteLastTransferId(const std::string& packetDir, double transferId);

// The first of moment, moment + 1 s, moment + 2 s, ... that is none of
// `taken` (compared to the second); moment itself when it is free.
double FreeTransferId(double moment, const std::vector<double>& taken);

}  // namespace melka
