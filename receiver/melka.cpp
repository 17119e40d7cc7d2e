#include "receiver/melka.h"

#include "formats/configrecord.h"
#include "receiver/filenames.h"
#include "receiver/receipts.h"
#include "receiver/receiverstate.h"
#include "formats/outbox.h"
#include "toolkit/checkedio.h"
#include "toolkit/dospath.h"
#include "toolkit/filelock.h"
#include "toolkit/fileio.h"
#include "toolkit/numtext.h"
#include "toolkit/product.h"
#include "toolkit/screen.h"
#include "toolkit/strings.h"

namespace melka {

std::string PacketPathOf(const std::string& commandLine) {
  std::string line = commandLine;
  line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
  UPCASE(line);
  const int16_t trimmed = TRIMLEN(line);
  if (trimmed == 0) return "";
  const int16_t blank = FINDSTR(line, " ", 1);
  const int16_t wordLength = blank > 0 ? static_cast<int16_t>(blank - 1) : trimmed;
  return line.substr(0, static_cast<size_t>(wordLength));
}

std::string PacketDirOf(const std::string& packetPath) {
  return packetPath.substr(0, LastSeparator(packetPath, packetPath.size()));
}

namespace {

void ShowMessageLine(const ReceiverState& s) {
  PRINTEOL("Handling TRAVO Type:" + NumText(s.buf.net.I16(NetFileHeader::kNetType)) + "  Case:" +
               NumText(s.buf.net.I16(NetFileHeader::kNetCase)),
           5, 1, ColourTable[10]);
}

// One pass per message; every pass takes at least the 88 header bytes, so
// the walk ends.
void Walk(ReceiverState& s) {
  do {
    s.buf.Clear();
    const int32_t before = s.walkPos;
    const int32_t left = s.PacketLeft();
    FREAD(s.packet, s.buf.header.data(), PacketHeader::kSize);
    FREAD(s.packet, s.buf.net.data(), NetFileHeader::kSize);
    s.walkPos = before + static_cast<int32_t>(PacketHeader::kSize + NetFileHeader::kSize);
    ShowMessageLine(s);
    s.localSystem = s.buf.header.I16(PacketHeader::kToSystem);
    s.remoteSystem = s.buf.header.I16(PacketHeader::kFromSystem);
    if (left < static_cast<int32_t>(PacketHeader::kSize + NetFileHeader::kSize)) {
      // The end of the packet cut the headers short: nothing of it is used.
      if (left > 0) ReportDamage(s, "Refused Message", "cut short by the end of the packet");
      break;
    }
    if (s.buf.net.I16(NetFileHeader::kNetType) != kNetType) continue;
    s.holdDir = Trimmed(Config.HoldDir());
    switch (s.buf.net.I16(NetFileHeader::kNetCase)) {
      case kCaseFirstBlock:
      case kCaseFurtherBlock:
        HandleBlock(s);
        break;
      case kCaseReceipt:
        HandleReceipt(s);
        break;
      case kCasePollRequest:
        HandlePollRequest(s);
        break;
      case kCasePollReturn:
        HandlePollReturn(s);
        break;
      default:
        break;
    }
  } while (!s.stopWalk && s.walkPos < s.packetLength);
}

int EndRun() {
  CLOSEFIL(-1);
  ShowCursor(true);
  CursorShape(6, 7);
  return 0;
}

}  // namespace

int MelkaMain(const std::string& commandLine) {
  CLRINIT();
  if (!LoadConfig(0)) return EndRun();
  ReceiverState s;
  s.packetPath = PacketPathOf(commandLine);
  if (s.packetPath.empty()) return EndRun();
  s.packetDir = PacketDirOf(s.packetPath);
  int16_t mode = 0;
  s.packet = OPENFILE(s.packetPath, mode, s.packetLength);
  KCLS(7);
  PRINTCTR(TitleLine(), 1, ColourTable[31]);
  PRINTEOL("Receiving TRAVO Packet File And Disassembling....", 3, 1, ColourTable[15]);
  s.walkPos = 0;
  // One run at a time works on the hold list of a packet directory.
  FileLock holdListLock(s.packetDir + kHoldListName);
  int32_t holdListLength = 0;
  s.holdList = OpenReadWrite(s.packetDir + kHoldListName, holdListLength);
  s.data.assign(static_cast<size_t>(kMaxBlockLength), ' ');
  Walk(s);
  // The packet's receipts go into the send list together (receiver/receipts.h).
  FinishReceipts(s);
  return EndRun();
}

}  // namespace melka
