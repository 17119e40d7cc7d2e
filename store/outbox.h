// The outbox: finished messages handed to the host in PacketDir, one batch
// at a time (store/handover.h): written into the private batch under the
// outbox lock ("MELKAOUT.LCK", toolkit/filelock.h), forced, and renamed to
// a fresh "P398-NNNNNN.NET" whole. Nothing is ever appended to a file that
// the host may be taking.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "formats/netformat.h"
#include "toolkit/fileio.h"
#include "toolkit/filestatus.h"

namespace melka {

// Hands the bytes of one or more whole messages to the host as one batch,
// the net-file messages to keyed systems signed (keys/signer.h).
// A failure when they could not be made whole and forced (nothing of them
// goes out); success once they are sealed: they go out now, or at the next start
// when their rename failed (passed, when given, says which).
// beforeSeal as for HandOverBytes (store/handover.h).
FileStatus PostMessages(const std::string& directory, const std::string& bytes, bool* passed = nullptr,
                        const std::function<bool(const FileId&)>& beforeSeal = {});

// Posts the 24 + 64 bytes as one batch.
FileStatus PostNetMessage(const PacketHeader& h, const NetFileHeader& n, const std::string& directory);
// Posts a notice whose body is the text without trailing blanks; the
// header is filled into h.
FileStatus PostNotice(PacketHeader& h, int16_t msgKind, int16_t toSystem, int16_t fromSystem, const std::string& text,
                      const std::string& directory);

}  // namespace melka
