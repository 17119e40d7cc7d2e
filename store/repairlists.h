// The repair lists of a packet directory (their layouts: formats/repair.h):
// the asks made ("MELKAASK.DAT"), where each send read its file
// ("MELKATMP.SRC"), the asks answered ("MELKAANS.DAT") and the incoming
// transfers dropped ("MELKADRP.DAT"), with the ask for the blocks an
// incoming transfer still lacks.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/repair.h"
#include "store/arrivals.h"

namespace melka {

// The blocks of the arrivals not yet marked, as ranges in order.
std::vector<BlockRange> MissingRanges(const Arrivals& a);
// The last ask of a transfer of `toSystem`; false when none is recorded.
bool LastAsk(const std::string& packetDir, int16_t toSystem, double transferId, double& askedAt, int16_t& blocks);
// The asks list read once, for many look-ups of LastAsk's answer (a look at
// every held transfer, a listing): each one a hash look-up.
class AskTimes {
 public:
  // False when the list is there but cannot be read (then nothing is found).
  bool Load(const std::string& packetDir);
  bool Find(int16_t toSystem, double transferId, double& askedAt, int16_t& blocks) const;

 private:
  struct Key {
    int16_t system;
    uint64_t id;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Asked {
    double at;
    int16_t blocks;
  };
  std::unordered_map<Key, Asked, KeyHash> asked_;
};
// Records an ask (a new record or its record rewritten); false when it
// could not be written whole.
bool NoteAsk(const std::string& packetDir, int16_t toSystem, double transferId, double askedAt, int32_t blocks);

// The source record of a send; false when none is kept, or (read a
// failure) when the list could not be read.
bool FindSource(const std::string& packetDir, double transferId, SourceRecord& record, FileStatus& read);
// Asks the sending system of an incoming transfer of packetDir (by its
// arrivals in holdDir, keyed by transferId and keySystem) for the blocks it still lacks: the messages go to
// "P398.NET" whole or not at all, and the ask is recorded at `now`. Gives
// the system asked and the number of blocks.
enum class AskOutcome {
  kAsked,
  kUnknown,         // no arrivals of the transfer (or no sending system recorded)
  kNothingMissing,  // every block has arrived
  kFailed,          // a read or write failed (why, when given, says what); nothing was sent
};
AskOutcome AskForBlocks(const std::string& packetDir, const std::string& holdDir, int16_t ownSystem, double transferId,
                        int16_t keySystem, double now, int16_t& toSystem, int32_t& blocks,
                        FileStatus* why = nullptr);

// Records a dropped incoming transfer; false when not written whole.
FileStatus NoteDropped(const std::string& packetDir, int16_t fromSystem, double transferId, double droppedAt);
// Whether the transfer was dropped (a list that cannot be read: no).
bool WasDropped(const std::string& packetDir, int16_t fromSystem, double transferId);

// Every answer record of packetDir (none when the file is missing); a
// failure when it could not be read.
FileStatus ReadAnswers(const std::string& packetDir, std::vector<AnswerRecord>& answers);

}  // namespace melka
