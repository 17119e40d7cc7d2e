// When the receiver asks on its own for the blocks an incoming transfer
// still lacks (receiver/repairs.h): at its first run once askAfterDays have
// gone by since the transfer's last block, or since its last ask when that
// came later. [L] and `MELKACMD list` show it: "asks for 2 missing blocks on
// 2027-01-06".
//
// The period is the receiver's --ask-after: 3 days, or what the options of
// the wrapper melka-host.sh give with "--ask-after DAYS" (those of
// MELKA_OPTIONS when it is set, else of "MELKA.OPT" in the current
// directory, found in any case); 0 never asks.
#pragma once

#include <string>
#include <vector>

#include "store/pending.h"
#include "store/repairlists.h"

namespace melka {

constexpr int kDefaultAskAfterDays = 3;

// The words the wrapper puts before the host's arguments, as it reads them:
// MELKA_OPTIONS when it is set, else the lines of "MELKA.OPT" here that do
// not start with "#" (after blanks). from names where they came from.
enum class WrapperWords { kNone, kRead, kUnreadable };
WrapperWords ReadWrapperOptions(std::vector<std::string>& words, std::string& from);

// The period of the wrapper's options, else the default.
int ConfiguredAskAfterDays();

struct NextAsk {
  double at = 0;       // the date-time from which the next run asks; 0: it never will
  int32_t blocks = 0;  // the blocks it asks for
};
NextAsk NextAutomaticAsk(const std::string& packetDir, const IncomingTransfer& t, int askAfterDays);
// The same with the asks list read once (store/repairlists.h), for a listing.
NextAsk NextAutomaticAsk(const AskTimes& asks, const IncomingTransfer& t, int askAfterDays);

// "asks for 2 missing blocks on 2027-01-06" ("... at the next run" once the
// day has passed); empty when no ask will go.
std::string NextAskText(const NextAsk& ask, double now);

}  // namespace melka
