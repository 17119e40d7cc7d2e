// The host's network files, read without a screen by every program: the
// networks of the host's network list ("networks.json" or "NETWORKS.DAT")
// and the systems of a network that can be
// addressed, with the checks a destination must pass (formats/hostfiles.h
// gives the record layouts). Nothing here creates a missing file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/hostfiles.h"

namespace melka {

// The host's network list, in the data directory netDataDir: "networks.json"
// where it exists and is valid, else "NETWORKS.DAT" (found in any case).
// networks.json holds {"networks": [{"type": ..., "name": ..., "dir": ...,
// "sysnum": ...}, ...]} (other fields are passed over), numbered from 0 in
// array order as the records of NETWORKS.DAT are; a type of "fido" is kind
// 1, "internet" kind 2, any other this system's own format (kind 0). A name
// or directory from it is kept whole, of any length; a record that holds a
// network's name cuts it there. A damaged networks.json falls back to
// NETWORKS.DAT, with a line for the log.
struct NetworkList {
  enum class Status {
    kRead,        // networks holds the list (possibly of no network)
    kMissing,     // neither file is there
    kDamaged,     // NETWORKS.DAT (and networks.json) there but not readable as a list
    kUnreadable,  // a file is there but could not be read (an I/O error, no permission)
  };
  Status status = Status::kMissing;
  std::vector<Network> networks;
  std::string path;      // the file read, or the one that failed (NETWORKS.DAT when both are missing)
  std::string problem;   // what is wrong, naming the file with its whole path; empty when read
  std::string fellBack;  // why networks.json was passed over for NETWORKS.DAT; empty when it was not

  bool Read() const { return status == Status::kRead; }
  // What is wrong as the programs tell it: a damaged list as the sender
  // reports it ("NETWORKS.DAT File Corrupted!!! (" problem ")"), any other
  // as its problem.
  std::string Told() const;
};

// The host's network list of netDataDir (DOS-style, with its final separator,
// or empty for the current directory). Nothing is created or written.
NetworkList ReadNetworkList(const std::string& netDataDir);

// The list's networks from one form each: the text of networks.json, and
// the bytes of NETWORKS.DAT (whole 100-byte records). False with a reason
// when they do not read as a list.
bool NetworksOfJson(const std::string& text, std::vector<Network>& networks, std::string& error);
bool NetworksOfRecords(const std::vector<uint8_t>& bytes, std::vector<Network>& networks, std::string& error);

// One record of "NETWORKS.DAT" (kNetworkRecordSize bytes), the index'th.
Network NetworkOfRecord(const uint8_t* record, int index);

// The networks of netDataDir's network list in order, every kind. False
// with a reason when it is missing, damaged or cannot be read; a damaged
// one is said as "NETWORKS.DAT File Corrupted!!! (...)".
bool ReadNetworks(const std::string& netDataDir, std::vector<Network>& networks, std::string& error);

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

// The systems that can be addressed ("BBSDATA.IND": every whole entry, 0
// and numbers out of range included, in file order; an odd last byte left
// out) and the systems' names ("BBSDATA.NET": every whole record, a partial
// last one left out) of a packet directory, found in any case. A missing
// file lists none; nothing is created.
std::vector<int16_t> ReadSystemIndex(const std::string& packetDir);
std::vector<HostSystem> ReadSystemNames(const std::string& packetDir);
// The same, telling a failed read from a missing file: false with a reason
// ("cannot read <packetDir>BBSDATA.IND: ...") and nothing listed when the
// file is there but cannot be read.
bool ReadSystemIndex(const std::string& packetDir, std::vector<int16_t>& index, std::string& error);
bool ReadSystemNames(const std::string& packetDir, std::vector<HostSystem>& systems, std::string& error);

// The lists of the bytes of each file.
std::vector<int16_t> SystemsOfIndex(const std::vector<uint8_t>& bytes);
std::vector<HostSystem> SystemsOfRecords(const std::vector<uint8_t>& bytes);

// The system number a typed text gives, read as INTVALUE (toolkit/
// strings.h) reads a number but without its 16-bit wrap: 0 when that number
// is not 1 to 32766, so that "65538" never names system 2.
int16_t SystemNumberAsTyped(const std::string& text);

// One destination as a sysop names it: a number, or a name (case-blind; a
// whole name wins, else the one name that holds it). Checked as the sender
// checks a destination: in the index, 1 to 32766, not the own system unless
// selfSendAllowed. kRefused with the sender's refusal ("System Doesn't Exist
// Or UnConnected!", "Can't Send To Yourself!!!") or why a name is unclear;
// kUnreadable with the reader's reason ("cannot read <dir>BBSDATA.IND: ...")
// when the index, or the names a name is looked up in, is there but cannot
// be read: a failure to retry, never a system that is not known.
enum class DestinationCheck { kOk, kRefused, kUnreadable };
DestinationCheck CheckDestination(const Network& network, const std::string& wanted, bool selfSendAllowed,
                                  int16_t& system, std::string& error);

}  // namespace melka
