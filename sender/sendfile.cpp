/*
 * Asks for a file until one is found, asks whether to scramble it, then sends it to the confirmed
 * destinations and reports the result on the screen and in the run log. Esc at either prompt
 * returns before anything is sent. The path parts and the retry text are kept in the session, so a
 * failed entry can be offered again.
 */
#include "sender/sendfile.h"

#include "keys/signer.h"

#include "send/outcometext.h"
#include "toolkit/clock.h"
#include "toolkit/dirs.h"
#include "toolkit/keyboard.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"
#include "toolkit/screen.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

constexpr int kEntryWidth = 50;
// Where a failure's detail goes: under the message of the file entry (row
// 2, with the prompt on row 3) and under the block line (row 11).
constexpr int16_t kLookDetailRow = 4, kSendDetailRow = 12;

}  // namespace

void FileEntryAndSend(SenderSession& s) {
  // Blanks give an empty field. A leading NUL would make AskField refill it from RetryText, which
  // is what the retry at the end of the loop relies on.
  s.EntryText = std::string(kEntryWidth, ' ');
  FoundFile found;
  for (;;) {
    KCLS(7);
    s.ShowSendTitle();
    s.PromptRow = 3;
    s.PromptText = "File Path & Name:";
    s.AskField(/*pathField=*/true);
    if (s.EndKey == kKeyEsc) return;
    std::string name = s.EntryText;
    // An entry without a directory leaves FileDir as it was, so a bare name is looked for in the
    // directory named last.
    FILEPATH(name, s.FileDir);
    s.FileSpec = s.FileDir + name;
    const SendOutcome looked = LookUpFile(s.FileSpec, found);
    if (looked == SendOutcome::kOk) break;
    // Two outcomes have their own message; the rest are shown as not found. The line telling where
    // it looked follows for a true kNotFound alone.
    const char* message = SendOutcomeText(looked == SendOutcome::kNameTooLong || looked == SendOutcome::kTooLarge
                                              ? looked
                                              : SendOutcome::kNotFound);
    PRINTEOL(message, 2, 1, ColourTable[14]);
    if (looked == SendOutcome::kNotFound)
      PRINTEOL(FitRow("(" + LookedInText(s.FileSpec) + ")", 1), kLookDetailRow, 1, ColourTable[14]);
    Bell();
    // The pause comes before the next pass clears the screen and the message with it.
    WAITS(2);
    // Offer the entry again as it was, with the cursor where it was left.
    EDITSTRT(EDITPOS());
    // The full path is offered, not just what was typed; AskField copies at most its first 50
    // characters.
    s.RetryText = s.FileSpec;
    s.EntryText = std::string(kEntryWidth, '\0');
  }
  if (!s.Ask("Encrpyt This File? [N]:", 9, 1)) return;
  std::string answer = s.EntryText;
  UPCASE(answer);
  // Takes the first count items, since the slots after them hold 0 and are no systems. The list
  // must outlive WriteSend, because the committed callback refers to it.
  const std::vector<int16_t> destinations(s.Destinations.items.begin(),
                                          s.Destinations.items.begin() + s.Destinations.count);
  SendOptions options;
  options.scramble = answer == "Y";
  // The send is logged while a signal that came meanwhile still waits.
  options.committed = [&](double transferId) {
    LogLine(SentLogText(found.name, found.size, s.Chosen.netName, destinations, transferId, s.Chosen.ownSystem));
  };
  // Receives the reason from the send through options.failure, or from the key step below, so one
  // detail text serves both.
  std::string why;
  options.failure = &why;
  // Opened before the send because the committed callback writes to the log during it.
  OpenRunLog(s.Chosen.packetDir, "MELKAM");
  // The blocks to systems whose keys are known go signed.
  ScopedSigner signing;
  std::string keysWhy;
  const bool keysRead = signing.Install(s.Chosen.netName, keysWhy);
  if (!keysRead) why = keysWhy;
  // With unreadable keys WriteSend is not called at all, and the outcome is set to a failed write.
  const SendOutcome sent = !keysRead ? SendOutcome::kWriteFailed
                                     : WriteSend(s.Chosen, destinations, s.FileDir, found, options, [](int16_t b) {
                                         PRINTEOL("Sending File Block Packet: " + NumText(b) + "....", 11, 1,
                                                  ColourTable[14]);
                                       });
  // Three failures keep their own text and the others share that of kWriteFailed. On success the
  // value is not used.
  const char* failure = SendOutcomeText(sent == SendOutcome::kReadFailed || sent == SendOutcome::kPacketFull ||
                                                sent == SendOutcome::kLeftToFinish
                                            ? sent
                                            : SendOutcome::kWriteFailed);
  const std::string detail =
      sent == SendOutcome::kOk ? "" : "(" + SendFailureWhere(sent, s.Chosen.packetDir, s.FileSpec, why) + ")";
  if (sent != SendOutcome::kOk)
    LogLine(std::string(failure) + " (" + s.FileSpec + " on " + s.Chosen.netName + ") " + detail);
  CloseRunLog();
  if (sent == SendOutcome::kOk) {
    PRINTEOL("File '" + s.FileSpec + "' Sent!!!", 11, 1, ColourTable[10]);
    WAITS(1);
    return;
  }
  PRINTEOL(failure, 11, 1, ColourTable[14]);
  PRINTEOL(FitRow(detail, 1), kSendDetailRow, 1, ColourTable[14]);
  Bell();
  WAITS(2);
}

}  // namespace melka
