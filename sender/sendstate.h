// The sender's state for one run (SenderSession): the chosen network, the
// destination list, the file being sent and the prompt variables of
// AskField, with the prompt steps that work on them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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

// One run of MELKAM, owned by MelkamMain and handed to every dialogue: the
// chosen network, the destination list, the file being sent and the prompt
// variables of AskField. Values carry from one send to the next within the
// run; a new session is the state of a fresh start.
struct SenderSession {
  Network Chosen;
  int16_t NetworkChoice = -1;  // 0-based record of the chosen network, -1 for none
  DestinationList Destinations;
  bool AddOne = false;         // the next added system leads back to the list prompt

  std::string FileDir;         // directory of the last entry that named one
  std::string FileSpec;

  // AskField's variables.
  int16_t PromptRow = 0;
  std::string PromptText;
  std::string EntryText;       // its length is the field's width; a leading NUL refills it from RetryText
  int16_t EndKey = 0;
  std::string RetryText;

  // What the start's recovery did with sends the host had taken part of,
  // shown once under the menu.
  std::vector<std::string> recovered;

  // Blanks the prompt row, edits EntryText after PromptText on PromptRow and
  // leaves the key that ended the edit (13 or 27; Ctrl-C ends it as 27) in
  // EndKey; EntryText comes back without trailing blanks. For a path field, a
  // character that would push one out of the full field is refused with the
  // bell and kFieldFullText on row 2.
  void AskField(bool pathField = false);

  // Sets the prompt variables to `text` on `row` with an entry of `width`
  // blanks and runs AskField; true unless Esc ended it.
  bool Ask(const std::string& text, int16_t row, int width);

  // "* Send File(s) On " NetName "*" centred on row 1.
  void ShowSendTitle() const;
};

// Said when a character does not fit the file field.
constexpr const char* kFieldFullText = "at most 50 characters: give a shorter path";

// PROMPT with flags 0 as the sender's dialogues use it: Ctrl-C abandons the
// prompt as Esc does (the key returned is then 27).
int16_t DialoguePrompt(const std::string& prompt, int16_t promptAttr, std::string& text, int16_t fieldAttr);

}  // namespace melka
