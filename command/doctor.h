// MELKACMD doctor: a check of the whole set-up of the system in the current
// directory, one line for each thing checked ("ok: ..." or "needs you:
// WHAT - FIX"): MELKA.CFG and its directories, the host's network list and
// this system's networks in it, each network's eprogs.net and the wrapper's
// options, the space left for received files, journals left by a run that
// stopped, failed runs not yet seen and sends waiting long for receipts. It
// only reads: nothing is created, finished or marked seen.
#pragma once

#include <ostream>

namespace melka {

// The check; 0 when all is well, 1 when something needs the sysop (a
// missing or invalid MELKA.CFG included).
int RunDoctor(std::ostream& out);

}  // namespace melka
