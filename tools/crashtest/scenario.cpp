/*
 * Builds the starting directories that the crash test copies for its faulted runs, and the command
 * lines of its steps. BuildScenario sends real files with the sending step, lifts the blocks out
 * of the outgoing packet, gives them fixed transfer ids and reorders them into packets for system
 * 2. It then runs the receiver cleanly over these, once packet by packet and once message by
 * message, saving a copy of the directory before the first run and after each. System 1's states
 * for the send and the answer follow. The steps build on each other's directories and on the one
 * Scenario they fill, so their order matters.
 */
#include "tools/crashtest/scenario.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "store/arrivals.h"
#include "formats/hostfiles.h"
#include "formats/netformat.h"
#include "store/repairlists.h"
#include "toolkit/dospath.h"
#include "tools/crashtest/checks.h"
#include "tools/crashtest/runner.h"
#include "tools/crashtest/steps.h"
#include "tools/netsim/network.h"
#include "tools/packet/packet.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/wholefile.h"
#include "tools/testsupport/waiting.h"

namespace melka::crashtest {

namespace fs = std::filesystem;

// The scenario's file content, seeded as the known results were made: the
// pattern of the test-support library from seed * 2654435761 + 12345.
static std::vector<uint8_t> ScenarioBytes(size_t n, uint32_t seed) { return PatternBytes(n, seed * 2654435761u + 12345u); }

std::string PacketName(int k) { return "IN" + std::to_string(k) + ".PKT"; }

// The copy works file by file and overwrites nothing: a file already present at the target ends it
// with an error, so each state needs a fresh directory. A failure to make the parent directories
// shows through the copy, which sets ec anew.
bool CopyTree(const std::string& from, const std::string& to, std::string& error) {
  std::error_code ec;
  fs::create_directories(fs::path(to).parent_path(), ec);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) error = "cannot copy " + from + " to " + to + ": " + ec.message();
  return !ec;
}

// The packet directory and the source are relative names, so the command must run in system 1's
// directory. Destinations are joined with commas and no spaces, as crashsend parses them: {2, 3}
// gives "2,3".
std::vector<std::string> SendCommand(const Programs& programs, const Scenario& scenario) {
  std::string list;
  for (int16_t d : scenario.sendDestinations) list += (list.empty() ? "" : ",") + std::to_string(d);
  return {programs.crashsend, std::string(kPacketDir) + "/", "1", kSendSource, list};
}

// Rewrites the path in the system's network record in place. The file must hold exactly one
// record; an empty file or one with several networks is refused, since one path is written at a
// fixed offset from the file's start.
bool RelativePacketDir(const std::string& systemDir, std::string& error) {
  const std::string path = HostPath(systemDir + "/DATA/NETWORKS.DAT");
  std::vector<uint8_t> record = ReadFileBytes(path);
  if (record.size() != static_cast<size_t>(kNetworkRecordSize)) {
    error = "no network record in " + path;
    return false;
  }
  // The path is stored in DOS form, hence the closing backslash where the command lines here use
  // "/".
  PutNetworkText(record.data() + kNetDataPathOffset, kNetDataPathWidth, std::string(kPacketDir) + "\\");
  if (!WriteFile(path, record)) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

std::vector<std::string> AnswerCommand(const Programs& programs, const std::string& systemDir) {
  return {programs.melka, systemDir + "/" + kPacketDir + "/" + kAskPacket};
}

std::vector<std::string> DropCommand(const Programs& programs, const Scenario& scenario) {
  return {programs.melkacmd, "drop", "a", "send", scenario.earlierKey};
}

// Packets count from 1; k = 0 names the empty packet, which gives a run of the receiver with no
// new message in it.
std::vector<std::string> ReceiveCommand(const Programs& programs, const std::string& systemDir, int k) {
  return {programs.melka, systemDir + "/" + kPacketDir + "/" + (k == 0 ? std::string(kEmptyPacket) : PacketName(k))};
}

// The first form names the host's file relative to the system's directory, so the run must start
// there. The retry form names no file.
std::vector<std::string> HostCommand(const Programs& programs, bool retry) {
  if (retry) return {programs.melka, "--retry", ".0"};
  return {programs.melka, std::string(kPacketDir) + "/TEMP398.NET", ".0"};
}

// Messages count from 1, and a k outside the list changes nothing and returns false. The message
// is added behind what the file still holds, so one that an earlier run left untaken stays in
// front of it and is not lost.
bool DeliverHostMessage(const Scenario& scenario, const std::string& systemDir, int k) {
  if (k < 1 || k > static_cast<int>(scenario.hostMessages.size())) return false;
  std::vector<uint8_t> file = ReadFileBytes(systemDir + "/" + kPacketDir + "/TEMP398.NET");
  const std::vector<uint8_t>& m = scenario.hostMessages[static_cast<size_t>(k - 1)];
  file.insert(file.end(), m.begin(), m.end());
  WriteFile(systemDir + "/" + kPacketDir + "/TEMP398.NET", file);
  return true;
}

namespace {

// One block as the receiver must see it: no destination list, addressed to
// system 2, in the send's own transfer.
struct Block {
  std::vector<uint8_t> bytes;
  // The fixed id given by the scenario, not the one the send engine chose.
  double transferId = 0;
  // Counts from 1 in the packet order below, where 0 is kept for a receipt.
  int number = 0;
};

// Puts the id in each place a block carries it: both fields of the net header and, in a first
// block, the file entry behind that header. The message must have no destination list, because the
// net header is looked for straight after the packet header.
void SetTransfer(std::vector<uint8_t>& message, double id) {
  uint8_t* net = message.data() + PacketHeader::kSize;
  PutF64(net + NetFileHeader::kMadeAt, id);
  PutF64(net + NetFileHeader::kTransferId, id);
  if (GetI16(net + NetFileHeader::kNetCase) == kCaseFirstBlock)
    PutF64(net + NetFileHeader::kSize + FileEntry::kTransferId, id);
}

// Sends one file with the sending step, run cleanly in the system's directory.
bool SendClean(const Programs& programs, const std::string& systemDir, int own, const std::string& file,
               const std::string& systems, bool scramble, std::string& error) {
  // The file name is relative to systemDir, where the command runs; the output goes one directory
  // up, so it does not end up in a copied state.
  std::vector<std::string> cmd{programs.crashsend, std::string(kPacketDir) + "/", std::to_string(own), file, systems};
  if (scramble) cmd.push_back("scramble");
  const int status = RunIn(cmd, systemDir, systemDir + "/../send.out");
  if (status != 0) error = "the sending step failed on " + file + " (status " + std::to_string(status) + ")";
  return status == 0;
}

// The last send's blocks out of the system's outgoing packet, for system 2,
// which the packet is then emptied of.
bool TakeBlocks(const std::string& systemDir, double id, std::vector<Block>& blocks, std::string& error) {
  const std::string packetDir = systemDir + "/" + kPacketDir + "/";
  const tools::Scan scan = tools::ScanPacket(WaitingFileBytes(packetDir));
  if (!scan.ok) {
    error = "the sending step left a damaged packet: " + scan.error;
    return false;
  }
  for (const tools::Message& m : scan.messages) {
    if (!m.HasNetHeader()) continue;
    // A message without a net header carries no block and is passed over.
    Block b;
    b.bytes = m.header;
    PutI16(b.bytes.data() + PacketHeader::kToSystem, 2);
    PutI16(b.bytes.data() + PacketHeader::kDestCount, 0);
    b.bytes.insert(b.bytes.end(), m.body.begin(), m.body.end());
    // The net header is the start of the body, so this and SetTransfer can write to it once the
    // body has been appended, not before.
    PutI16(b.bytes.data() + PacketHeader::kSize + NetFileHeader::kToSystem, 2);
    SetTransfer(b.bytes, id);
    b.transferId = id;
    b.number = m.NetI16(NetFileHeader::kBlockNumber);
    blocks.push_back(std::move(b));
  }
  // Without this the next send's scan would find these blocks again and give them that send's id.
  TakeWaiting(packetDir);
  return true;
}

// A receipt from system 1 for a send of system 2.
std::vector<uint8_t> Receipt(double id) {
  // A receipt is the two headers and nothing more; the id is that of the send being confirmed, by
  // which system 2 can find it in its send list.
  PacketHeader h;
  NetFileHeader n;
  MakePacketHeader(h, NetFilePacket(/*toSystem=*/2, /*fromSystem=*/1, NetFileHeader::kSize));
  MakeNetFileHeader(n, {.netType = kNetType, .netCase = kCaseReceipt, .toSystem = 2, .fromSystem = 1, .transferId = id});
  std::vector<uint8_t> out(h.bytes.begin(), h.bytes.end());
  out.insert(out.end(), n.bytes.begin(), n.bytes.end());
  return out;
}

}  // namespace

bool BuildScenario(const std::string& root, const Programs& programs, Scenario& s, std::string& error) {
  std::error_code ec;
  // A build that fails leaves behind what it made, so a further try needs another root or the old
  // one removed.
  if (fs::exists(root)) {
    error = root + " exists already";
    return false;
  }
  s = Scenario();
  s.root = root;
  const std::string netDir = root + "/base/a/b/c/net";
  fs::create_directories(fs::path(netDir).parent_path(), ec);
  // The network list as an older host keeps it (networks.dat alone), whose
  // records the scenario rewrites below.
  if (!tools::CreateNetwork(netDir, "CRASHNET", {{1, "ONE", "", ""}, {2, "TWO", "", ""}, {3, "THREE", "", ""}}, error,
                            "MELKA", tools::HostListForm{.json = false}))
    return false;
  const std::string sys1 = netDir + "/SYS1", sys2 = netDir + "/SYS2";
  // The systems are copied for each point: their networks name the packet
  // directory relative to the system's directory, so that a copy's packets
  // lie in its own network's packet directory, and the command line finds
  // the copy's own through it.
  for (const std::string& sys : {sys1, sys2, netDir + "/SYS3"}) {
    if (!RelativePacketDir(sys, error)) return false;
  }
  fs::create_directories(sys1 + "/OUT", ec);
  fs::create_directories(sys2 + "/OUT", ec);

  // The five files, each in a transfer of its own (one second apart).
  s.files = {{"ONE.TXT", ScenarioBytes(1000, 1)},       {"TINY.DAT", ScenarioBytes(10, 2)},
             {"BIG.BIN", ScenarioBytes(100000, 3)},     {"SCRAM.DOC", ScenarioBytes(40000, 4), true},
             {"EXACT.DAT", ScenarioBytes(64000, 5)}};
  const double firstId = 46000.5;
  std::map<std::string, std::vector<Block>> blocks;
  for (size_t i = 0; i < s.files.size(); ++i) {
    SourceFile& f = s.files[i];
    // Ids count in days, so i / 86400 adds i seconds: SCRAM.DOC, with i = 3, gets 46000.5 + 3 /
    // 86400, about 46000.500035.
    f.transferId = firstId + static_cast<double>(i) / 86400.0;
    WriteFile(sys1 + "/OUT/" + f.name, f.bytes);
    // BIG.BIN, at i = 2, is the one file sent to two systems; TakeBlocks readdresses its blocks to
    // system 2 alone.
    if (!SendClean(programs, sys1, 1, "OUT/" + f.name, i == 2 ? "2,3" : "2", f.scrambled, error)) return false;
    if (!TakeBlocks(sys1, f.transferId, blocks[f.name], error)) return false;
  }
  const auto block = [&](const std::string& name, int number) -> const Block& {
    for (const Block& b : blocks[name])
      if (b.number == number) return b;
    return blocks[name].front();
  };

  // Two earlier sends of system 2 to system 1, one of them also to system 3.
  WriteFile(sys2 + "/OUT/R1.TXT", ScenarioBytes(500, 6));
  WriteFile(sys2 + "/OUT/R2.TXT", ScenarioBytes(700, 7));
  if (!SendClean(programs, sys2, 2, "OUT/R1.TXT", "1", false, error)) return false;
  if (!SendClean(programs, sys2, 2, "OUT/R2.TXT", "1,3", false, error)) return false;
  const std::string sendList = sys2 + "/" + kPacketDir + "/" + kSendListName;
  std::vector<uint8_t> list = ReadFileBytes(sendList);
  // Exactly two records must be there, as the ids below are written at the start of the first and
  // of the second.
  if (list.size() != 2 * kSendRecordSize) {
    error = "system 2's send list holds " + std::to_string(list.size()) + " bytes after two sends";
    return false;
  }
  const double r1 = 45000.25, r2 = 45000.75;  // distinct, whatever second the sends began in
  // The receipts in the packets are made from the same r1 and r2, so the list must carry these
  // values for them to match.
  PutF64(list.data(), r1);
  PutF64(list.data() + kSendRecordSize, r2);
  WriteFile(sendList, list);
  // The two sends' own messages would otherwise stand in every copied state of system 2 as waiting
  // for the host.
  TakeWaiting(sys2 + "/" + kPacketDir + "/");

  // The three packets: first blocks before the rest, one block repeated.
  const std::vector<std::vector<std::pair<std::string, int>>> order = {
      {{"ONE.TXT", 1}, {"BIG.BIN", 1}, {"EXACT.DAT", 1}, {"BIG.BIN", 3}, {"R1", 0}},
      {{"SCRAM.DOC", 1}, {"BIG.BIN", 2}, {"EXACT.DAT", 3}, {"TINY.DAT", 1}, {"BIG.BIN", 3}},
      {{"EXACT.DAT", 2}, {"SCRAM.DOC", 2}, {"R2", 0}, {"BIG.BIN", 4}}};
  // The order has three rows, so kPackets must not exceed three. BIG.BIN, SCRAM.DOC and EXACT.DAT
  // each get their last block in the third packet, so the states between hold partly received
  // files.
  s.packetBlocks.assign(kPackets, {});
  for (int k = 1; k <= kPackets; ++k) {
    std::vector<uint8_t> packet;
    for (const auto& [name, number] : order[k - 1]) {
      // Number 0 marks a receipt. It goes into the packet and the host's messages with transfer 0,
      // but not into packetBlocks, which lists blocks alone.
      if (number == 0) {
        testpkt::Append(packet, Receipt(name == "R1" ? r1 : r2));
        s.hostMessages.push_back(Receipt(name == "R1" ? r1 : r2));
        s.hostTransfers.push_back(0);
        continue;
      }
      const Block& b = block(name, number);
      testpkt::Append(packet, b.bytes);
      // One entry per block, repeats included: the first packet lists BIG.BIN's id twice, for
      // blocks 1 and 3.
      s.packetBlocks[k - 1].push_back(b.transferId);
      s.hostMessages.push_back(b.bytes);
      s.hostTransfers.push_back(b.transferId);
    }
    WriteFile(sys2 + "/" + kPacketDir + "/" + PacketName(k), packet);
  }
  WriteFile(sys2 + "/" + kPacketDir + "/" + kEmptyPacket, std::string_view{});

  // The states of system 2: before each packet, and after the last.
  if (!CopyTree(sys2, s.ReceiveState(0), error)) return false;
  for (int k = 1; k <= kPackets; ++k) {
    // The run works on sys2 itself, so each packet meets what the earlier ones left, and state k
    // is the directory after k packets.
    const int status = RunIn(ReceiveCommand(programs, sys2, k), sys2, netDir + "/recv" + std::to_string(k) + ".out");
    if (status != 0) {
      error = "a clean run of packet " + std::to_string(k) + " ended with status " + std::to_string(status);
      return false;
    }
    if (!CopyTree(sys2, s.ReceiveState(k), error)) return false;
  }
  // Must be set before CheckReceive, which is given the scenario and judges the send list by a
  // clean receive.
  s.finalSendList = ReadFileBytes(sendList);
  ReceiveFindings clean;
  // The empty allowance grants no transfer a second receipt, although BIG.BIN's block 3 comes in
  // both the first and the second packet.
  CheckReceive(s, s.ReceiveState(kPackets), {}, clean);
  if (!clean.broken.empty()) {
    error = "a clean receive is not clean: " + clean.broken.front().key + " (" + clean.broken.front().detail + ")";
    return false;
  }

  // The states of system 2 as the host runs it: before each message, and
  // after the last.
  if (static_cast<int>(s.hostMessages.size()) != kHostRuns) {
    // The rows above give 5 + 5 + 4 = 14 messages, receipts included; a change to them must be
    // matched in kHostRuns.
    error = "the packets hold " + std::to_string(s.hostMessages.size()) + " messages, not " + std::to_string(kHostRuns);
    return false;
  }
  const std::string host = root + "/base/host/a/b/c/SYS2";
  // Starts from state 0, since sys2 itself has by now received everything.
  if (!CopyTree(s.ReceiveState(0), host, error) || !CopyTree(host, s.HostState(0), error)) return false;
  for (int k = 1; k <= kHostRuns; ++k) {
    DeliverHostMessage(s, host, k);
    const int status = RunIn(HostCommand(programs), host, root + "/base/host" + std::to_string(k) + ".out");
    if (status != 0) {
      error = "a clean host run of message " + std::to_string(k) + " ended with status " + std::to_string(status);
      return false;
    }
    if (!CopyTree(host, s.HostState(k), error)) return false;
  }
  ReceiveFindings hostClean;
  CheckReceive(s, s.HostState(kHostRuns), {}, hostClean);
  CheckCustody(s.HostState(kHostRuns), hostClean);
  if (!hostClean.broken.empty()) {
    error = "a clean receive the host's way is not clean: " + hostClean.broken.front().key + " (" +
            hostClean.broken.front().detail + ")";
    return false;
  }

  // The sending step: system 1 with one earlier send in its lists.
  s.sendFile = {"MULTI.BIN", ScenarioBytes(70000, 8)};
  s.sendDestinations = {2, 3};
  WriteFile(sys1 + "/" + kSendSource, s.sendFile.bytes);
  WriteFile(sys1 + "/OUT/EARLIER.TXT", ScenarioBytes(3000, 9));
  // Unlike the sends above, this one's messages are left waiting for the host, so the drop has
  // something to work on.
  if (!SendClean(programs, sys1, 1, "OUT/EARLIER.TXT", "3", false, error)) return false;
  // The drop's send: the earlier one, last in the list.
  const std::vector<uint8_t> listed = ReadFileBytes(sys1 + "/" + kPacketDir + "/" + kSendListName);
  // The size is tested first, so that the offset of the last record cannot fall before the start
  // of the list.
  if (listed.size() < kSendRecordSize ||
      GetText(listed.data() + listed.size() - kSendRecordSize + FileEntry::kFileName,
              FileEntry::kFileNameWidth) != "EARLIER.TXT") {
    error = "system 1's send list does not end with the earlier send";
    return false;
  }
  // This id is the engine's own, read back from the list; the key made from it and system 1 is
  // what DropCommand passes.
  s.earlierId = GetF64(listed.data() + listed.size() - kSendRecordSize + FileEntry::kTransferId);
  s.earlierKey = TransferKey(s.earlierId, 1);
  WriteFile(sys1 + "/" + kPacketDir + "/" + kEmptyPacket, std::string_view{});
  // Copied before the send of MULTI.BIN below: the source file is in place, but its send must not
  // be in this state.
  if (!CopyTree(sys1, s.SendState(), error)) return false;

  // The answering step: the send made, system 2 asks for blocks 1 and 3.
  if (!SendClean(programs, sys1, 1, kSendSource, "2,3", false, error)) return false;
  const std::vector<uint8_t> sent = ReadFileBytes(sys1 + "/" + kPacketDir + "/" + kSendListName);
  if (sent.size() < kSendRecordSize) {
    error = "the sending step left no send list";
    return false;
  }
  s.answerId = GetF64(sent.data() + sent.size() - kSendRecordSize + FileEntry::kTransferId);
  // Must name the same blocks as the ranges in the request below, {1, 1} and {3, 3}, each a single
  // block. Block 2 is left out, so an answer that sends everything can be told from a right one.
  s.answerBlocks = {1, 3};
  WriteFile(sys1 + "/" + kPacketDir + "/" + kAskPacket,
            MissingBlocksMessages(2, 1, s.answerId, 3, {{1, 1}, {3, 3}}, s.answerId + 1.0 / 86400));
  if (!CopyTree(sys1, s.AnswerState(), error)) return false;
  // The request, drop, purge and rewrite steps.
  return BuildSteps(s, programs, error);
}

}  // namespace melka::crashtest
