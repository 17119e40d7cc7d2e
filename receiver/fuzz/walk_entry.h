// One receiver run over an arbitrary packet, with the checks that every run
// must pass, for the walk fuzzer and for the test that replays its seeds.
//
// A process-wide temporary root (under /dev/shm when it exists, else /tmp)
// holds A/B/C/SYS, the system directory: MELKA.CFG (HoldDir "HOLD\",
// SysopUploadDir "UP\", SharewareDir "SHARE\"), the directories HOLD, UP and
// PKT, SHARE as a link to a directory under /tmp (so on another file system
// when the root is under /dev/shm), a hold list with three transfers in
// progress and their hold files, a send list of two sends, and files already
// in place under the names that the transfers would take, and a completed
// list of two transfers. Every run lays all of it afresh, writes the packet
// as PKT\IN.PKT and runs the receiver in SYS on "PKT\IN.PKT".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace melka {

// The transfers of the laid hold list and send list, for seed makers.
//   hold list: ALPHA.TXT   id 34336.5   70000 bytes, 3 blocks, block 1 in, to UP
//              BETA.DAT    id 34336.75  40000 bytes, 2 blocks, block 1 in, to SHARE
//                          (a hold record of an older run, without arrivals)
//              GAMMA.BIN   id 34337.125 33000 bytes, 2 blocks, block 1 in, to the current dir
//   send list: REPORT.TXT  id 34330.5   2 confirmations left
//              NOTES.DOC   id 34331.25  1 confirmation left
//   completed: DELTA.TXT   id 34335.25  from 12, done, in UP
//              EPSILON.DAT id 34336.25  from 12, one block, completing: its
//                          hold file waits in HOLD, to go to UP
// The receiving system is 3, the other system 12; the clock stands at
// Monday 3 January 1994, 10:30:00.

// Runs the receiver once over the packet bytes. Gives "" when every check
// held, else what was violated: a file handle left open, a file or directory
// outside the system's directories, a file that was there before replaced or
// changed, the packet or MELKA.CFG changed.
std::string RunWalk(const uint8_t* data, size_t size);
// The same, with afterRun called in the system directory right after the
// receiver's run (the tests of the checks play a faulty receiver there).
std::string RunWalk(const uint8_t* data, size_t size, const std::function<void()>& afterRun);

// Removes the temporary root (also done at exit).
void RemoveWalkRoot();

}  // namespace melka
