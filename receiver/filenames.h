// The rules for names that come from another system: a received file name
// is used only as a plain name inside the hold and destination directories,
// and a completed file never replaces a file that is already there.
#pragma once

#include <string>

namespace melka {

// Why a received file name (already unscrambled, without trailing blanks)
// cannot be used as a plain file name; empty when it can. Refused: an empty
// name, "." and "..", a path separator ("\" or "/"), a drive colon, a
// control character.
std::string FileNameProblem(const std::string& name);

// Whether a DOS-style name names anything (file, directory, link), looked up
// case-blind as every name is.
bool NameExists(const std::string& dosName);

// A name under which a completed file can be stored in directory without
// replacing anything: the name itself when it is free, else the name with
// "-1", "-2", ... before its extension. The system's own file names
// ("MELKA.CFG", "P398.NET", the list files, the poll log) never count as
// free. Empty when no free name was found.
std::string FreeFileName(const std::string& directory, const std::string& name);

}  // namespace melka
