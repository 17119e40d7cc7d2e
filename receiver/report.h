// The receiver's one reporter. Everything that goes wrong in a run is told
// here with what failed and how badly (Fault); from that alone the reporter
// decides the screen line (row 9), the log line, the notice to the
// receiving system and the run's exit status, so that one fault is handled
// the same wherever it happens:
//
// | fault       | what it is                                      | row 9 | log | notice | status |
// |-------------|-------------------------------------------------|-------|-----|--------|--------|
// | kRefused    | a message damaged or unsafe as it came          | yes   | yes | yes    | 65     |
// | kFailed     | a read or write that a message depends on       | yes   | yes | yes    | 75     |
// | kRunFailed  | a failure of the run itself (the packet, a list) | yes   | yes | no     | 75     |
// | kNotSaved   | something the next run of the packet does again | no    | yes | no     | 75     |
// | kNotStarted | the run cannot start (before any file is read)  | standard error only; the caller's status |
//
// A notice names the sending system, goes out after the receipts of the
// files completed before it (FlushFinished), and is itself kNotSaved when
// it cannot be posted. Status 75 asks for the packet to be run again.
#pragma once

#include <string>

#include "receiver/message.h"
#include "toolkit/filestatus.h"

namespace melka {

struct ReceiverState;

enum class Fault { kRefused, kFailed, kRunFailed, kNotSaved, kNotStarted };

// A fault of a message between systems (kRefused, kFailed): "<what> From
// System @<remote>: <reason>".
void Report(ReceiverState& s, Fault fault, const Systems& systems, const std::string& what,
            const std::string& reason);
// A fault that names no message (kRunFailed, kNotSaved, kNotStarted).
void Report(Fault fault, const std::string& text);
// The packet could not be read on (at any byte, by the walk or a handler):
// the walk stops, and the run ends asking for the packet again.
void PacketNotRead(ReceiverState& s);
// A notice (its text as posted) that could not be appended to "P398.NET".
void NoticeNotPosted(const ReceiverState& s, const std::string& text, const FileStatus& why);

}  // namespace melka
