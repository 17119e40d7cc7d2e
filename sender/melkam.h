// MELKAM, the sender console: start-up, the main menu and its dispatch, the
// send dialogue (network, destinations, file) and the exit. Runs on whatever
// console is installed, so tests drive it on a MemoryConsole.
#pragma once

#include <string>

#include "sender/sendstate.h"

namespace melka {

// The whole program after the console is up; returns the exit status: 0,
// or 78 (kExitConfig) when "MELKA.CFG" is invalid.
int MelkamMain(const std::string& commandLine);

// One pass of the main menu's S: network, destinations, file entry and send.
void SendDialogue(SenderSession& s);

}  // namespace melka
