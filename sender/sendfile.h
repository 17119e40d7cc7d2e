// Sending one file: the file entry and scramble dialogue, and the send
// itself, which records the send in PacketDir's "MELKATMP.SND" and appends
// the file, cut into blocks of at most 32000 bytes, as net-file messages to
// PacketDir's "P398.NET". A send is written whole or not at all: on any
// failure both files are cut back to the lengths they had before it. The
// send holds the locks of both files (toolkit/filelock.h) while it writes
// them, so sends and receiver runs on the same PacketDir never mix.
// The send itself runs without a person (SendFile), e.g. from a benchmark.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/netformat.h"
#include "sender/sendstate.h"

namespace melka {

// The directory entry of the file to send, as the lookup found it.
struct FoundFile {
  std::string name;  // name and extension, no directory
  int16_t attribute = 0;
  int32_t date = 0;  // day number
  float time = 0;    // fraction of a day
  int32_t size = 0;
};

enum class SendOutcome {
  kOk,            // found (LookUpFile) or sent whole (WriteSend, SendFile)
  kNotFound,      // no such file (or a directory, or an empty name)
  kNameTooLong,   // the name does not fit the 12-character fileName field
  kTooLarge,      // more blocks than the 16-bit block count can number
  kReadFailed,    // the file could not be opened or gave fewer bytes than its size
  kWriteFailed,   // "P398.NET" or "MELKATMP.SND" could not be written
  kBadDestinations,  // not 1 to 10 destinations
};

// The message records of a send; cleared at every main menu key and at the
// start of every send.
extern MessageBuffers SendMessages;
void ClearMessageRecords();

// The largest file whose block count (size \ 32000 + 1) fits 16 bits.
constexpr int32_t kMaxSendSize = 32766 * 32000 + 31999;

// Looks fileSpec up (hidden and system files included, directories not).
SendOutcome LookUpFile(const std::string& fileSpec, FoundFile& found);

// Called with each block number before the block is written.
using BlockShown = std::function<void(int16_t block)>;

// Writes one send of the looked-up file: fileDir is the directory part as
// typed (kept in the send list); the file is read as fileDir + found.name.
SendOutcome WriteSend(const Network& network, const std::vector<int16_t>& destinations, const std::string& fileDir,
                      const FoundFile& found, bool scramble, const BlockShown& shown = nullptr);

// Looks fileSpec up and sends it: what the dialogue does after its prompts.
SendOutcome SendFile(const Network& network, const std::vector<int16_t>& destinations, const std::string& fileSpec,
                     bool scramble);

// The dialogue from "File Path & Name:" to the end of the send, for the
// confirmed Destinations on the Chosen network.
void FileEntryAndSend();

}  // namespace melka
