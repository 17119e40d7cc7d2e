// Choosing the network from the host's network list (store/netlist.h) and
// building the destination list against its "BBSDATA.IND" (the systems that
// can be addressed) and "BBSDATA.NET" (their names) (formats/hostfiles.h).
#pragma once

#include <cstdint>
#include <string>

#include "formats/hostfiles.h"
#include "sender/sendstate.h"

namespace melka {

// Lists the networks and lets the sysop pick one by letter. s.NetworkChoice
// is -1 when none was chosen; else s.Chosen holds the record's values.
void ChooseNetwork(SenderSession& s);

enum class SystemEntry { kOk, kEsc, kEmpty, kRefused };

// One system entry of the destination list: "To System:" on row 3, a number
// or "?" for the name search in "BBSDATA.NET" (namesHandle, opened afresh
// here and left open), checked against "BBSDATA.IND" and the own system. A
// refusal is shown on row 2 with the bell (refusalShown then keeps it there
// for the next entry). kOk gives the system (and name, when searched).
SystemEntry EnterSystem(SenderSession& s, int16_t& namesHandle, bool& refusalShown, int16_t& system, std::string& name);

// Builds s.Destinations. True when the sysop confirmed a list with C; false
// for Esc or an empty list (the caller then takes the send end step).
bool SelectDestinations(SenderSession& s);

}  // namespace melka
