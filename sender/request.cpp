/*
 * Asks one system for a file by posting a single request message. Dialogue takes the network, the
 * system and the file name in turn and returns at the first step that is abandoned, before
 * anything is posted. RequestDialogue wraps it so that the closing step runs whichever way
 * Dialogue returns.
 */
#include "sender/request.h"

#include "keys/signer.h"

#include "store/outbox.h"
#include "formats/requests.h"
#include "store/answeredrequests.h"
#include "send/outcometext.h"
#include "sender/destinations.h"
#include "sender/sendstate.h"
#include "toolkit/clock.h"
#include "toolkit/fileio.h"
#include "toolkit/keyboard.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"
#include "toolkit/screen.h"

namespace melka {

namespace {

void ShowRequestTitle(const SenderSession& s) { PRINTCTR("* Request A File From System On " + s.Chosen.netName + "*", 1, ColourTable[31]); }

// The system to ask: false for Esc or an empty entry.
bool AskSystem(SenderSession& s, int16_t& system) {
  // Both variables live outside the loop because EnterSystem carries them from one entry to the
  // next. A refused entry is asked again; Esc and an empty entry end the dialogue.
  int16_t namesHandle = 0;
  bool refusalShown = false;
  for (;;) {
    std::string name;
    const SystemEntry entry = EnterSystem(s, namesHandle, refusalShown, system, name);
    if (entry == SystemEntry::kOk) return true;
    if (entry != SystemEntry::kRefused) return false;
  }
}

void Dialogue(SenderSession& s) {
  ChooseNetwork(s);
  if (s.NetworkChoice == -1) return;
  KCLS(7);
  ShowRequestTitle(s);
  int16_t system = 0;
  if (!AskSystem(s, system)) return;
  PRINTEOL("Requesting From System" + NumText(system), 5, 1, ColourTable[11]);
  std::string name;
  for (;;) {
    if (!s.Ask("File Name To Request:", 7, static_cast<int>(NetFileHeader::kRequestNameWidth))) return;
    name = s.EntryText;
    if (!RequestNameProblem(name).empty()) return;  // an empty entry asks for nothing
    break;
  }
  PacketHeader h;
  NetFileHeader n;
  MakeFileRequest(h, n, s.Chosen.ownSystem, system, name, NewRequestMoment(s.Chosen.packetDir, NowDateTime()));
  OpenRunLog(s.Chosen.packetDir, "MELKAM");
  // The signer must stay in scope until PostNetMessage has returned.
  ScopedSigner signing;
  std::string keysWhy;
  // The order matters: when the keys cannot be installed, the message is not posted, and the
  // result is reported like a failed write.
  const bool posted = signing.Install(s.Chosen.netName, keysWhy) && PostNetMessage(h, n, s.Chosen.packetDir).ok();
  LogLine(posted ? RequestSentText(name, system, s.Chosen.netName)
                 : NothingWrittenText(s.Chosen.packetDir, "Requested") + " ('" + name + "' from System @" +
                       NumText(system) + ")");
  CloseRunLog();
  if (posted) {
    PRINTEOL(RequestSentText(name, system, s.Chosen.netName), 11, 1, ColourTable[10]);
  } else {
    PRINTEOL("Could Not Write P398.NET - Nothing Requested!!!", 11, 1, ColourTable[14]);
    Bell();
  }
  // Waiting for a key keeps the result on the screen, as the menu clears it.
  SETCURS(24, 1);
  int16_t key = 0;
  PRINTEOL("Press Any Key To Return To The Menu", 24, 1, ColourTable[15]);
  ANYKEY(key);
}

}  // namespace

void RequestDialogue(SenderSession& s) {
  Dialogue(s);
  // The end step of every dialogue: whatever it opened is closed.
  CLOSEFIL(-1);
}

}  // namespace melka
