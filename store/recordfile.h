// Reading a small file of fixed-size records whole, for the programs that
// list or look things up (the send list, the host's network files, the
// answered requests): the whole records of an existing regular file, in one
// piece. A missing file is an empty one and is not created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/filestatus.h"

namespace melka {

// The file's bytes up to its last whole record of recordSize bytes (1: all
// of them). Success with no bytes for a missing file; a failure when it
// exists but cannot be read.
FileStatus ReadWholeRecords(const std::string& name, size_t recordSize, std::vector<uint8_t>& bytes);

}  // namespace melka
