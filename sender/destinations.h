// Choosing the network from the host's "NETWORKS.DAT" and building the
// destination list against its "BBSDATA.IND" (the systems that can be
// addressed) and "BBSDATA.NET" (their names) (formats/hostfiles.h).
#pragma once

#include <cstdint>
#include <string>

#include "formats/hostfiles.h"

namespace melka {

// Lists the networks and lets the sysop pick one by letter. NetworkChoice is
// -1 when none was chosen; else Chosen holds the record's values.
void ChooseNetwork();

// Builds Destinations. True when the sysop confirmed a list with C; false
// for Esc or an empty list (the caller then takes the send end step).
bool SelectDestinations();

}  // namespace melka
