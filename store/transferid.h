// The identity of a send or request: a system's transferIds only grow. A
// new one is the later of now and one second after the last one this system
// used, to the second, so that no send ever repeats an earlier one, also
// when its records are gone or the clock was set back. The last one used is
// kept in "MELKATMP.TID" in PacketDir (read and written under the send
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

#include "toolkit/filestatus.h"

namespace melka {

constexpr const char* kLastTransferIdName = "MELKATMP.TID";
constexpr const char* kLastTransferIdTag = "TXID";

struct LastTransferIdRecord : Record<16> {
  static constexpr size_t kTag = 0, kTagWidth = 4, kTransferId = 4;
};

// The last transferId used in packetDir; false when none is recorded.
bool ReadLastTransferId(const std::string& packetDir, double& transferId);
// Records it; a failure when it could not be written whole.
FileStatus WriteLastTransferId(const std::string& packetDir, double transferId);

// Whether a transferId can be a date-time of this system's clock (a day
// number of years 100 to 9999, not NaN).
bool PlausibleTransferId(double transferId);

// Whether a transferId that came from another system can name a transfer:
// a finite number above 0 (no send makes any other). A block, receipt,
// request or ask with any other is damaged: it is refused, never stored.
bool SoundTransferId(double transferId);
// Whether two transferIds name the same transfer: equal as numbers (-0 as
// +0), or the same 8 bytes, so that a NaN left in a list by an older run is
// still found by its key, to be listed, dropped or purged.
bool SameTransferId(double a, double b);

// The transferId of a new send at `now`: now when it is later (to the
// second) than every one of `used`, else one second after the latest of
// them. Implausible values among `used` are passed over.
double NextTransferId(double now, const std::vector<double>& used);

}  // namespace melka
