/*
 * Shows a network's unfinished transfers as a paged list in which the sysop can pick an entry to
 * drop or to ask about. Load reads the stores and flattens them into lines_, where an entry row
 * carries its kind and an index back into sends_ or incoming_. Draw paints the page that starts at
 * top_, and Run passes keys to the methods that move selected_ and top_. Drop and AskNow act on
 * the selected row and then call Load again, because their change makes rows and indexes stale.
 * Load clears message_, so both set their result after it.
 */
#include "sender/pendingscreen.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "formats/configrecord.h"
#include "keys/keystore.h"
#include "store/failedruns.h"
#include "store/nextask.h"
#include "store/pending.h"
#include "store/repairlists.h"
#include "send/outcometext.h"
#include "sender/destinations.h"
#include "sender/sendstate.h"
#include "toolkit/clock.h"
#include "toolkit/fileio.h"
#include "toolkit/keyboard.h"
#include "toolkit/runlog.h"
#include "toolkit/screen.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

constexpr int16_t kFirstListRow = 3;
constexpr int kPageRows = 20;  // rows 3 to 22
constexpr int16_t kPageRow = 23, kHelpRow = 24, kMessageRow = 2;

// kText covers headings, notes and blank rows, which the selection steps over; the other two tell
// which vector Line::index points into.
enum class LineKind { kText, kSend, kIncoming };

struct Line {
  std::string text;
  int16_t attr = 0;
  LineKind kind = LineKind::kText;
  size_t index = 0;  // into the sends or the incoming transfers
};

// A line as the screen shows it: names that came from another system (or a
// local one that is not ASCII) with "?" for what is not printable ASCII,
// cut to the row.
std::string Fit(std::string text) {
  // Unprintable characters are replaced before the cut, so the length tested is the length shown.
  // A text of 80 stays whole; one of 81 becomes its first 79 characters and ">".
  text = PrintableText(std::move(text));
  if (text.size() > 80) text = text.substr(0, 79) + ">";
  return text;
}

// The columns before the destinations take 62 characters when each value fits its width, matching
// the heading in Load. That leaves 18 for the destinations before Fit cuts the row.
std::string SendLine(const PendingSend& p, double now) {
  std::string dests;
  // Without a target list there is no telling which systems confirmed, so just the number of
  // confirmations still due is shown.
  if (p.hasTargets) {
    // For systems 5 (confirmed and proved) and 7 (damaged, then 3 blocks asked for) this builds
    // "5*P 7!?3". The damage and ask marks disappear once a system has confirmed.
    for (size_t i = 0; i < p.systems.size(); ++i) {
      // * confirmed (*P and proved by its hash), ! delivered damaged, ?N
      // N blocks sent again at its ask.
      dests += (i ? " " : "") + std::to_string(p.systems[i]) + (p.confirmed[i] ? "*" : "");
      if (p.confirmed[i] && p.proved[i]) dests += "P";
      if (!p.confirmed[i] && p.damaged[i]) dests += "!";
      if (!p.confirmed[i] && p.askedAt[i] != 0) dests += "?" + std::to_string(p.askedBlocks[i]);
    }
  } else {
    dests = std::to_string(p.confirmsLeft) + " Left";
  }
  char line[128];
  std::snprintf(line, sizeof line, "%-12.12s %10d %-15.15s %-16s %4d ", p.fileName.c_str(), p.size,
                p.networkName.c_str(), ShortDateTime(p.transferId).c_str(), AgeInDays(p.transferId, now));
  return Fit(line + dests);
}

// The fixed columns take 76 characters when each value fits, so a mark such as " ?12" still ends
// at column 80, while " ?123" makes 81 and is cut by Fit. A sender number of 0 means the sender is
// not known and shows as "-".
std::string IncomingLine(const std::string& packetDir, const IncomingTransfer& t) {
  char line[160];
  const std::string from = t.fromSystem != 0 ? "@" + std::to_string(t.fromSystem) : "-";
  const std::string blocks = std::to_string(t.blocksArrived) + " Of " + std::to_string(t.blocksInAll);
  // A transfer whose block 1 has not come has no name or size yet.
  const std::string name = t.waitingForFirst ? "(No Block 1)" : t.fileName;
  const std::string size = t.waitingForFirst ? "-" : std::to_string(t.size);
  std::snprintf(line, sizeof line, "%-12.12s %-6s %-11s %10s %-16s %-16s", name.c_str(), from.c_str(), blocks.c_str(),
                size.c_str(), ShortDateTime(t.firstBlockAt).c_str(), ShortDateTime(t.lastBlockAt).c_str());
  std::string text = line;
  double askedAt = 0;
  int16_t asked = 0;
  // The earlier ask is looked up by sender and transfer together, so an unknown sender is skipped.
  // The time LastAsk gives is not shown.
  if (t.fromSystem != 0 && LastAsk(packetDir, t.fromSystem, t.transferId, askedAt, asked))
    text += " ?" + std::to_string(asked);
  return Fit(text);
}

// "3 Of 5 Blocks Taken Back; At Most 2 Had Already Gone."
std::string TakenBackLine(const SendDropped& d) {
  // With 5 blocks and 3 taken back, gone is 2. The comparison keeps it at 0 rather than negative,
  // and then the sentence ends after "Taken Back".
  const int32_t gone = d.blockCount > d.takenBack ? d.blockCount - d.takenBack : 0;
  return std::to_string(d.takenBack) + " Of " + std::to_string(d.blockCount) +
         (d.blockCount == 1 ? " Block" : " Blocks") + " Taken Back" +
         (gone == 0 ? "." : "; At Most " + std::to_string(gone) + " Had Already Gone.");
}

class PendingScreen {
 public:
  explicit PendingScreen(SenderSession& s) : s_(s) {}

  void Run() {
    // The receiver runs that failed since the sysop last looked: shown for
    // as long as the screen is, and seen from now on.
    LogMark logEnd;
    // Failed runs are read here once and not in Load, so their rows survive the reloads after a
    // drop or an ask even though they are already marked as seen. The mark passed on is the one
    // this same read produced.
    std::string error;
    if (ReadFailedRuns(s_.Chosen.packetDir, failed_, logEnd, error) && !failed_.empty())
      MarkFailedRunsSeen(s_.Chosen.packetDir, logEnd);
    Load();
    for (;;) {
      Draw();
      const int16_t key = WAITKEY();
      if (key == kKeyEsc || key == kKeyEnter || key == kKeyCtrlC) return;
      // For D and A the test of selected_ must stay in front: it is -1 when the list has no entry,
      // and lines_ must not be indexed with that. A is taken on an incoming row alone, since
      // AskNow uses the row's index on incoming_.
      if (key == kKeyDown) Move(+1);
      else if (key == kKeyUp) Move(-1);
      else if (key == kKeyPgDn) Page(+1);
      else if (key == kKeyPgUp) Page(-1);
      else if ((key == 'D' || key == 'd') && selected_ >= 0) Drop();
      else if ((key == 'A' || key == 'a') && selected_ >= 0 && lines_[selected_].kind == LineKind::kIncoming) AskNow();
    }
  }

 private:
  // Rebuilds the whole list, then repairs the selection and the page for it. It runs at the start
  // and after each drop or ask. References into lines_, sends_ or incoming_ taken before the call
  // must not be used after it.
  void Load() {
    std::string error;
    message_.clear();
    // The second read is not tried when the first fails, so the message carries the error of the
    // read that failed.
    if (!ReadPendingSends(s_.Chosen.packetDir, sends_, error) ||
        !ReadIncoming(s_.Chosen.packetDir, Trimmed(Config.HoldDir()), incoming_, error)) {
      message_ = "Could Not Read The Lists: " + error;
      messageAttr_ = ColourTable[14];
      Bell();
    }
    // One moment serves the ages and the next-ask texts, so the rows agree with each other.
    const double now = NowDateTime();
    lines_.clear();
    // Headings are rows of lines_ like the entries: they scroll with the list and count towards
    // its pages.
    lines_.push_back({"Files Sent, Waiting For Receipts:", ColourTable[11], LineKind::kText, 0});
    lines_.push_back({"File Name          Size Network         Sent             Days To (*=Confirmed)",
                      ColourTable[3], LineKind::kText, 0});
    for (size_t i = 0; i < sends_.size(); ++i)
      lines_.push_back({SendLine(sends_[i], now), ColourTable[15], LineKind::kSend, i});
    if (sends_.empty()) lines_.push_back({"  None: every file sent has been confirmed.", ColourTable[7], LineKind::kText, 0});
    lines_.push_back({"", 7, LineKind::kText, 0});
    lines_.push_back({"Files Arriving, Still Incomplete:", ColourTable[11], LineKind::kText, 0});
    lines_.push_back({"File Name    From   Blocks            Size First Block      Last Block",
                      ColourTable[3], LineKind::kText, 0});
    const int askAfterDays = ConfiguredAskAfterDays();
    // Keys that cannot be read show nothing as signed.
    PeerKeys peers;
    std::string keysWhy;
    peers.Load(s_.Chosen.netName, keysWhy);
    for (size_t i = 0; i < incoming_.size(); ++i) {
      lines_.push_back({IncomingLine(s_.Chosen.packetDir, incoming_[i]), ColourTable[15], LineKind::kIncoming, i});
      // Under it, the known key its blocks are signed by (every block of a
      // transfer begun since the key was recorded was checked against it).
      const IncomingTransfer& t = incoming_[i];
      // Transfer ids are compared as moments. A transfer older than the key may hold blocks that
      // were not checked against it, so it gets no such row.
      if (const PublicKey* key = peers.Known(t.fromSystem);
          key != nullptr && t.transferId >= peers.KnownSince(t.fromSystem))
        lines_.push_back({"  Signed By Known Key " + Fingerprint(*key), ColourTable[7], LineKind::kText, 0});
      // When the receiver asks on its own, under the transfer's line.
      const std::string next = NextAskText(NextAutomaticAsk(s_.Chosen.packetDir, incoming_[i], askAfterDays), now);
      if (!next.empty()) lines_.push_back({Fit("  " + next), ColourTable[7], LineKind::kText, 0});
    }
    if (incoming_.empty()) lines_.push_back({"  None: no file is arriving.", ColourTable[7], LineKind::kText, 0});
    if (!failed_.empty()) {
      lines_.push_back({"", 7, LineKind::kText, 0});
      lines_.push_back({"Receiver Runs That Failed Since You Last Looked (MELKA.LOG):", ColourTable[11], LineKind::kText, 0});
      for (const FailedRun& r : failed_) lines_.push_back({Fit("  " + FailedRunText(r)), ColourTable[14], LineKind::kText, 0});
    }
    // What still waits for the host to take it, file by file.
    std::vector<WaitingFile> waiting;
    if (ReadWaitingFiles(s_.Chosen.packetDir, waiting, error)) {
      // A file with 5 messages of which 5 are deleted is left out; with 3 deleted it stays. The
      // section's heading appears when at least one file remains.
      std::erase_if(waiting, [](const WaitingFile& f) { return f.messages <= f.deleted; });  // nothing left to carry
      if (!waiting.empty()) {
        lines_.push_back({"", 7, LineKind::kText, 0});
        lines_.push_back({"Waiting For The Host To Take It:", ColourTable[11], LineKind::kText, 0});
        for (const WaitingFile& f : waiting) lines_.push_back({Fit("  " + WaitingFileText(f)), ColourTable[7], LineKind::kText, 0});
      }
    }
    // The old index is kept while it still falls on an entry. If two sends stand at rows 2 and 3
    // and the first is dropped, the second moves up to row 2 and is chosen. If row 2 now holds the
    // "None" text, the choice goes to the first entry of the list, or stays -1 when there is none.
    if (selected_ >= static_cast<int>(lines_.size()) || (selected_ >= 0 && lines_[selected_].kind == LineKind::kText))
      selected_ = -1;
    if (selected_ < 0) selected_ = NextEntry(-1, +1);
    if (top_ >= static_cast<int>(lines_.size())) top_ = 0;
    // Rounds down to the start of the page: entry 25 gives 25 / 20 * 20 = 20.
    if (selected_ >= 0) top_ = selected_ / kPageRows * kPageRows;
  }

  // The search begins one step beyond from, so -1 with step +1 covers the list from its first row.
  // It returns -1 when no entry lies that way, which lets Move leave the selection alone at either
  // end.
  int NextEntry(int from, int step) const {
    for (int i = from + step; i >= 0 && i < static_cast<int>(lines_.size()); i += step)
      if (lines_[i].kind != LineKind::kText) return i;
    return -1;
  }

  // The page follows the selection, also back from a page that Page turned to without finding an
  // entry there.
  void Move(int step) {
    const int next = NextEntry(selected_, step);
    if (next < 0) return;
    selected_ = next;
    top_ = selected_ / kPageRows * kPageRows;
  }

  // Turns whole pages and ignores a step beyond either end. On a page of text rows alone,
  // selected_ keeps its earlier place, and the next Move counts from there.
  void Page(int step) {
    const int pages = Pages();
    const int page = top_ / kPageRows + step;
    if (page < 0 || page >= pages) return;
    top_ = page * kPageRows;
    // The first entry of the new page is chosen, when it has one.
    const int first = NextEntry(top_ - 1, +1);
    if (first >= 0 && first < top_ + kPageRows) selected_ = first;
  }

  // Rounds up: 40 rows make 2 pages, 41 make 3. After Load the result is at least 1, because the
  // section headings are present even when both lists are empty.
  int Pages() const { return (static_cast<int>(lines_.size()) + kPageRows - 1) / kPageRows; }

  void Draw() {
    KCLS(7);
    PRINTCTR("* Files Still Incomplete On " + s_.Chosen.netName + "*", 1, ColourTable[31]);
    if (!message_.empty()) PRINTEOL(Fit(message_), kMessageRow, 1, messageAttr_);
    for (int r = 0; r < kPageRows; ++r) {
      const int i = top_ + r;
      if (i >= static_cast<int>(lines_.size())) break;
      const Line& l = lines_[i];
      if (i == selected_) {
        // Padding to 80 carries the highlight across the whole row. Entry rows have been through
        // Fit, so nothing is cut here.
        std::string text = l.text;
        text.resize(80, ' ');
        PRINTAT(text, static_cast<int16_t>(kFirstListRow + r), 1, ColourTable[112]);
      } else if (!l.text.empty()) {
        PRINTEOL(l.text, static_cast<int16_t>(kFirstListRow + r), 1, l.attr);
      }
    }
    PRINTEOL("Page " + std::to_string(top_ / kPageRows + 1) + " Of " + std::to_string(Pages()), kPageRow, 1,
             ColourTable[11]);
    PRINTEOL(sends_.empty() && incoming_.empty()
                 ? "No Files Still Incomplete.  Enter Or ESC Returns To The Menu"
                 : "Up/Down/PgUp/PgDn Choose  [D] Drop  [A] Ask For Missing Blocks  Enter/ESC: Back",
             kHelpRow, 1, ColourTable[10]);
    SETCURS(kHelpRow, 80);
  }

  // The name and the id are copied out first, because l and the entries behind it are gone once
  // Load has run. After that call just the copies are used.
  void Drop() {
    const Line& l = lines_[selected_];
    const bool send = l.kind == LineKind::kSend;
    const std::string name = PrintableText(send ? sends_[l.index].fileName : incoming_[l.index].fileName);
    const double id = send ? sends_[l.index].transferId : incoming_[l.index].transferId;
    const std::string question = send ? "Drop The Send Of '" + name + "' And Its Waiting Blocks? [N]:"
                                      : "Drop The Incoming '" + name + "' And Its Hold File? [N]:";
    // Esc leaves here. Enter on the blank field gives an empty answer, which fails the test for
    // "Y" below, so No is the default the question shows.
    if (!s_.Ask(question, kHelpRow, 1)) return;
    std::string answer = s_.EntryText;
    UPCASE(answer);
    if (answer != "Y") return;
    std::string error;
    // Filled for a send alone; the message below reads it in that case and no other.
    SendDropped dropped;
    OpenRunLog(s_.Chosen.packetDir, "MELKAM");
    const DropOutcome d = send ? DropSend(s_.Chosen.packetDir, id, error, &dropped)
                               : DropIncoming(s_.Chosen.packetDir, Trimmed(Config.HoldDir()), id,
                                              incoming_[l.index].fromSystem, error);
    CloseRunLog();
    Load();
    if (d == DropOutcome::kDropped) {
      message_ = "'" + name + "' Dropped" + (send ? ": " + TakenBackLine(dropped) : std::string(".")) ;
      messageAttr_ = ColourTable[10];
    } else {
      message_ = d == DropOutcome::kNotFound ? "'" + name + "' Is No Longer In The List." : "Could Not Drop: " + error;
      messageAttr_ = ColourTable[14];
      Bell();
    }
  }

  // Asks the sending system of the chosen incoming transfer for the blocks
  // it lacks, at once (logged).
  void AskNow() {
    const IncomingTransfer& t = incoming_[lines_[selected_].index];
    // Before block 1 has come there is no file name, so the transfer's key names it instead.
    const std::string what = t.waitingForFirst ? "Transfer " + TransferKey(t.transferId, t.keySystem)
                                               : "File '" + PrintableText(t.fileName) + "'";
    int16_t to = 0;
    int32_t blocks = 0;
    OpenRunLog(s_.Chosen.packetDir, "MELKAM");
    const AskOutcome asked = AskForBlocks(s_.Chosen.packetDir, Trimmed(Config.HoldDir()), s_.Chosen.ownSystem, t.transferId,
                                          t.keySystem, NowDateTime(), to, blocks);
    // The outcome is turned into text while the run log is still open, since two of the cases also
    // log it.
    switch (asked) {
      case AskOutcome::kAsked:
        message_ = "Asked System @" + std::to_string(to) + " For " + std::to_string(blocks) + " Missing Block(s) Of " +
                   what;
        LogLine(message_);
        messageAttr_ = ColourTable[10];
        break;
      case AskOutcome::kUnknown:
        message_ = "The Sending System Of " + what + " Is Not Known: Nothing Asked.";
        break;
      case AskOutcome::kNothingMissing:
        message_ = "Every Block Of " + what + " Has Arrived: Nothing Asked.";
        break;
      case AskOutcome::kFailed:
        message_ = NothingWrittenText(s_.Chosen.packetDir, "Asked");
        LogLine(message_);
        break;
    }
    CloseRunLog();
    // Load clears message_, so the text is saved across the reload and put back with its colour.
    const std::string shown = message_;
    const int16_t attr = asked == AskOutcome::kAsked ? ColourTable[10] : ColourTable[14];
    Load();
    message_ = shown;
    messageAttr_ = attr;
    if (asked != AskOutcome::kAsked) Bell();
  }

  SenderSession& s_;
  std::vector<PendingSend> sends_;
  std::vector<IncomingTransfer> incoming_;
  std::vector<FailedRun> failed_;
  std::vector<Line> lines_;
  // A multiple of kPageRows: the index in lines_ of the page's first row.
  int top_ = 0;
  // Index in lines_ of an entry row, never of a text row once Load has run; -1 when there is no
  // entry.
  int selected_ = -1;
  std::string message_;
  int16_t messageAttr_ = 7;
};

}  // namespace

void PendingDialogue(SenderSession& s) {
  ChooseNetwork(s);
  if (s.NetworkChoice == -1) return;
  // The screen object lasts for this one call, so each visit reads the lists afresh and starts on
  // the first entry.
  PendingScreen(s).Run();
  CLOSEFIL(-1);
}

}  // namespace melka
