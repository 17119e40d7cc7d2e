// The crash test's scenario, built once per sweep in the harness's own
// directory, a few levels deep: a network of three systems made by the
// network stand-in; five files sent by system 1 to system 2 with the
// sending step (one-block files, multi-block files, one scrambled, one whose
// size is a multiple of 32000), their blocks shuffled over three incoming
// packets of system 2 (first blocks before the rest, one block repeated),
// with receipts from system 1 for two earlier sends of system 2; and, for
// the sending step, system 1 holding one earlier send and a file to send to
// systems 2 and 3; for the drop, the same system 1 dropping that earlier
// send with the command line; for the answering step, system 1 after that
// send with an ask of system 2 for two of its blocks again. A state is a
// whole system directory; a point of the sweep works on a copy of one. The
// same messages also reach system 2 the host's way: each appended to
// "TEMP398.NET" in its packet directory, one run "MELKA NET/TEMP398.NET .0"
// per message (its NETWORKS.DAT names the packet directory "NET\", so that
// every copy of it works on its own).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace melka::crashtest {

struct Programs {
  std::string melka;      // the receiver
  std::string crashsend;  // the sending step's driver
  std::string melkacmd;   // the command line (drops and purge)
  std::string strace = "strace";
};

struct SourceFile {
  std::string name;
  std::vector<uint8_t> bytes;
  bool scrambled = false;
  double transferId = 0;  // of its send
};

constexpr int kPackets = 3;
constexpr int kHostRuns = 14;  // the messages of the three packets, one host run each
constexpr const char* kUploadDir = "DLOADS/SYSOP";  // as the stand-in configures it
constexpr const char* kHoldDir = "MELKHOLD";
constexpr const char* kPacketDir = "NET";
constexpr const char* kEmptyPacket = "EMPTY.PKT";   // a run on it is a start of the receiver
constexpr const char* kSendSource = "OUT/MULTI.BIN";
constexpr const char* kAskPacket = "ASK.PKT";  // system 2 asks system 1 for blocks again
constexpr int kAnswerRun = kPackets + 1;        // the run number of the answering step

// The name of incoming packet k (1 to kPackets) in system 2's packet directory.
std::string PacketName(int k);

struct Scenario {
  std::string root;
  std::vector<SourceFile> files;                  // the five files of the receive
  std::vector<std::vector<double>> packetBlocks;  // per packet: the transfer of each block it carries
  std::vector<uint8_t> finalSendList;             // system 2's send list after a clean receive
  SourceFile sendFile;                            // the sending step's file
  std::vector<int16_t> sendDestinations;
  std::vector<std::vector<uint8_t>> hostMessages;  // every message of the packets, in order
  std::vector<double> hostTransfers;               // the transfer of each block; 0 for a receipt
  double answerId = 0;                            // the send that the ask is for
  std::vector<int> answerBlocks;                  // the blocks system 2 asks for
  double earlierId = 0;                           // system 1's earlier send, which the drop drops
  std::string earlierKey;                         // its KEY, as MELKACMD list shows it

  // The further steps (tools/crashtest/steps.h).
  std::vector<uint8_t> shareFile;  // served to system 1 on its request
  double droppedId = 0, keptId = 0;  // the transfer the drop takes, the one it leaves
  std::string dropKey;               // the dropped one's KEY
  std::map<std::string, std::vector<uint8_t>> keptHoldFiles;  // the hold directory after a clean drop
  std::vector<uint8_t> newFile;      // the rewrite step's new file
  double newFileId = 0;
  double rewriteNow = 0;             // when the rewrite's state was made (local date-time)

  // System 2 after the first k packets ran cleanly (0: none yet).
  std::string ReceiveState(int k) const { return root + "/state/recv" + std::to_string(k); }
  // System 2 after the first k messages came the host's way (0: none yet).
  std::string HostState(int k) const { return root + "/state/host" + std::to_string(k); }
  // System 1 before the sending step.
  std::string SendState() const { return root + "/state/send"; }
  // System 1 after the sending step, with system 2's ask in its packet directory.
  std::string AnswerState() const { return root + "/state/answer"; }
};

// Builds the scenario under root (which must not exist yet) and checks that
// a clean run of the packets delivers every file. False with a message.
bool BuildScenario(const std::string& root, const Programs& programs, Scenario& scenario, std::string& error);

// The system's network record names its packet directory as "NET\\",
// relative to the system's directory, so that a copy of the system works on
// its own. False with a message when it has no record.
bool RelativePacketDir(const std::string& systemDir, std::string& error);

// A whole directory tree copied (to must not exist).
bool CopyTree(const std::string& from, const std::string& to, std::string& error);

// The sending step's command line, run in system 1's directory.
std::vector<std::string> SendCommand(const Programs& programs, const Scenario& scenario);
// The receiver of system 1 on the ask, run in the system's directory.
std::vector<std::string> AnswerCommand(const Programs& programs, const std::string& systemDir);
// The drop of system 1's earlier send, run in system 1's directory.
std::vector<std::string> DropCommand(const Programs& programs, const Scenario& scenario);
// The receiver on packet k (0: the empty packet), run in the system's directory.
std::vector<std::string> ReceiveCommand(const Programs& programs, const std::string& systemDir, int k);
// The receiver as the host runs it on "TEMP398.NET" of network .0, or as
// cron runs it again (--retry .0), in the system's directory.
std::vector<std::string> HostCommand(const Programs& programs, bool retry = false);
// The host's append of message k (1 to kHostRuns) to the system's TEMP398.NET.
bool DeliverHostMessage(const Scenario& scenario, const std::string& systemDir, int k);

}  // namespace melka::crashtest
