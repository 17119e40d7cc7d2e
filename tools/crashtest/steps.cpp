/*
 * Builds and judges four further steps of the sweep on system 2: answering requests, dropping one
 * arriving transfer, purging the hold list and rewriting the completed list. BuildSteps copies
 * states of the receive, adds what each step needs and fills the scenario's expected values, so it
 * has to run before the other functions are used. StepState and StepCommand then give the
 * directory to copy and the command to run in that copy, and CheckStep reads the files left there
 * and appends what is broken. BuildSteps puts one clean run of each step through the same checks,
 * so a state that fails without any fault is refused at once.
 */
#include "tools/crashtest/steps.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "store/arrivals.h"
#include "store/completed.h"
#include "formats/netformat.h"
#include "store/answeredrequests.h"
#include "tools/crashtest/runner.h"
#include "tools/packet/packet.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/wholefile.h"
#include "tools/testsupport/waiting.h"

namespace melka::crashtest {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNetwork = "CRASHNET";
constexpr const char* kShareName = "SHARE.BIN";
constexpr const char* kNewName = "NEW.TXT";
constexpr const char* kRequestPacket = "REQ.PKT";
constexpr const char* kRewritePacket = "DONE.PKT";
constexpr int kOldRecords = 3;

// The requests of the request step: served, refused, from an unlisted system.
struct Ask {
  int16_t from;
  const char* name;
  double id;
  RequestState answered;
};
// CheckRequest finds each request's record again by its system and id, so no two rows may share
// both. The refused request also ends as answered, since a refusal is an answer; the one from
// system 9 must be passed over without a notice.
constexpr Ask kAsks[] = {{1, kShareName, 46100.25, RequestState::kAnswered},
                         {3, "NONE.TXT", 46100.5, RequestState::kAnswered},
                         {9, kShareName, 46100.75, RequestState::kPassedOver}};

std::string Dir(const Scenario& s, const char* name) { return s.root + "/state/" + name; }

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Maps name to content for the regular files directly in the directory; subdirectories are
// skipped. A directory that can't be opened gives an empty map, so a missing hold directory counts
// as an empty one.
std::map<std::string, std::vector<uint8_t>> FilesOf(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) out[e.path().filename().string()] = ReadFileBytes(e.path().string());
  return out;
}

// Local date-time as a day number: the zone's offset is added before the division. With an offset
// of 3600, the time 43200 gives 25569 + 46800 / 86400, about 25569.54.
double Now() {
  const time_t t = ::time(nullptr);
  struct tm local;
  localtime_r(&t, &local);
  // Day numbers count from 30 December 1899 (25569 days before 1970).
  return 25569.0 + static_cast<double>(t + local.tm_gmtoff) / 86400.0;
}

// The records of a hold list, by their transferId.
std::vector<double> HeldIds(const std::vector<uint8_t>& list) {
  std::vector<double> ids;
  // The id is the first field of a record. A partial record at the end is ignored here, so a
  // caller that cares about it has to check the list's size itself.
  for (size_t at = 0; at + kHoldRecordSize <= list.size(); at += kHoldRecordSize) ids.push_back(GetF64(list.data() + at));
  return ids;
}

std::string Request(const Ask& a) {
  std::string m = testpkt::NetOnly(2, a.from, kCaseRequest, a.id, 0, a.id);
  testpkt::PutText(m, PacketHeader::kSize + NetFileHeader::kRequestName, NetFileHeader::kRequestNameWidth, a.name);
  return m;
}

// Runs the step inside the system's directory. The output path lies beside that directory, not in
// it, so it adds nothing to the tree under check.
int RunClean(const Programs& p, const Scenario& s, Step step, const std::string& sys) {
  return RunIn(StepCommand(p, s, step, sys), sys, sys + "/../clean.out");
}

// Puts the served file together again from the waiting messages and compares it with the source,
// then checks the refusal, the send list and the request records. Counts tell a lost answer (0)
// from a repeated one (2 or more), which a run after a fault could each cause.
void CheckRequest(const Scenario& s, const std::string& dir, std::vector<Broken>& broken) {
  auto broke = [&](const std::string& key, const std::string& detail) { broken.push_back({key, detail}); };
  const std::string net = dir + "/" + kPacketDir + "/";
  const tools::Scan scan = tools::ScanPacket(WaitingFileBytes(net));
  if (!scan.ok) broke("packet", "P398.NET at " + std::to_string(scan.errorOffset) + ": " + scan.error);
  // The quotient plus one: a file shorter than kBlockData has one block, and a size that is an
  // exact multiple counts one block past the full ones.
  const int blocks = static_cast<int>(s.shareFile.size() / kBlockData) + 1;
  std::map<int, int> blocksTo1;
  std::map<int, int> notices;
  std::vector<uint8_t> data(s.shareFile.size());
  for (const tools::Message& m : scan.messages) {
    if (!m.complete) continue;
    // A message may name its system in the header or in its destination list; either counts.
    const bool to1 = m.toSystem() == 1 || std::count(m.destinations.begin(), m.destinations.end(), 1) > 0;
    if (m.HasNetHeader() && (m.NetI16(NetFileHeader::kNetCase) == kCaseFirstBlock ||
                             m.NetI16(NetFileHeader::kNetCase) == kCaseFurtherBlock)) {
      const int number = m.NetI16(NetFileHeader::kBlockNumber);
      if (!to1) {
        broke("answer-stray", "a block sent to system " + std::to_string(m.toSystem()));
        continue;
      }
      ++blocksTo1[number];
      // Block 1 carries kFirstBlockExtra more bytes ahead of its data. Block 1 lands at offset 0,
      // block 2 at kBlockData, so the blocks may come in any order.
      const size_t skip = NetFileHeader::kSize + (number == 1 ? kFirstBlockExtra : 0);
      const size_t at = static_cast<size_t>(number - 1) * kBlockData;
      if (m.body.size() >= skip && at + (m.body.size() - skip) <= data.size())
        std::copy(m.body.begin() + static_cast<long>(skip), m.body.end(), data.begin() + static_cast<long>(at));
    }
    if (m.msgKind() == kMsgKindOneLineNotice && m.toSystem() != 2) ++notices[m.toSystem()];
  }
  // Indexing the map also adds a zero entry for each missing block, which the size comparison
  // after this loop relies on.
  for (int b = 1; b <= blocks; ++b) {
    if (blocksTo1[b] == 0) broke("answer-missing", "block " + std::to_string(b) + " of the served file never sent");
    if (blocksTo1[b] > 1) broke("answer-twice", "block " + std::to_string(b) + " sent " + std::to_string(blocksTo1[b]) + " times");
  }
  // After the loop the map holds every number from 1 to blocks, so its size differs only when a
  // block with a number outside that range was sent. A missing block leaves zeros in the data and
  // so normally shows up as damage too.
  if (blocksTo1.size() == static_cast<size_t>(blocks) && data != s.shareFile)
    broke("damaged", "the served file's blocks do not carry it");
  if (notices[3] == 0) broke("answer-missing", "the refusal to system 3 never posted");
  if (notices[3] > 1) broke("answer-twice", "the refusal to system 3 posted " + std::to_string(notices[3]) + " times");
  // Uses count, not indexing, so that asking does not create the entry.
  if (notices.count(9) || notices.count(1)) broke("answer-stray", "a notice to system 1 or 9");
  const std::vector<uint8_t> list = ReadFileBytes(net + kSendListName);
  if (list.size() % kSendRecordSize != 0) broke("send-list-damaged", std::to_string(list.size()) + " bytes");
  int sends = 0;
  for (size_t at = 0; at + kSendRecordSize <= list.size(); at += kSendRecordSize)
    sends += GetText(list.data() + at + FileEntry::kFileName, FileEntry::kFileNameWidth) == kShareName;
  if (sends != 1) broke(sends == 0 ? "answer-missing" : "answer-twice", std::to_string(sends) + " send list records");
  const std::vector<uint8_t> asked = ReadFileBytes(net + kAnsweredListName);
  for (const Ask& a : kAsks) {
    // -1 stands for no record at all. The loop doesn't stop at a match, so the last record of a
    // request decides its state.
    int state = -1;
    for (size_t at = 0; at + kAnsweredRecordSize <= asked.size(); at += kAnsweredRecordSize)
      if (GetI16(asked.data() + at) == a.from && GetF64(asked.data() + at + 8) == a.id) state = GetI16(asked.data() + at + 2);
    if (state != static_cast<int>(a.answered))
      broke("request-record", "the request of system " + std::to_string(a.from) + " stands " + std::to_string(state));
  }
  if (Exists(net + "MELKATMP.JNL")) broke("journal-left", "MELKATMP.JNL");
}

// Judges both the drop and the purge, which start from the same state. After a drop the other
// transfer must have exactly one record and its hold files must be byte for byte those of the
// clean drop; after a purge both the list and the hold directory must be empty.
void CheckIncomingDrop(const Scenario& s, const std::string& dir, bool purged, std::vector<Broken>& broken) {
  auto broke = [&](const std::string& key, const std::string& detail) { broken.push_back({key, detail}); };
  const std::string net = dir + "/" + kPacketDir + "/";
  const std::vector<uint8_t> list = ReadFileBytes(net + kHoldListName);
  if (list.size() % kHoldRecordSize != 0) broke("hold-list-damaged", std::to_string(list.size()) + " bytes");
  const std::vector<double> ids = HeldIds(list);
  if (std::count(ids.begin(), ids.end(), s.droppedId) > 0) broke("dropin-half", "the dropped transfer's hold record stays");
  const auto kept = FilesOf(dir + "/" + kHoldDir);
  if (purged) {
    if (!ids.empty()) broke("stranded", std::to_string(ids.size()) + " record(s) left");
    for (const auto& [name, bytes] : kept) broke("hold-stray", name);
  } else {
    if (std::count(ids.begin(), ids.end(), s.keptId) != 1) broke("drop-other", "the other transfer's record is gone");
    for (const auto& [name, bytes] : s.keptHoldFiles) {
      const auto f = kept.find(name);
      if (f == kept.end() || f->second != bytes) broke("drop-other", name + " of the other transfer changed");
    }
    for (const auto& [name, bytes] : kept)
      if (!s.keptHoldFiles.count(name)) broke("hold-stray", name);
  }
  if (Exists(net + "MELKATMP.DRI")) broke("journal-left", "MELKATMP.DRI");
}

// Checks that the rewritten completed list lost its old records and nothing else, and that the new
// file of the same packet was delivered and receipted.
void CheckRewrite(const Scenario& s, const std::string& dir, std::vector<Broken>& broken) {
  auto broke = [&](const std::string& key, const std::string& detail) { broken.push_back({key, detail}); };
  const std::string net = dir + "/" + kPacketDir + "/";
  const std::vector<uint8_t> done = ReadFileBytes(net + kCompletedListName);
  if (done.size() % CompletedRecord::kSize != 0) broke("done-damaged", std::to_string(done.size()) + " bytes");
  std::map<std::pair<double, int16_t>, int> records;
  for (size_t at = 0; at + CompletedRecord::kSize <= done.size(); at += CompletedRecord::kSize) {
    const uint8_t* r = done.data() + at;
    ++records[{GetF64(r + CompletedRecord::kTransferId), GetI16(r + CompletedRecord::kFromSystem)}];
    // The limit counts from when the state was made, not from the time of the check. A run comes
    // later than that, so a record past this limit is past the run's own limit too, however long
    // the sweep takes.
    if (GetF64(r + CompletedRecord::kCompletedAt) < s.rewriteNow - kCompletedKeepDays)
      broke("done-old", "a record older than the month stays");
  }
  // Six transfers in all, the five received files and the new one, each wanted exactly once as
  // sent by system 1. Ids are compared exactly, as they are stored and never recalculated.
  std::vector<double> wanted{s.newFileId};
  for (const SourceFile& f : s.files) wanted.push_back(f.transferId);
  for (double id : wanted) {
    const int n = records[{id, 1}];
    if (n == 0) broke("done-lost", "a completed transfer is forgotten");
    if (n > 1) broke("done-twice", "a completed transfer is remembered " + std::to_string(n) + " times");
  }
  const std::string upload = dir + "/" + kUploadDir + "/";
  const auto delivered = FilesOf(upload);
  if (!delivered.count(kNewName)) broke("missing", std::string(kNewName) + " never delivered");
  else if (delivered.at(kNewName) != s.newFile) broke("damaged", kNewName);
  // A name that is neither the new file nor one of the five means that a file was delivered again
  // under another name.
  for (const auto& [name, bytes] : delivered) {
    bool known = name == kNewName;
    for (const SourceFile& f : s.files) known = known || f.name == name;
    if (!known) broke("duplicate", name);
  }
  const std::map<double, int> receipts = CountReceipts(net);
  if (!receipts.count(s.newFileId)) broke("receipt-missing", kNewName);
  for (const auto& [name, bytes] : FilesOf(net))
    if (name.rfind("MELKATMP.DO", 0) == 0 && name != kCompletedListName && name != kCompletedIndexName)
      broke("journal-left", name);  // a rewrite's sibling of the list or of its index
}

}  // namespace

// Needs the receive states 0, 1 and kPackets on disk and the transfer ids of the five files set.
// Returns false with a message at the first failure.
bool BuildSteps(Scenario& s, const Programs& p, std::string& error) {
  // Requests: system 2 at the end of the receive, a file to serve.
  const std::string req = Dir(s, "request");
  if (!CopyTree(s.ReceiveState(kPackets), req, error)) return false;
  if (!RelativePacketDir(req, error)) return false;
  s.shareFile = PatternBytes(40000, 77);
  fs::create_directories(req + "/DLOADS/TRAVO");
  WriteFile(req + "/DLOADS/TRAVO/" + kShareName, s.shareFile);
  std::string asks;
  for (const Ask& a : kAsks) asks += Request(a);
  WriteFile(req + "/" + kPacketDir + "/" + kRequestPacket, asks);

  // Drop and purge: system 2 after the first packet, with BIG.BIN and
  // EXACT.DAT arriving.
  const std::string drop = Dir(s, "drop");
  if (!CopyTree(s.ReceiveState(1), drop, error)) return false;
  if (!RelativePacketDir(drop, error)) return false;
  s.droppedId = s.files[2].transferId;
  s.keptId = s.files[4].transferId;
  s.dropKey = TransferKey(s.droppedId, 1);
  const std::vector<double> held = HeldIds(ReadFileBytes(drop + "/" + kPacketDir + "/" + kHoldListName));
  // Both must be arriving exactly once; otherwise the drop would have nothing to take, or nothing
  // to leave alone.
  if (std::count(held.begin(), held.end(), s.droppedId) != 1 || std::count(held.begin(), held.end(), s.keptId) != 1) {
    error = "the drop step's state does not hold BIG.BIN and EXACT.DAT arriving";
    return false;
  }

  // The rewrite: system 2 at the end, its completed list led by records
  // older than a month; a packet with a repeated block and a new file.
  const std::string rewrite = Dir(s, "rewrite");
  if (!CopyTree(s.ReceiveState(kPackets), rewrite, error)) return false;
  if (!RelativePacketDir(rewrite, error)) return false;
  s.rewriteNow = Now();
  const std::string donePath = rewrite + "/" + kPacketDir + "/" + kCompletedListName;
  std::vector<uint8_t> done = ReadFileBytes(donePath);
  // The first record serves as the pattern for the old ones, so at least one whole record is
  // needed.
  if (done.size() < CompletedRecord::kSize) {
    error = "the receive left no completed list";
    return false;
  }
  std::vector<uint8_t> old;
  // Three records with ids 40000.5, 40001.5 and 40002.5, completed 60, 61 and 62 days before the
  // state was made. Their other fields stay those of the copied record.
  for (int i = 0; i < kOldRecords; ++i) {
    std::vector<uint8_t> r(done.begin(), done.begin() + CompletedRecord::kSize);
    PutF64(r.data() + CompletedRecord::kTransferId, 40000.5 + i);
    PutF64(r.data() + CompletedRecord::kCompletedAt, s.rewriteNow - 60 - i);
    PutI16(r.data() + CompletedRecord::kState, CompletedRecord::kDone);
    old.insert(old.end(), r.begin(), r.end());
  }
  done.insert(done.begin(), old.begin(), old.end());
  WriteFile(donePath, done);
  const tools::Scan first = tools::ScanPacket(ReadFileBytes(s.ReceiveState(0) + "/" + kPacketDir + "/" + PacketName(1)));
  if (first.messages.empty()) {
    error = "packet 1 is empty";
    return false;
  }
  s.newFile = PatternBytes(900, 78);
  s.newFileId = 46200.5;
  // Only blocks[0] is addressed and put in the packet, so the new file has to stay small enough
  // for one block.
  std::vector<testpkt::Block> blocks =
      testpkt::FileBlocks(kNewName, std::string(s.newFile.begin(), s.newFile.end()), s.newFileId);
  blocks[0].to = 2;
  blocks[0].from = 1;
  std::vector<uint8_t> packet = first.messages.front().Bytes();  // ONE.TXT's block again
  const std::string message = testpkt::Message(blocks[0]);
  packet.insert(packet.end(), message.begin(), message.end());
  WriteFile(rewrite + "/" + kPacketDir + "/" + kRewritePacket, packet);
  WriteFile(s.root + "/state/clean.out", std::string_view{});

  // A clean run of each leaves its invariants whole.
  for (Step step : {Step::kRequest, Step::kDrop, Step::kPurge, Step::kRewrite}) {
    const std::string work = s.root + "/state/check/SYS2";
    std::error_code ec;
    // CopyTree needs a target that does not exist, so what the step before left is removed first.
    fs::remove_all(s.root + "/state/check", ec);
    if (!CopyTree(StepState(s, step), work, error)) return false;
    const int status = RunClean(p, s, step, work);
    // Must come before CheckStep, which compares with these files. For this run the comparison
    // holds by itself; it has meaning for the later runs of the sweep.
    if (step == Step::kDrop) s.keptHoldFiles = FilesOf(work + "/" + kHoldDir);
    std::vector<Broken> broken;
    CheckStep(s, step, work, broken);
    // Only status 0 will do here; the 65 that StepRerunStatusOk accepts is for repeated drops. On
    // failure the working copy stays in place.
    if (status != 0 || !broken.empty()) {
      error = "a clean run of a further step (" + StepCommand(p, s, step, work)[1] + ") ended with status " +
              std::to_string(status) + (broken.empty() ? "" : ", " + broken.front().key + ": " + broken.front().detail);
      return false;
    }
    fs::remove_all(s.root + "/state/check", ec);
  }
  return true;
}

// Drop and purge share one state, so a run must work on a copy. A step not handled here gives an
// empty path.
std::string StepState(const Scenario& s, Step step) {
  switch (step) {
    case Step::kRequest:
      return Dir(s, "request");
    case Step::kDrop:
    case Step::kPurge:
      return Dir(s, "drop");
    case Step::kRewrite:
      return Dir(s, "rewrite");
    default:
      return "";
  }
}

// The drop and purge commands do not name the system's directory, so they have to be started in
// it. The drop's key is set by BuildSteps.
std::vector<std::string> StepCommand(const Programs& p, const Scenario& s, Step step, const std::string& sys) {
  switch (step) {
    case Step::kRequest:
      return {p.melka, sys + "/" + kPacketDir + "/" + kRequestPacket};
    case Step::kDrop:
      return {p.melkacmd, "drop", kNetwork, "incoming", s.dropKey};
    case Step::kPurge:
      return {p.melkacmd, "purge", kNetwork, "--older-than", "0"};
    case Step::kRewrite:
      return {p.melka, sys + "/" + kPacketDir + "/" + kRewritePacket};
    default:
      return {};
  }
}

// So 65 passes for a drop but not for a purge, which must end with 0 even when nothing is left to
// remove.
bool StepRerunStatusOk(Step step, int status) {
  // A drop run again after one that finished before its fault finds nothing.
  return status == 0 || (step == Step::kDrop && status == 65);
}

// Adds to broken and never clears it, so pass an empty list to judge one run alone. A step not
// handled here adds nothing, which looks the same as a pass.
void CheckStep(const Scenario& s, Step step, const std::string& sys, std::vector<Broken>& broken) {
  switch (step) {
    case Step::kRequest:
      CheckRequest(s, sys, broken);
      break;
    case Step::kDrop:
      CheckIncomingDrop(s, sys, false, broken);
      break;
    case Step::kPurge:
      CheckIncomingDrop(s, sys, true, broken);
      break;
    case Step::kRewrite:
      CheckRewrite(s, sys, broken);
      break;
    default:
      break;
  }
}

}  // namespace melka::crashtest
