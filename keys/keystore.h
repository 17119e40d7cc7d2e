// The key files beside MELKA.CFG in the system directory: this system's
// private key and the public keys of its peers. Both are written whole or
// not at all (a fresh file, forced, renamed into place, the directory
// forced); the peers' file is changed under its lock (MELKAKEY.LCK, taken
// alone: no other lock is held while it is, and none taken under it).
//
// "MELKA.KEY" (68 bytes, mode 0600; never logged, never in a packet):
//   offset width     field
//        0 4 chars   tag     "MKEY"
//        4 64 bytes  secret  the Ed25519 seed, then the public key
// Made on the first use of the key; two programs making it at once end up
// with one key (the second takes the first one's). A key that replaces it
// is first written whole to "MELKA.NEW" (same layout), announced signed by
// the old key, then renamed over MELKA.KEY.
//
// "MELKAKEY.DAT", 64-byte records, one per network, system and state:
//   offset width     field
//        0 4 chars   state    "PEER" known (messages from the system must be
//                             signed by it), "OFFR" offered (announced by the
//                             system, used once the sysop accepts it)
//        4 15 chars  network  the network's name, blank-padded (compared
//                             without regard to case)
//       19 1         -        0
//       20 int16     system
//       22 2         -        0
//       24 32 bytes  key      the Ed25519 public key
//       56 double    addedAt  date-time the system's key was first recorded
//                             (a new key announced signed by the old keeps it)
// A file of another length, or a record of another state, is damaged: it
// is refused (never taken for a file of fewer keys).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "keys/signature.h"

namespace melka {

constexpr const char* kOwnKeyName = "MELKA.KEY";
constexpr const char* kNextOwnKeyName = "MELKA.NEW";
constexpr const char* kPeerKeysName = "MELKAKEY.DAT";
constexpr const char* kPeerKeysLockName = "MELKAKEY.LCK";
constexpr const char* kOwnKeyTag = "MKEY";
constexpr size_t kOwnKeyFileSize = 68;
constexpr size_t kPeerKeyRecordSize = 64;
constexpr const char* kPeerKnown = "PEER";
constexpr const char* kPeerOffered = "OFFR";

// This system's key, made when there is none and make is true; false with
// the reason (a file that cannot be read or written, a damaged one, none
// and make false).
bool OwnKey(SecretKey& secret, bool make, std::string& why);
// Whether this system has a key yet (MELKA.KEY is there).
bool HasOwnKey();

// The key that is to replace this system's key ("MELKA.NEW", laid out as
// MELKA.KEY): read when a replacement that stopped half-way left one, else
// made, written whole and forced. MELKA.KEY stays as it is meanwhile.
bool NextOwnKey(SecretKey& next, std::string& why);
// Puts the next key in the place of this system's key (renamed over
// MELKA.KEY, the directory forced); false with the reason, the old key
// then still in its place.
bool TakeNextOwnKey(std::string& why);

struct PeerKey {
  std::string network;
  int16_t system = 0;
  PublicKey key{};
  bool offered = false;
  double addedAt = 0;
};

// The records of MELKAKEY.DAT (none for a missing file); false with the
// reason when it cannot be read or is damaged.
bool ReadPeerKeys(std::vector<PeerKey>& keys, std::string& why);
// Reads the records under the lock, lets change alter them, and writes the
// file whole when change answers true; false with the reason when a step
// failed (the file is then as it was).
bool ChangePeerKeys(const std::function<bool(std::vector<PeerKey>&)>& change, std::string& why);
// Whether two names name one network (blanks after it and case aside).
bool SameNetwork(const std::string& a, const std::string& b);
// The record of the network's system in that state; nullptr when none.
const PeerKey* FindPeerKey(const std::vector<PeerKey>& keys, const std::string& network, int16_t system,
                           bool offered = false);

// The known keys of one network, read once for a run.
class PeerKeys {
 public:
  // Reads them; false with the reason (the run must not go on as if the
  // network had no keyed peers).
  bool Load(const std::string& network, std::string& why);
  const PublicKey* Known(int16_t system) const;
  // The date-time the system's known key was recorded (0 for none).
  double KnownSince(int16_t system) const;
  bool Any() const { return !known_.empty(); }
  // The systems whose keys are known, in the order of the file.
  std::vector<int16_t> Systems() const;

 private:
  std::vector<PeerKey> known_;
};

}  // namespace melka
