#include "sender/melkam.h"

#include <algorithm>

#include "formats/configrecord.h"
#include "send/send.h"
#include "store/journalfile.h"
#include "store/sendjournal.h"
#include "sender/destinations.h"
#include "sender/pendingscreen.h"
#include "sender/request.h"
#include "sender/sendfile.h"
#include "sender/sendstate.h"
#include "toolkit/fileio.h"
#include "toolkit/keyboard.h"
#include "toolkit/product.h"
#include "toolkit/runlog.h"
#include "toolkit/screen.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

constexpr int16_t kFieldFullRow = 2;

// Ctrl-C abandons a prompt as Esc does.
int16_t CtrlCAsEsc(const std::string&, int, bool, int16_t key) { return key == kKeyCtrlC ? int16_t{kKeyEsc} : key; }

// The keys of a path field: a character that would push one out of the
// full field is dropped, with the bell and the line on row 2; a run of such
// keys (a long path pasted) rings once, and the next key taken clears the line.
class PathFieldKeys {
 public:
  int16_t operator()(const std::string& text, int cursor, bool insert, int16_t key) {
    key = CtrlCAsEsc(text, cursor, insert, key);
    const bool character = key > 0 && key < 256 && key != kKeyBackspace && key != kKeyEnter && key != kKeyEsc;
    if (character && FieldFull(text, cursor, insert)) {
      if (!said_) {
        PRINTEOL(kFieldFullText, kFieldFullRow, 1, ColourTable[14]);
        Bell();
        said_ = true;
      }
      return 0;
    }
    if (said_) {
      PRINTEOL(" ", kFieldFullRow, 1, 7);
      said_ = false;
    }
    return key;
  }

 private:
  bool said_ = false;
};

}  // namespace

int16_t DialoguePrompt(const std::string& prompt, int16_t promptAttr, std::string& text, int16_t fieldAttr) {
  return PROMPT(prompt, promptAttr, text, fieldAttr, 0, CtrlCAsEsc);
}

void SenderSession::AskField(bool pathField) {
  SETCURS(PromptRow, 1);
  PRINTEOL(" ", PromptRow, 1, 0);
  if (FIRSTASC(EntryText) == 0) {
    EntryText = std::string(50, ' ');
    EntryText.replace(0, std::min<size_t>(50, RetryText.size()), RetryText, 0, 50);
  }
  if (pathField) {
    EndKey = PROMPT(PromptText, ColourTable[15], EntryText, ColourTable[112], 0, PathFieldKeys());
  } else {
    EndKey = DialoguePrompt(PromptText, ColourTable[15], EntryText, ColourTable[112]);
  }
}

bool SenderSession::Ask(const std::string& text, int16_t row, int width) {
  PromptRow = row;
  PromptText = text;
  EntryText = std::string(width, ' ');
  AskField();
  return EndKey != kKeyEsc;
}

void SenderSession::ShowSendTitle() const { PRINTCTR("* Send File(s) On " + Chosen.netName + "*", 1, ColourTable[31]); }

namespace {

void ExitSteps() {
  KCLS(7);
  SETCURS(1, 1);
  ShowCursor(true);
  CursorShape(6, 7);
}

void ShowMenu(SenderSession& s) {
  KCLS(7);
  PRINTCTR(TitleLine(), 1, ColourTable[31]);
  PRINTCTR("[L]  List Files Still Incomplete", 6, ColourTable[11]);
  PRINTCTR("[R]  Request A File From System ", 7, ColourTable[13]);
  PRINTCTR("[S]  Send File(s) On Network    ", 8, ColourTable[15]);
  PRINTCTR("[Q or ESC] Quit To DOS", 12, ColourTable[10]);
  for (size_t i = 0; i < s.recovered.size() && i < 4; ++i)
    PRINTEOL(FitRow(s.recovered[i], 1), static_cast<int16_t>(17 + i), 1, ColourTable[14]);
  s.recovered.clear();
}

}  // namespace

void SendDialogue(SenderSession& s) {
  ChooseNetwork(s);
  if (s.NetworkChoice == -1) return;
  if (SelectDestinations(s)) FileEntryAndSend(s);
  // The send end step: whatever the dialogue opened is closed here.
  CLOSEFIL(-1);
}

int MelkamMain(const std::string& commandLine) {
  SenderSession session;
  CLRINIT();
  KCLS(7);
  if (!LoadConfig(2)) {
    int16_t key = 0;
    ANYKEY(key);
    ExitSteps();
    return kExitConfig;
  }
  if (TRIMLEN(commandLine) != 0) {
    ExitSteps();
    return 0;
  }
  // Sends stopped half-way (a kill, a crash) on any network are undone first.
  RecoverNetworkSends(Config.NetDataDir());
  ReportStoppedSends("MELKAM", [&session](const std::string& text) { session.recovered.push_back(text); });
  // A journal a dialogue finds damaged is logged as it is found (in the log
  // the dialogue has open, else its directory's) and shown on the menu the
  // dialogue comes back to.
  const DamagedJournalReport report([&session](const DamagedJournalNote& note) {
    const bool open = RunLogOpen();
    if (!open) OpenRunLog(note.directory, "MELKAM");
    LogLine(note.text);
    if (!open) CloseRunLog();
    session.recovered.push_back(note.text);
  });
  for (;;) {
    ShowMenu(session);
    SETCURS(15, 1);
    // Ctrl-C ends the program as Esc and Q do.
    int16_t key = KEY1PRPT("Enter Choice: ", 7, "LlRrSsQq\x1b\x03", "");
    if (key >= 'a' && key <= 'z') key -= 32;
    if (key == kKeyEsc || key == 'Q' || key == kKeyCtrlC) break;
    if (key == 'S') SendDialogue(session);
    if (key == 'L') PendingDialogue(session);
    if (key == 'R') RequestDialogue(session);
  }
  ExitSteps();
  return 0;
}

}  // namespace melka
