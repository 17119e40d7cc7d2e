// An internal fault: a state the programs must never reach, which a retry
// would not mend (a lock of this system that would wait for a lock its own
// process already holds). RaiseInternalFault logs the text in the run log
// when one is open and throws InternalFault; the program's runner
// (toolkit/program.h) ends the program with it: the console restored, the
// text on standard error, exit status kExitInternal (70). Objects on the way
// out are destroyed as usual, so the locks they hold are released.
#pragma once

#include <stdexcept>
#include <string>

namespace melka {

class InternalFault : public std::runtime_error {
 public:
  explicit InternalFault(const std::string& text) : std::runtime_error(text) {}
};

[[noreturn]] void RaiseInternalFault(const std::string& text);

}  // namespace melka
