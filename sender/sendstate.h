// The sender's program-wide state: the chosen network, the destination list,
// the file being sent and the prompt variables of AskField. Everything lives
// for the whole run; ResetSenderState() gives the state of a fresh start.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "send/send.h"

namespace melka {

constexpr int kListSize = 10;

// Up to 10 system numbers in the order they were added; items past count are 0.
struct DestinationList {
  std::array<int16_t, kListSize> items{};
  int16_t count = 0;
  void Clear() {
    items.fill(0);
    count = 0;
  }
};

extern Network Chosen;
extern int16_t NetworkChoice;  // 0-based record of the chosen network, -1 for none
extern DestinationList Destinations;
extern bool AddOne;            // the next added system leads back to the list prompt

extern std::string FileDir;    // directory of the last entry that named one
extern std::string FileSpec;

// AskField's variables.
extern int16_t PromptRow;
extern std::string PromptText;
extern std::string EntryText;  // its length is the field's width; a leading NUL refills it from RetryText
extern int16_t EndKey;
extern std::string RetryText;

void ResetSenderState();

// Blanks the prompt row, edits EntryText after PromptText on PromptRow and
// leaves the key that ended the edit (13 or 27; Ctrl-C ends it as 27) in
// EndKey; EntryText comes back without trailing blanks. For a path field, a
// character that would push one out of the full field is refused with the
// bell and kFieldFullText on row 2.
void AskField(bool pathField = false);

// Said when a character does not fit the file field.
constexpr const char* kFieldFullText = "at most 50 characters: give a shorter path";

// PROMPT with flags 0 as the sender's dialogues use it: Ctrl-C abandons the
// prompt as Esc does (the key returned is then 27).
int16_t DialoguePrompt(const std::string& prompt, int16_t promptAttr, std::string& text, int16_t fieldAttr);

// Sets the prompt variables to `text` on `row` with an entry of `width`
// blanks and runs AskField; true unless Esc ended it.
bool Ask(const std::string& text, int16_t row, int width);

// "* Send File(s) On " NetName "*" centred on row 1.
void ShowSendTitle();

}  // namespace melka
