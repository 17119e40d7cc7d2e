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

void FileEntryAndSend() {
  EntryText = std::string(kEntryWidth, ' ');
  FoundFile found;
  for (;;) {
    KCLS(7);
    ShowSendTitle();
    PromptRow = 3;
    PromptText = "File Path & Name:";
    AskField(/*pathField=*/true);
    if (EndKey == kKeyEsc) return;
    std::string name = EntryText;
    FILEPATH(name, FileDir);
    FileSpec = FileDir + name;
    const SendOutcome looked = LookUpFile(FileSpec, found);
    if (looked == SendOutcome::kOk) break;
    const char* message = SendOutcomeText(looked == SendOutcome::kNameTooLong || looked == SendOutcome::kTooLarge
                                              ? looked
                                              : SendOutcome::kNotFound);
    PRINTEOL(message, 2, 1, ColourTable[14]);
    if (looked == SendOutcome::kNotFound)
      PRINTEOL(FitRow("(" + LookedInText(FileSpec) + ")", 1), kLookDetailRow, 1, ColourTable[14]);
    Bell();
    WAITS(2);
    // Offer the entry again as it was, with the cursor where it was left.
    EDITSTRT(EDITPOS());
    RetryText = FileSpec;
    EntryText = std::string(kEntryWidth, '\0');
  }
  if (!Ask("Encrpyt This File? [N]:", 9, 1)) return;
  std::string answer = EntryText;
  UPCASE(answer);
  const std::vector<int16_t> destinations(Destinations.items.begin(),
                                          Destinations.items.begin() + Destinations.count);
  SendOptions options;
  options.scramble = answer == "Y";
  // The send is logged while a signal that came meanwhile still waits.
  options.committed = [&](double transferId) {
    LogLine(SentLogText(found.name, found.size, Chosen.netName, destinations, transferId, Chosen.ownSystem));
  };
  std::string why;
  options.failure = &why;
  OpenRunLog(Chosen.packetDir, "MELKAM");
  // The blocks to systems whose keys are known go signed.
  ScopedSigner signing;
  std::string keysWhy;
  const bool keysRead = signing.Install(Chosen.netName, keysWhy);
  if (!keysRead) why = keysWhy;
  const SendOutcome sent = !keysRead ? SendOutcome::kWriteFailed
                                     : WriteSend(Chosen, destinations, FileDir, found, options, [](int16_t b) {
                                         PRINTEOL("Sending File Block Packet: " + NumText(b) + "....", 11, 1,
                                                  ColourTable[14]);
                                       });
  const char* failure = SendOutcomeText(sent == SendOutcome::kReadFailed || sent == SendOutcome::kPacketFull ||
                                                sent == SendOutcome::kLeftToFinish
                                            ? sent
                                            : SendOutcome::kWriteFailed);
  const std::string detail =
      sent == SendOutcome::kOk ? "" : "(" + SendFailureWhere(sent, Chosen.packetDir, FileSpec, why) + ")";
  if (sent != SendOutcome::kOk)
    LogLine(std::string(failure) + " (" + FileSpec + " on " + Chosen.netName + ") " + detail);
  CloseRunLog();
  if (sent == SendOutcome::kOk) {
    PRINTEOL("File '" + FileSpec + "' Sent!!!", 11, 1, ColourTable[10]);
    WAITS(1);
    return;
  }
  PRINTEOL(failure, 11, 1, ColourTable[14]);
  PRINTEOL(FitRow(detail, 1), kSendDetailRow, 1, ColourTable[14]);
  Bell();
  WAITS(2);
}

}  // namespace melka
