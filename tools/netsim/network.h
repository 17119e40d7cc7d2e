// The network of the stand-in for the host BBS's network mail software: a
// directory holding "NETWORK.TXT" (the description: the network's name and
// its systems) and one tree per system, SYS<n>/, laid out as a host BBS
// would have it for this system's programs:
//
//   SYS<n>/MELKA.CFG            the programs' configuration (default paths)
//   SYS<n>/DATA/networks.json   the host's network list (NetDataDir "DATA\"),
//   SYS<n>/DATA/networks.dat    and the same list in the older form
//   SYS<n>/NET/                 the packet directory: bbsdata.ind, bbsdata.net,
//                               eprogs.net (the program the host runs on this
//                               system's messages), the outbound P398.NET, the
//                               send and hold lists
//   SYS<n>/MELKHOLD/            hold directory
//   SYS<n>/DLOADS/SYSOP/        where received files arrive
//   SYS<n>/DLOADS/TRAVO/        shareware directory
//   SYS<n>/MAILBOX.TXT          notices delivered to the sysop, as text
//   SYS<n>/NETSIM/              packets the receiver was run on (IN0001.PKT, ...)
//                               and RUNS.TXT, what each run wrote
//
// A system whose directories a user made by hand joins with a "place" line
// (netsim join): its own directory (where MELKA.CFG is and the receiver
// runs) and its packet directory, both absolute; the tree above is then not
// used for it, and NETSIM/ and MAILBOX.TXT lie in its own directory.
#pragma once

#include <string>
#include <vector>

#include "formats/hostfiles.h"

namespace melka::tools {

struct NetSystem {
  int number = 0;
  std::string name;
  std::string placedDir;        // absolute; empty for a system of the demo layout
  std::string placedPacketDir;  // absolute, with a final "/"
};

struct Network {
  std::string dir;  // absolute
  std::string name;
  std::vector<NetSystem> systems;

  const NetSystem* Find(int number) const;
  std::string SystemDir(int number) const;   // .../SYS<n>
  std::string PacketDir(int number) const;   // .../SYS<n>/NET/
  std::string MailboxPath(int number) const; // .../SYS<n>/MAILBOX.TXT
  std::string DeadLetterPacket() const;      // DIR/DEADLETTER.NET: whole messages
  std::string DeadLetterLog() const;         // DIR/DEADLETTER.TXT: why each is there
};

constexpr const char* kNetworkDescription = "NETWORK.TXT";
// The longest texts the host's records hold, each less its terminating NUL.
constexpr size_t kNetNameMax = kNetNameWidth - 1;
constexpr size_t kNetPathMax = kNetDataPathWidth - 1;
constexpr size_t kSysNameMax = kSysNameWidth - 1;

// How the systems' host network list is written. A current host keeps
// networks.json and writes networks.dat beside it (its directory cut to 68
// characters there); one set up anew may hold networks.json alone; a
// hand-edited networks.json may write a directory without its final "/".
struct HostListForm {
  bool json = true;        // DATA/networks.json
  bool dat = true;         // DATA/networks.dat
  bool finalSlash = true;  // the packet directory written with its final "/"
};

// Creates the directory (it must not hold a network yet) with every system's
// tree and host files. False with a message on failure.
// Each packet directory gets "eprogs.net" naming hostProgram for this
// system's messages (appNumber 398).
bool CreateNetwork(const std::string& dir, const std::string& name, const std::vector<NetSystem>& systems,
                   std::string& error, const std::string& hostProgram = "MELKA", const HostListForm& form = {});
bool LoadNetwork(const std::string& dir, Network& network, std::string& error);

// Adds a hand-made system to the network in dir (made, with the name
// netName, when dir holds none yet): its directory holds its MELKA.CFG and
// packetDir its packet files. False with a message.
bool JoinNetwork(const std::string& dir, const std::string& netName, const NetSystem& system, std::string& error);

// "1,2,3" into numbers 1 to 32766, each once. False with a message.
bool ParseSystemList(const std::string& text, std::vector<int>& numbers, std::string& error);

}  // namespace melka::tools
