/*
 * Judges the directory that a run of the program left behind by comparing its packet files, lists,
 * logs and delivered files with what the scenario expects. Each broken rule is added as a key and
 * a detail, and most checks carry on after a failure, so one run can yield several findings. The
 * checks of a send, an answer or a drop need the bytes ReadSendFiles() gave before the step, and
 * they read the same files again afterwards. TakePacketAway() plays the host between steps and
 * must have run before CheckTakenSend(), which reads the copy it leaves.
 */
#include "tools/crashtest/checks.h"

#include "store/handover.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "store/custody.h"
#include "store/handover.h"
#include "store/journalfile.h"
#include "formats/netformat.h"
#include "toolkit/bytes.h"
#include "tools/packet/packet.h"
#include "tools/testsupport/wholefile.h"
#include "tools/testsupport/waiting.h"

namespace melka::crashtest {

namespace fs = std::filesystem;

namespace {

// Pairs a finding's short key with the sentence that explains it; both point to string literals,
// so nothing is owned.
struct KeyText {
  const char* key;
  const char* text;
};
// The checks below spell these keys as plain literals and nothing ties the two together at compile
// time, so a key renamed here must be renamed there too. InvariantKeys() keeps the order of this
// table.
constexpr KeyText kKeys[] = {
    {"damaged", "a damaged file delivered"},
    {"duplicate", "a second copy delivered (NAME-1.EXT)"},
    {"missing", "a file never delivered"},
    {"send-half", "a send half-written"},
    {"send-cut", "a file for the host cut inside a message"},
    {"send-reported", "a send reported as written that is not whole"},
    {"packet", "what waits for the host not whole"},
    {"receipt-missing", "a receipt never sent"},
    {"receipt-twice", "a receipt sent twice"},
    {"letter-missing", "a file's \"Received OK\" letter never sent"},
    {"letter-twice", "a file's \"Received OK\" letter sent twice"},
    {"send-list-damaged", "the send list cut inside a record"},
    {"send-list-wrong", "the send list not as a clean receive leaves it"},
    {"hold-list-damaged", "the hold list cut inside a record"},
    {"stranded", "a transfer left in the hold list"},
    {"hold-stray", "a file left in the hold directory"},
    {"upload-stray", "another file in the upload directory"},
    {"answer-twice", "a request answered twice"},
    {"answer-missing", "a request never answered"},
    {"answer-stray", "a request answered that must not be"},
    {"request-record", "MELKAREQ.DAT does not say how a request was answered"},
    {"dropin-half", "a dropped incoming transfer partly left"},
    {"drop-other", "a transfer that was not dropped touched"},
    {"journal-left", "a journal or a rewrite's sibling left behind"},
    {"done-damaged", "the completed list cut inside a record"},
    {"done-lost", "a completed transfer forgotten"},
    {"done-twice", "a completed transfer remembered twice"},
    {"done-old", "a completed record older than the month kept by a rewrite"},
    {"rerun-status", "a clean re-run ended with a failure"},
    {"event-twice", "a file's delivery logged twice in MELKA.LOG"},
    {"event-missing", "a file's delivery never logged in MELKA.LOG, with no fault of the log's writes"},
    {"custody-left", "the host's file or a file in custody left unwalked"},
    {"answer-twice", "blocks asked for sent again more than once"},
    {"answer-missing", "blocks asked for never sent again"},
    {"answer-list", "the send list changed by an answer"},
    {"answer-record", "the answers list not holding the one answer"},
    {"answer-refused", "an ask refused (a notice) where its blocks could have gone"},
    {"drop-half", "a drop left half-done"},
    {"drop-reported", "a drop reported done that is not done"},
};

// The error_code form does not throw: a path that cannot be examined counts as absent.
bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A directory that cannot be opened gives an empty list. The names are sorted because directory
// iteration has no set order, and findings should come out in the same order for the same state.
std::vector<std::string> FileNames(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The cast to unsigned char matters: std::toupper is undefined for a negative char, which a byte
// above 127 can be.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The file's name as it was sent: NAME-1.EXT is a second copy of NAME.EXT.
bool IsCopyOf(const std::string& found, const std::string& name) {
  // For "data.txt" the stem is "DATA" and the extension ".TXT". "DATA-1.TXT" has 10 characters,
  // more than 4 + 4 + 1, and fits at both ends; "DATA-.TXT" has just 9 and is refused, as
  // something must stand after the hyphen. A name without a dot is all stem with an empty
  // extension.
  const size_t dot = name.rfind('.');
  const std::string stem = Upper(name.substr(0, dot)), ext = dot == std::string::npos ? "" : Upper(name.substr(dot));
  const std::string f = Upper(found);
  return f.size() > stem.size() + ext.size() + 1 && f.rfind(stem + "-", 0) == 0 &&
         f.compare(f.size() - ext.size(), ext.size(), ext) == 0;
}

}  // namespace

// Built on the first call and kept for the rest of the run, so the reference stays valid.
const std::vector<std::string>& InvariantKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (const KeyText& t : kKeys) k.push_back(t.key);
    return k;
  }();
  return keys;
}

// A key that is not in the table comes back as its own text, so a report still has something to
// show.
std::string InvariantText(const std::string& key) {
  for (const KeyText& t : kKeys)
    if (key == t.key) return t.text;
  return key;
}

namespace {

// What was sent from a packet directory: what the host took ("TAKEN.TXT",
// TakePacketAway), what waits for it, and a sealed batch (the next start
// renames it into place).
std::vector<uint8_t> SentBytes(const std::string& packetDir) {
  // The three parts are joined and then walked as one packet, so a message counts the same
  // wherever it waits, and one present in two of the parts counts twice. The directory must end in
  // a slash, since the names are appended directly.
  std::vector<uint8_t> bytes = ReadFileBytes(packetDir + "TAKEN.TXT");
  const std::vector<uint8_t> waiting = WaitingFileBytes(packetDir);
  const std::vector<uint8_t> sealed = ReadFileBytes(packetDir + kHandOverReadyName);
  bytes.insert(bytes.end(), waiting.begin(), waiting.end());
  bytes.insert(bytes.end(), sealed.begin(), sealed.end());
  return bytes;
}

}  // namespace

// Gives the number of receipts for each transfer id; an id without a receipt has no entry, which
// the caller must read as 0. Completeness and the header are tested before the fields are read, so
// a cut message is not counted.
std::map<double, int> CountReceipts(const std::string& packetDir) {
  std::map<double, int> out;
  const std::vector<uint8_t> bytes = SentBytes(packetDir);
  for (const tools::Message& m : tools::ScanPacket(bytes).messages)
    if (m.complete && m.HasNetHeader() && m.NetI16(NetFileHeader::kNetCase) == kCaseReceipt)
      ++out[m.NetF64(NetFileHeader::kTransferId)];
  return out;
}

// Gives the number of letters for each file name in upper case, so a lookup must use Upper() as
// well.
std::map<std::string, int> CountLetters(const std::string& packetDir) {
  std::map<std::string, int> out;
  const std::vector<uint8_t> bytes = SentBytes(packetDir);
  const std::string tail = "' Received OK!!!";
  for (const tools::Message& m : tools::ScanPacket(bytes).messages) {
    if (!m.complete || m.msgKind() != kMsgKindLetterNotice) continue;
    // "File 'C:\UPLOAD\NAME.EXT' Received OK!!!": counted by the name
    // without its directory (a second copy's NAME-1.EXT is its own).
    const std::string text(m.body.begin(), m.body.end());
    // In "File 'C:\UP\A.TXT' Received OK!!!" the tail starts at 17 and "File '" at 0, so the path
    // is the 11 characters from 6 on, and cutting through its last slash leaves "A.TXT". Without a
    // tail, open becomes npos too and the letter is skipped.
    const size_t end = text.rfind(tail);
    const size_t open = end == std::string::npos ? end : text.rfind("File '", end);
    if (open == std::string::npos) continue;
    std::string path = text.substr(open + 6, end - open - 6);
    const size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos) path.erase(0, slash + 1);
    ++out[Upper(path)];
  }
  return out;
}

// Checks the whole result of a receive against the scenario. The allowance raises the number of
// receipts a transfer may have, and everyEventLogged tells whether a missing log line counts as a
// finding.
void CheckReceive(const Scenario& s, const std::string& dir, const ReceiptAllowance& allowance,
                  ReceiveFindings& findings, bool everyEventLogged) {
  auto broke = [&](const std::string& key, const std::string& detail) { findings.broken.push_back({key, detail}); };
  const std::string packetDir = dir + "/" + kPacketDir + "/";

  // Walks just what still waits for the host; the counts of receipts and letters further down also
  // take in what was taken or sealed.
  const tools::Scan scan = tools::ScanPacket(WaitingFileBytes(packetDir));
  if (!scan.ok) broke("packet", "P398.NET at " + std::to_string(scan.errorOffset) + ": " + scan.error);

  // Delivered files.
  const std::string upload = dir + "/" + kUploadDir;
  // Holds every name of the scenario, delivered or not, so that the next loop is left with the
  // files nobody sent.
  std::set<std::string> seen;
  for (const SourceFile& f : s.files) {
    const std::string path = upload + "/" + f.name;
    if (!Exists(path)) {
      broke("missing", f.name + " never delivered");
    } else if (ReadFileBytes(path) != f.bytes) {
      broke("damaged", f.name + " delivered with other bytes (" + std::to_string(FileSize(path)) +
                           " of " + std::to_string(f.bytes.size()) + ")");
    }
    seen.insert(f.name);
  }
  for (const std::string& name : FileNames(upload)) {
    if (seen.count(name)) continue;
    // Stays empty when the name is no copy of a scenario file, and that decides between a
    // duplicate and a stray file.
    std::string of;
    for (const SourceFile& f : s.files)
      if (IsCopyOf(name, f.name)) of = f.name;
    if (!of.empty())
      broke("duplicate", name + " beside " + of);
    else
      broke("upload-stray", name);
  }

  // Receipts.
  const std::map<double, int> receipts = CountReceipts(packetDir);
  for (const SourceFile& f : s.files) {
    const auto r = receipts.find(f.transferId);
    const int n = r == receipts.end() ? 0 : r->second;
    const auto a = allowance.find(f.transferId);
    // One receipt is allowed unless the allowance names the transfer: with 2 allowed, two receipts
    // pass and a third is a finding. Having none is a finding whatever the allowance says.
    const int allowed = a == allowance.end() ? 1 : a->second;
    if (n == 0) broke("receipt-missing", f.name + ": no receipt");
    if (n > allowed)
      broke("receipt-twice", f.name + ": " + std::to_string(n) + " receipts, " + std::to_string(allowed) + " allowed");
  }

  // The letters: one "Received OK" per delivered file, however often its
  // receipt went.
  const std::map<std::string, int> letters = CountLetters(packetDir);
  for (const SourceFile& f : s.files) {
    // The receipt allowance has no part here: a file whose receipt may go twice must still have
    // exactly one letter.
    const auto l = letters.find(Upper(f.name));
    const int n = l == letters.end() ? 0 : l->second;
    if (n == 0) broke("letter-missing", f.name + ": no letter \"Received OK\"");
    if (n > 1) broke("letter-twice", f.name + ": " + std::to_string(n) + " letters \"Received OK\"");
  }

  // The events: each delivery logged once, never twice.
  std::string log;
  // Both logs are searched as one text, so a delivery noted in either counts, and one line in each
  // makes two.
  for (const char* name : {"MELKA.LO1", "MELKA.LOG"}) {
    const std::vector<uint8_t> bytes = ReadFileBytes(packetDir + name);
    log.append(bytes.begin(), bytes.end());
  }
  for (const SourceFile& f : s.files) {
    // The quotes around the name keep "A.TXT" from also matching the line of "AA.TXT".
    const std::string event = "] Received File '" + f.name + "' From System @";
    int n = 0;
    for (size_t at = log.find(event); at != std::string::npos; at = log.find(event, at + 1)) ++n;
    if (n > 1) broke("event-twice", f.name + ": " + std::to_string(n) + " lines \"Received File\" in MELKA.LOG");
    // A doubled line is a finding in any case, but a missing one only when the caller says that
    // every event had to reach the log.
    if (n == 0 && everyEventLogged) broke("event-missing", f.name + ": no line \"Received File\" in MELKA.LOG");
  }

  // Lists and the hold directory.
  const uintmax_t hold = FileSize(packetDir + kHoldListName);
  // One and a half records mean a cut list, two whole records mean two stranded transfers, and an
  // empty list is as it should be. The remainder is tested first, since a count of records means
  // nothing for a cut list.
  if (hold % kHoldRecordSize != 0)
    broke("hold-list-damaged", "MELKATMP.REC holds " + std::to_string(hold) + " bytes");
  else if (hold > 0)
    broke("stranded", std::to_string(hold / kHoldRecordSize) + " record(s) left in MELKATMP.REC");
  for (const std::string& name : FileNames(dir + "/" + kHoldDir)) broke("hold-stray", name);
  const std::vector<uint8_t> sendList = ReadFileBytes(packetDir + kSendListName);
  // A scenario with an empty finalSendList gives nothing to compare with, so then just the record
  // size is checked.
  if (sendList.size() % kSendRecordSize != 0)
    broke("send-list-damaged", "MELKATMP.SND holds " + std::to_string(sendList.size()) + " bytes");
  else if (!s.finalSendList.empty() && sendList != s.finalSendList)
    broke("send-list-wrong", "MELKATMP.SND holds " + std::to_string(sendList.size() / kSendRecordSize) +
                                 " record(s), other bytes than after a clean receive");
}

// A file in custody may remain if it is the one the record names and has been walked to its end;
// TEMP398.NET must be gone.
void CheckCustody(const std::string& dir, ReceiveFindings& findings) {
  const std::string packetDir = dir + "/" + kPacketDir + "/";
  if (Exists(packetDir + "TEMP398.NET"))
    findings.broken.push_back({"custody-left", "TEMP398.NET of " + std::to_string(FileSize(packetDir + "TEMP398.NET")) +
                                                   " bytes not taken"});
  // Read here byte by byte: the sweep's threads share no file layer.
  int32_t number = 1, walked = 0;
  const std::vector<uint8_t> record = ReadFileBytes(packetDir + kCustodyRecordName);
  // The record is accepted with or without its seal. The length is tested before the tag and the
  // numbers, so nothing is read past the end of a short record.
  const bool sized = record.size() == CustodyRecord::kSize || record.size() == CustodyRecord::kSize + kSealSize;
  if (sized && std::equal(record.begin(), record.begin() + 4, kCustodyRecordTag)) {
    number = GetI32(record.data() + CustodyRecord::kNumber);
    walked = GetI32(record.data() + CustodyRecord::kWalked);
  }
  for (const std::string& name : FileNames(packetDir)) {
    if (name.rfind("MELKAIN.", 0) != 0) continue;
    // The number follows the 8 characters of "MELKAIN.". With a record of number 3 and walked 500,
    // MELKAIN.003 passes at 500 bytes and fails at 501, and MELKAIN.002 fails at any size. A
    // suffix that is no number reads as 0.
    const int n = std::atoi(name.c_str() + 8);
    const uintmax_t size = FileSize(packetDir + name);
    if (n != number || size != static_cast<uintmax_t>(walked))
      findings.broken.push_back({"custody-left", name + " of " + std::to_string(size) + " bytes, the record says " +
                                                     CustodyFileName(number) + " walked " + std::to_string(walked)});
  }
}

// Called before a step to keep its starting state, and by the checks after it, so that both sides
// are read in the same way.
SendBefore ReadSendFiles(const std::string& dir) {
  const std::string packetDir = dir + "/" + kPacketDir + "/";
  return {WaitingFileBytes(packetDir), ReadFileBytes(packetDir + kSendListName)};
}

namespace {

// What the send handed to the host is the whole send: one message per
// block, in order, to the destinations, carrying the file.
bool WholeSendMessages(const Scenario& s, const std::vector<uint8_t>& added, std::string& why) {
  // The text in why is set on each way out that returns false and left alone on success.
  const tools::Scan scan = tools::ScanPacket(added);
  if (!scan.ok) {
    why = scan.error;
    return false;
  }
  // A file that fills its blocks exactly still has one more, empty block: twice kBlockData bytes
  // give 2 + 1 = 3 messages, and an empty file gives 1. So an empty packet cannot pass as a whole
  // send.
  const int blocks = static_cast<int>(s.sendFile.bytes.size() / kBlockData) + 1;
  if (static_cast<int>(scan.messages.size()) != blocks) {
    why = std::to_string(scan.messages.size()) + " of " + std::to_string(blocks) + " block messages";
    return false;
  }
  std::vector<uint8_t> data;
  for (size_t i = 0; i < scan.messages.size(); ++i) {
    const tools::Message& m = scan.messages[i];
    // Block numbers start at 1 while i starts at 0, so the first message must carry 1. A block
    // missing, repeated or out of order shows up here.
    if (!m.HasNetHeader() || m.NetI16(NetFileHeader::kBlockNumber) != static_cast<int>(i + 1) ||
        m.destinations != s.sendDestinations) {
      why = "block message " + std::to_string(i + 1) + " is not the send's";
      return false;
    }
    // The first block has kFirstBlockExtra more bytes ahead of its data than the others. The size
    // test that follows keeps the insert from starting past the end of a short body.
    const size_t skip = NetFileHeader::kSize + (i == 0 ? kFirstBlockExtra : 0);
    if (m.body.size() < skip) {
      why = "block message " + std::to_string(i + 1) + " is short";
      return false;
    }
    data.insert(data.end(), m.body.begin() + static_cast<long>(skip), m.body.end());
  }
  if (data != s.sendFile.bytes) {
    why = "the blocks do not carry the file";
    return false;
  }
  return true;
}

// An empty head fits any bytes. The size is compared first because std::equal would otherwise read
// past the end of all.
bool StartsWith(const std::vector<uint8_t>& all, const std::vector<uint8_t>& head) {
  return all.size() >= head.size() && std::equal(head.begin(), head.end(), all.begin());
}

}  // namespace

// A send adds messages to the packet and one record to the send list, and after an interruption it
// must show in both or in neither.
void CheckSend(const Scenario& s, const std::string& dir, const SendBefore& before, bool reportedOk,
               std::vector<Broken>& broken) {
  const SendBefore after = ReadSendFiles(dir);
  const tools::Scan scan = tools::ScanPacket(after.packet);
  if (!scan.ok) broken.push_back({"send-cut", "P398.NET at " + std::to_string(scan.errorOffset) + ": " + scan.error});
  if (after.sendList.size() % kSendRecordSize != 0)
    broken.push_back({"send-list-damaged", "MELKATMP.SND holds " + std::to_string(after.sendList.size()) + " bytes"});

  const bool packetBefore = after.packet == before.packet, listBefore = after.sendList == before.sendList;
  // Remains the reason when the former packet is no longer the start of the new one, because
  // WholeSendMessages() is then not called. That order also keeps begin() plus the former size
  // within the packet.
  std::string why = "changed before its former end";
  const bool packetWhole = StartsWith(after.packet, before.packet) &&
                           WholeSendMessages(s, {after.packet.begin() + static_cast<long>(before.packet.size()),
                                                 after.packet.end()}, why);
  bool listWhole = StartsWith(after.sendList, before.sendList) &&
                   after.sendList.size() == before.sendList.size() + kSendRecordSize;
  if (listWhole) {
    // The added record starts where the former list ended; the length test above makes sure that
    // it is there. It must name the sent file and await as many confirmations as there are
    // destinations, 3 for three of them.
    const uint8_t* rec = after.sendList.data() + before.sendList.size();
    listWhole = GetText(rec + FileEntry::kFileName, FileEntry::kFileNameWidth) == s.sendFile.name &&
                GetI16(rec + FileEntry::kConfirmsLeft) == static_cast<int16_t>(s.sendDestinations.size());
  }
  // Mixed states fail: a whole packet beside an unchanged list is a finding, and so is a new
  // record without its messages.
  const bool asBefore = packetBefore && listBefore, whole = packetWhole && listWhole;
  if (!asBefore && !whole) {
    std::string what = packetBefore ? "P398.NET as before" : packetWhole ? "P398.NET whole" : "P398.NET: " + why;
    what += listBefore ? ", MELKATMP.SND as before" : listWhole ? ", MELKATMP.SND whole" : ", MELKATMP.SND in between";
    broken.push_back({"send-half", what});
  }
  // A send left as before is acceptable by itself, but not once the step has reported success. The
  // reverse, a whole send that was not reported, is no finding.
  if (reportedOk && !whole) broken.push_back({"send-reported", "the sending step reported the send as written"});
}

// Acts as the host fetching its files. SentBytes() and CheckTakenSend() later read TAKEN.TXT to
// see what had gone out by then.
void TakePacketAway(const std::string& dir) {
  const std::string packetDir = dir + "/" + kPacketDir + "/";
  // Every waiting file, read in the host's order and removed.
  WriteFile(packetDir + "TAKEN.TXT", WaitingBytes(packetDir));
  // Must come after the copy above, which is made from the very files taken here.
  TakeWaiting(packetDir);
}

// Like CheckSend(), but for a host that took the packet during the send, so the messages may be in
// TAKEN.TXT or in a new packet.
void CheckTakenSend(const Scenario& s, const std::string& dir, const SendBefore& before, bool reportedOk,
                    std::vector<Broken>& broken) {
  const SendBefore after = ReadSendFiles(dir);
  const std::vector<uint8_t> taken = ReadFileBytes(dir + "/" + kPacketDir + "/TAKEN.TXT");
  if (!tools::ScanPacket(after.packet).ok) broken.push_back({"send-cut", "the new P398.NET cannot be walked"});
  if (after.sendList.size() % kSendRecordSize != 0)
    broken.push_back({"send-list-damaged", "MELKATMP.SND holds " + std::to_string(after.sendList.size()) + " bytes"});
  // What the host took: the file as before the send, then some of the send.
  const bool takenAsBefore = taken.empty() || taken == before.packet;
  std::string why, whyNew;
  const bool takenWhole = StartsWith(taken, before.packet) &&
                          WholeSendMessages(s, {taken.begin() + static_cast<long>(before.packet.size()), taken.end()},
                                            why);
  // The new packet began after the taking, so the send must fill it from its first byte, with no
  // former content to skip.
  const bool newWhole = WholeSendMessages(s, after.packet, whyNew);
  const bool listBefore = after.sendList == before.sendList;
  bool listWhole = StartsWith(after.sendList, before.sendList) &&
                   after.sendList.size() == before.sendList.size() + kSendRecordSize;
  if (listWhole) {
    const uint8_t* rec = after.sendList.data() + before.sendList.size();
    listWhole = GetText(rec + FileEntry::kFileName, FileEntry::kFileNameWidth) == s.sendFile.name;
  }
  // Two outcomes are accepted. Either nothing shows in the list, in what was taken or in the new
  // packet, or the record is there and the send is whole in the new packet, or whole in what was
  // taken with the new packet empty. A send split between the two is half-written.
  const bool notBegun = listBefore && takenAsBefore && after.packet.empty();
  const bool finished = listWhole && (newWhole || (takenWhole && after.packet.empty()));
  if (!notBegun && !finished) {
    std::string what = listBefore ? "MELKATMP.SND as before" : listWhole ? "MELKATMP.SND whole" : "MELKATMP.SND in between";
    what += takenAsBefore ? ", nothing of the send taken" : takenWhole ? ", the send whole in what was taken"
                                                                       : ", part of the send taken";
    what += after.packet.empty() ? ", the new P398.NET empty" : newWhole ? ", the send whole in the new P398.NET"
                                                                         : ", the new P398.NET: " + whyNew;
    broken.push_back({"send-half", what});
  }
  if (reportedOk && !finished) broken.push_back({"send-reported", "the sending step reported the send as written"});
}

// An answer may add messages to the packet but must leave the send list as it was, since it
// repeats blocks of a transfer already listed there.
void CheckAnswer(const Scenario& s, const std::string& dir, const SendBefore& before, std::vector<Broken>& broken) {
  const SendBefore after = ReadSendFiles(dir);
  if (after.sendList != before.sendList) broken.push_back({"answer-list", "MELKATMP.SND is not as before"});
  // Ends the check here, because the added messages can only be cut out when the former packet is
  // still the start of the new one.
  if (!StartsWith(after.packet, before.packet)) {
    broken.push_back({"packet", "P398.NET changed before its former end"});
    return;
  }
  const tools::Scan scan =
      tools::ScanPacket({after.packet.begin() + static_cast<long>(before.packet.size()), after.packet.end()});
  if (!scan.ok) broken.push_back({"send-cut", "P398.NET after the answer: " + scan.error});
  // Counts the added messages by block number. With blocks 3 and 5 asked for and 3, 3 and 7 sent,
  // block 3 is reported as sent twice, 5 as missing and 7 as not asked for.
  std::map<int, int> sent;
  for (const tools::Message& m : scan.messages) {
    // A notice is one finding of its own and is passed over here, so that it is not reported again
    // as a message foreign to the answer.
    if (m.complete && m.msgKind() == kMsgKindOneLineNotice && m.toSystem() == 2) {
      broken.push_back({"answer-refused", std::string(m.body.begin(), m.body.end())});
      continue;
    }
    if (!m.complete || !m.HasNetHeader() || m.NetF64(NetFileHeader::kTransferId) != s.answerId || m.toSystem() != 2) {
      broken.push_back({"packet", "P398.NET holds a message that is no block of the answer"});
      continue;
    }
    ++sent[m.NetI16(NetFileHeader::kBlockNumber)];
  }
  // A refusal explains why blocks are absent, so they are not reported as missing on top of it. It
  // is looked up in broken, so an entry the caller left there would count as well.
  const bool refused = std::any_of(broken.begin(), broken.end(), [](const Broken& b) { return b.key == "answer-refused"; });
  for (const int b : s.answerBlocks) {
    if (!sent.count(b) && !refused) broken.push_back({"answer-missing", "block " + std::to_string(b) + " not sent again"});
    if (sent.count(b) && sent[b] > 1)
      broken.push_back({"answer-twice", "block " + std::to_string(b) + " sent " + std::to_string(sent[b]) + " times"});
  }
  // The loop above looks just at blocks that were asked for; this one finds those that were sent
  // without being asked for.
  for (const auto& [b, n] : sent)
    if (std::find(s.answerBlocks.begin(), s.answerBlocks.end(), b) == s.answerBlocks.end())
      broken.push_back({"answer-twice", "block " + std::to_string(b) + " was not asked for"});
  const std::string packetDir = dir + "/" + kPacketDir + "/";
  const size_t answers = ReadFileBytes(packetDir + "MELKAANS.DAT").size();
  if (answers != 32) broken.push_back({"answer-record", "MELKAANS.DAT holds " + std::to_string(answers) + " bytes"});
  if (Exists(packetDir + "MELKATMP.JNL")) broken.push_back({"answer-record", "the send journal is left"});
}

// Builds the packet and the list as a finished drop leaves them and accepts two states: both files
// untouched, or both equal to these.
void CheckDrop(const Scenario& s, const std::string& dir, const SendBefore& before, bool reportedOk,
               std::vector<Broken>& broken) {
  const SendBefore after = ReadSendFiles(dir);
  const tools::Scan scan = tools::ScanPacket(after.packet);
  if (!scan.ok) broken.push_back({"send-cut", "P398.NET at " + std::to_string(scan.errorOffset) + ": " + scan.error});
  // The files as the whole drop leaves them.
  std::vector<uint8_t> packetDone = before.packet;
  // A dropped message keeps its place and length and just has its kind overwritten, so offsets
  // found in the former packet also hold in the copy.
  for (const tools::Message& m : tools::ScanPacket(before.packet).messages)
    if (m.HasNetHeader() && m.NetF64(NetFileHeader::kTransferId) == s.earlierId)
      PutI16(packetDone.data() + m.offset + PacketHeader::kMsgKind, kMsgKindDeleted);
  std::vector<uint8_t> listDone;
  // Records of the dropped transfer are left out and the rest close up: of three records with the
  // middle one dropped, the first and third remain, in that order. The loop condition keeps a
  // partial record at the end from being read.
  for (size_t at = 0; at + kSendRecordSize <= before.sendList.size(); at += kSendRecordSize)
    if (GetF64(before.sendList.data() + at + FileEntry::kTransferId) != s.earlierId)
      listDone.insert(listDone.end(), before.sendList.begin() + static_cast<long>(at),
                      before.sendList.begin() + static_cast<long>(at + kSendRecordSize));
  const bool asBefore = after.packet == before.packet && after.sendList == before.sendList;
  const bool done = after.packet == packetDone && after.sendList == listDone;
  // A journal that is still there is a finding even when both files are in an accepted state.
  const bool journal = Exists(dir + "/" + kPacketDir + "/MELKATMP.DRP");
  if ((!asBefore && !done) || journal) {
    std::string what = after.packet == before.packet ? "P398.NET as before"
                       : after.packet == packetDone  ? "P398.NET dropped"
                                                     : "P398.NET in between";
    what += after.sendList == before.sendList ? ", MELKATMP.SND as before"
            : after.sendList == listDone      ? ", MELKATMP.SND dropped"
                                              : ", MELKATMP.SND in between";
    if (journal) what += ", the drop journal left";
    broken.push_back({"drop-half", what});
  }
  // Untouched files are acceptable after an interrupted drop, but not after one that reported
  // success.
  if (reportedOk && !done) broken.push_back({"drop-reported", "the drop said it was done"});
}

}  // namespace melka::crashtest
