// The rules for names that come from another system: a received file name
// is used only as a plain name inside the hold and destination directories,
// and a completed file never replaces a file that is already there.
#pragma once

#include <string>
#include <unordered_map>

#include "toolkit/dirs.h"  // MakeDirectories

namespace melka {

// Why a received file name (already unscrambled, without trailing blanks)
// cannot be used as a plain file name; empty when it can. Refused: an empty
// name, "." and "..", a path separator ("\" or "/"), a drive colon, a
// control character.
std::string FileNameProblem(const std::string& name);

// Whether a name is one that this system or the host BBS package uses for
// its own files, in any case: every "MELKA*" file (MELKA.CFG, the lists,
// the journal, the run log), "P*.NET", "TEMP*.NET", "eprogs.net",
// "BBSDATA.*", "NETWORKS.DAT" and the poll log "POLLDATA.MLK". A received
// file never takes such a name, in any directory.
bool ReservedFileName(const std::string& name);

// Names under which completed files can be stored without replacing
// anything: the name itself when it is free, else the name with "-1", "-2",
// ... before its extension; a reserved name (ReservedFileName) with "1-",
// "2-", ... before it, as no reserved name starts with a digit. No reserved
// name ever counts as free. The number tried next is kept per directory and
// name (case-blind) for the run, so that many files of one name cost one
// look per file, not one per number.
class FreeNames {
 public:
  // Empty when no free name was found (up to "-9999").
  std::string Find(const std::string& directory, const std::string& name);

 private:
  std::unordered_map<std::string, int> next_;
};

}  // namespace melka
