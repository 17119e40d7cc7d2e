/*
 * The log line is written before the throw, which never returns.
 */
#include "toolkit/internalfault.h"

#include "toolkit/runlog.h"

namespace melka {

void RaiseInternalFault(const std::string& text) {
  LogLine("internal fault: " + text);
  throw InternalFault(text);
}

}  // namespace melka
