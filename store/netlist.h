// The host's network files read without a screen, for the programs that run
// without a person (the command line, the receiver serving requests): the
// networks of "NETWORKS.DAT" and the systems of a network that can be
// addressed, with the checks a destination must pass (formats/hostfiles.h
// gives the record layouts). Nothing here creates a missing file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/hostfiles.h"

namespace melka {

// One record of "NETWORKS.DAT" (kNetworkRecordSize bytes), the index'th.
Network NetworkOfRecord(const uint8_t* record, int index);

// The networks of netDataDir + "NETWORKS.DAT" in file order, every kind. False
// with a reason when it is missing, empty or not whole 100-byte records.
bool ReadNetworks(const std::string& netDataDir, std::vector<Network>& networks, std::string& error);

// What is wrong with netDataDir + "NETWORKS.DAT", naming it with its full
// path ("/bbs/melka/DATA/NETWORKS.DAT is missing", "... cannot be read:
// permission denied", "... is 150 bytes long, not whole 100-byte records");
// empty when it can be read as whole records.
std::string NetworksFileProblem(const std::string& netDataDir);

// The network of kind 0 of netDataDir's "NETWORKS.DAT" whose packet
// directory is packetDir (the same directory, however written); false when
// none is.
bool NetworkOfPacketDir(const std::string& netDataDir, const std::string& packetDir, Network& found);

// A network of kind 0 by its letter ("a" for record 0, as the sender lists
// them; the letter of a network of another kind is refused) or by its name
// (case-blind). False with a reason when none or several match.
bool PickNetwork(const std::vector<Network>& networks, const std::string& wanted, Network& chosen, std::string& error);

// The network of kind 0 whose packet directory is dir (the same directory
// however it is written: case, separators, a relative path); false when
// none is.
bool NetworkOfDirectory(const std::vector<Network>& networks, const std::string& dir, Network& found);

struct HostSystem {
  int16_t number = 0;
  std::string name;
};

// The systems that can be addressed ("BBSDATA.IND", every entry)
// and the systems' names ("BBSDATA.NET") of a packet directory.
std::vector<int16_t> ReadSystemIndex(const std::string& packetDir);
// The same, telling a failed read from a missing index: false with a reason
// when "BBSDATA.IND" exists but cannot be read (a missing one lists none).
bool ReadSystemIndex(const std::string& packetDir, std::vector<int16_t>& index, std::string& error);
std::vector<HostSystem> ReadSystemNames(const std::string& packetDir);

// The system number a typed text gives, read as INTVALUE (toolkit/
// strings.h) reads a number but without its 16-bit wrap: 0 when that number
// is not 1 to 32766, so that "65538" never names system 2.
int16_t SystemNumberAsTyped(const std::string& text);

// One destination as a sysop names it: a number, or a name (case-blind; a
// whole name wins, else the one name that holds it). Checked as the sender
// checks a destination: in the index, 1 to 32766, not the own system unless
// selfSendAllowed. False with the sender's refusal ("System Doesn't Exist Or
// UnConnected!", "Can't Send To Yourself!!!") or why a name is unclear.
bool CheckDestination(const Network& network, const std::string& wanted, bool selfSendAllowed, int16_t& system,
                      std::string& error);

}  // namespace melka
