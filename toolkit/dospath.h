// DOS-style names onto the host file system. Every name that the toolkit
// hands to the system (open, create, search, rename, delete, make directory)
// goes through HostPath: "\" and "/" both separate directories, a leading
// drive letter ("C:") is dropped, and each part of the name that does not
// exist as written is looked up case-insensitively in its directory (an exact
// match wins); a part that exists in no case is kept as written, so files and
// directories that are created keep the case in which they were named. Names
// are used whole, never cut.
#pragma once

#include <string>

namespace melka {

std::string HostPath(const std::string& dosName);

// The position of the last directory separator ("\" or "/") among the first
// `limit` characters of `path`, 1-based; 0 when there is none.
size_t LastSeparator(const std::string& path, size_t limit);

}  // namespace melka
