// Trust: the packet comes from other systems, and every byte of it (its
// framing, system numbers, transferIds, names, sizes, block numbers,
// offsets and lengths, destination and range lists, texts) is checked
// before it reaches the disk or a reply. The walk's framing checks are
// Walkable and TakeMessage (receiver/melka.cpp) with ForAnotherSystem and
// SoundTransferId; names pass FileNameProblem, ReservedFileName and
// FreeNames (receiver/filenames.h); block headers pass BlockProblem against
// the size of block 1, and a transfer is held to its sending system
// (receiver/reassembly.cpp); a finished file passes CheckHash and goes to the
// upload directory whatever its targetDir (receiver/completion.cpp);
// receipts pass CountReceipt (receiver/receipts.h), asks ParseRanges and
// Answer (receiver/repairs.cpp), requests ServeProblem and PassOverReason
// (receiver/requests.cpp). What fails a check is refused through the one
// reporter (receiver/report.h) and never written. doc/internals.md gives the
// whole table with the reasons.
//
// The receiver MELKA: walks one incoming packet file message by message,
// rebuilds the files that its block messages carry, answers receipts and
// polls, shows what it does on the screen (rows 1, 3, 5, 7, and row 9 for
// what it refuses) and logs its events in "MELKA.LOG". Messages of other
// programs in the packet are passed over by their own length. The program's
// main hands its command line to MelkaMain; tests call MelkaMain in-process
// on a MemoryConsole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/nextask.h"  // kDefaultAskAfterDays

namespace melka {

// The whole run: start-up, the walk over the packet named by the first word
// of the command line, the end steps. Gives the exit status (toolkit/
// runlog.h): 0 the packet walked to its end and everything in it handled as
// the format foresees; 64 no packet named; 65 something in it damaged or
// refused; 66 the packet missing, unreadable or not a regular file; 75 a
// read or write failed (run it again later); 78 "MELKA.CFG" invalid. Runs
// that end with 64, 66 or 78 write no file (LoadConfig still creates a
// missing "MELKA.CFG" empty); every other run appends its events to
// "MELKA.LOG" in the packet's directory.
// "--ask-after DAYS" anywhere in the command line sets how many days an
// incoming transfer may go without a new block before its missing blocks
// are asked for (receiver/repairs.h); 0 turns that off.
int MelkaMain(const std::string& commandLine);

// The packet path of a command line: leading blanks dropped, upper-cased,
// the characters before the first blank. Empty for a blank line.
std::string PacketPathOf(const std::string& commandLine);
// The same from the program's arguments when it was started with them: the
// whole first argument (a name with blanks), leading blanks dropped,
// upper-cased.
std::string PacketPathOf(const std::string& commandLine, const std::vector<std::string>& arguments);
// How the host's network software runs the receiver: "PATH .N", the packet
// named by the last part of PATH in the packet directory of network N (its
// index in the host's network list, from 0), or "--retry .N" from cron, which
// walks only what waits in that directory's custody (receiver/custody.h).
struct HostCall {
  int network = -1;
  bool retry = false;
  std::string packetName;  // the last part of PATH, as given; empty for --retry
};
enum class HostCallKind {
  kNone,   // an ordinary packet path
  kHost,   // a call of the host's form, in call
  kWrong,  // of that form but unusable: why says it
};
HostCallKind ParseHostCall(const std::string& commandLine, HostCall& call, std::string& why);

// The directory part of a packet path up to and including its last "\" or
// "/"; empty when it has none.
std::string PacketDirOf(const std::string& packetPath);

}  // namespace melka
