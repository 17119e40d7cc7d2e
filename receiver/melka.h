// The receiver MELKA: walks one incoming packet file message by message,
// rebuilds the files that its block messages carry, answers receipts and
// polls, and shows what it does on the screen (rows 1, 3, 5, 7, and row 9 for
// what it refuses). The program's main hands its command line to MelkaMain;
// tests call MelkaMain in-process on a MemoryConsole.
#pragma once

#include <cstdint>
#include <string>

namespace melka {

// The whole run: start-up, the walk over the packet named by the first word
// of the command line, the end steps. Always gives exit status 0.
int MelkaMain(const std::string& commandLine);

// The packet path of a command line: leading blanks dropped, upper-cased,
// the characters before the first blank. Empty for a blank line.
std::string PacketPathOf(const std::string& commandLine);
// The directory part of a packet path up to and including its last "\" or
// "/"; empty when it has none.
std::string PacketDirOf(const std::string& packetPath);

}  // namespace melka
