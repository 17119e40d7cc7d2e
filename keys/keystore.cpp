/*
 * Keeps this system's secret key and the public keys of other systems in files. Reading goes
 * through ReadAll and then a parser that refuses damaged content; writing goes through WriteWhole,
 * so a reader finds the old file or the new one. Changes to the peer keys are read, altered and
 * written under one lock, while a secret key file is created by a link that fails if the name is
 * taken. PeerKeys holds a copy of one network's accepted keys, taken by Load.
 */
#include "keys/keystore.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "toolkit/bytes.h"
#include "toolkit/checkedio.h"
#include "toolkit/clock.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/filelock.h"
#include "toolkit/fsys.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

std::string Upper(std::string text) {
  UPCASE(text);
  return text;
}

std::string Failed(const std::string& what, const std::string& name, int error) {
  return what + " " + name + ": " + ErrnoInWords(error);
}

// The whole file; true with no bytes (missing true) when it is not there.
bool ReadAll(const std::string& name, std::string& bytes, bool& missing, std::string& why) {
  FileSys& fs = CurrentFileSys();
  bytes.clear();
  missing = false;
  // O_NOFOLLOW makes the open fail when the name itself is a symbolic link; that is reported as an
  // error, not as a missing file.
  const int fd = fs.Open(HostPath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) {
    if (errno == ENOENT) {
      missing = true;
      return true;
    }
    why = Failed("Could Not Read", name, errno);
    return false;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = fs.Read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = Failed("Could Not Read", name, errno);
      fs.Close(fd);
      return false;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
    // The limit of 16 MiB is tested after each append, so memory use stays within it plus one
    // buffer.
    if (bytes.size() > (1u << 24)) {
      why = name + " is larger than any key file";
      fs.Close(fd);
      return false;
    }
  }
  fs.Close(fd);
  return true;
}

// Forces the directory of the file at host (named name in the reason).
bool SyncDirectoryOf(const std::string& host, const std::string& name, std::string& why) {
  const size_t slash = host.rfind('/');
  if (SyncDirectory(slash == std::string::npos ? "" : host.substr(0, slash + 1))) return true;
  why = Failed("Could Not Write", name, errno);
  return false;
}

// Writes bytes under name whole or not at all: a fresh file beside it,
// forced, then renamed over it (replace) or linked in only where no file of
// that name is (!replace: exists is then set when one was), the directory
// forced.
bool WriteWhole(const std::string& name, const std::string& bytes, mode_t mode, bool replace, bool& exists,
                std::string& why) {
  FileSys& fs = CurrentFileSys();
  exists = false;
  const std::string host = HostPath(name);
  const std::string fresh = host + ".~" + std::to_string(::getpid());
  fs.Remove(fresh.c_str());  // left by a run of this number that was killed here
  const int fd = fs.Open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    why = Failed("Could Not Write", name, errno);
    return false;
  }
  // The mode given to open is reduced by the process's umask; this sets it exactly, before any
  // byte is written.
  bool ok = fs.ChangeMode(fd, mode) == 0;
  for (size_t at = 0; ok && at < bytes.size();) {
    const ssize_t put = fs.Write(fd, bytes.data() + at, bytes.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that takes nothing without failing sets no errno, so one is supplied for the
      // reason text.
      if (put == 0) errno = ENOSPC;
      ok = false;
      break;
    }
    at += static_cast<size_t>(put);
  }
  ok = ok && fs.Sync(fd) == 0;
  // Saved at once because closing the file may change errno. A failing close counts as a failed
  // write, but does not replace an earlier error.
  int error = errno;
  if (fs.Close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) {
    if (replace) {
      ok = fs.Rename(fresh.c_str(), host.c_str()) == 0;
      error = errno;
    } else if (fs.Link(AT_FDCWD, fresh.c_str(), AT_FDCWD, host.c_str(), 0) != 0) {
      error = errno;
      ok = false;
      exists = error == EEXIST;
    }
  }
  // After a link this drops the second name and leaves the target; after a failure it clears away
  // the partial file; after a rename there is nothing left to remove.
  fs.Remove(fresh.c_str());
  if (!ok) {
    // When the name was taken, why stays untouched: KeyFile treats that as a reason to read again,
    // not as an error.
    if (!exists) why = Failed("Could Not Write", name, error);
    return false;
  }
  // When this fails the new file is already in place under its name; only its directory entry was
  // not forced to the disk.
  return SyncDirectoryOf(host, name, why);
}

// The size must match exactly and the tag must lead; secret is left untouched otherwise.
bool ParseOwnKey(const std::string& bytes, SecretKey& secret) {
  if (bytes.size() != kOwnKeyFileSize || bytes.compare(0, 4, kOwnKeyTag) != 0) return false;
  std::memcpy(secret.data(), bytes.data() + 4, kSecretKeySize);
  return true;
}

// A record holds the state at 0, the network at 4, the system number at 20, the key at 24 and
// addedAt at 56; PeerKeyBytes writes the same layout. An empty file is a valid empty list. One
// unknown state refuses the whole file, and keys may then already hold the records before it, so
// use it only on true.
bool ParsePeerKeys(const std::string& bytes, std::vector<PeerKey>& keys) {
  keys.clear();
  if (bytes.size() % kPeerKeyRecordSize != 0) return false;
  for (size_t at = 0; at < bytes.size(); at += kPeerKeyRecordSize) {
    const auto* r = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
    PeerKey k;
    const std::string state = GetText(r, 4);
    if (state != kPeerKnown && state != kPeerOffered) return false;
    k.offered = state == kPeerOffered;
    k.network = GetText(r + 4, 15);
    k.system = GetI16(r + 20);
    std::memcpy(k.key.data(), r + 24, kPublicKeySize);
    k.addedAt = GetF64(r + 56);
    keys.push_back(k);
  }
  return true;
}

std::string PeerKeyBytes(const std::vector<PeerKey>& keys) {
  // Starting from zeros gives the bytes between fields, such as 22 and 23, a fixed value.
  std::string bytes(keys.size() * kPeerKeyRecordSize, '\0');
  for (size_t i = 0; i < keys.size(); ++i) {
    auto* r = reinterpret_cast<uint8_t*>(bytes.data()) + i * kPeerKeyRecordSize;
    PutText(r, 4, keys[i].offered ? kPeerOffered : kPeerKnown);
    PutText(r + 4, 15, keys[i].network);
    PutI16(r + 20, keys[i].system);
    std::memcpy(r + 24, keys[i].key.data(), kPublicKeySize);
    PutF64(r + 56, keys[i].addedAt);
  }
  return bytes;
}

}  // namespace

// Looks only for the file: a damaged key still counts as there, and a failing stat of any kind
// reads as no key.
bool HasOwnKey() {
  struct stat st;
  return CurrentFileSys().StatPath(HostPath(kOwnKeyName).c_str(), &st) == 0;
}

namespace {

// The key file of that name, made (linked in only where none is) when it is
// missing and make is true.
bool KeyFile(const char* name, SecretKey& secret, bool make, std::string& why) {
  // The second round serves the case where the link finds the name taken: it reads the key that
  // won, and the pair made here is dropped.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string bytes;
    bool missing = false;
    if (!ReadAll(name, bytes, missing, why)) return false;
    if (!missing) {
      if (ParseOwnKey(bytes, secret)) return true;
      // A damaged file is refused even when make is true, so an existing key is not replaced by a
      // new one.
      why = std::string(name) + " is damaged (not a key of this system)";
      return false;
    }
    if (!make) {
      why = std::string("this system has no key yet (") + name + ")";
      return false;
    }
    PublicKey pub;
    if (!MakeKeyPair(pub, secret)) {
      why = "the cryptographic library could not start";
      return false;
    }
    std::string file = kOwnKeyTag;
    file.append(reinterpret_cast<const char*>(secret.data()), kSecretKeySize);
    bool exists = false;
    const bool written = WriteWhole(name, file, 0600, /*replace=*/false, exists, why);
    // The buffer holds the secret key, so it is wiped whether or not the write succeeded, with a
    // call the compiler may not optimise away.
    sodium_memzero(file.data(), file.size());
    if (written) return true;
    if (!exists) return false;
    // Another program made it at the same moment: its key is the one.
  }
  why = std::string("Could Not Read ") + name;
  return false;
}

}  // namespace

bool OwnKey(SecretKey& secret, bool make, std::string& why) { return KeyFile(kOwnKeyName, secret, make, why); }

// Repeated calls give the same key, since the file stays until TakeNextOwnKey renames it away.
bool NextOwnKey(SecretKey& next, std::string& why) { return KeyFile(kNextOwnKeyName, next, true, why); }

bool TakeNextOwnKey(std::string& why) {
  FileSys& fs = CurrentFileSys();
  const std::string host = HostPath(kOwnKeyName);
  // The rename swaps the keys in one step: the old key is replaced and the next one's name becomes
  // free. If there is no next key it fails and the current key stays.
  if (fs.Rename(HostPath(kNextOwnKeyName).c_str(), host.c_str()) != 0) {
    why = Failed("Could Not Write", kOwnKeyName, errno);
    return false;
  }
  return SyncDirectoryOf(host, kOwnKeyName, why);
}

bool ReadPeerKeys(std::vector<PeerKey>& keys, std::string& why) {
  std::string bytes;
  bool missing = false;
  keys.clear();
  if (!ReadAll(kPeerKeysName, bytes, missing, why)) return false;
  // No file means no keys yet, which is a success with an empty list.
  if (missing) return true;
  if (!ParsePeerKeys(bytes, keys)) {
    why = std::string(kPeerKeysName) + " is damaged (not whole records of keys)";
    return false;
  }
  return true;
}

bool ChangePeerKeys(const std::function<bool(std::vector<PeerKey>&)>& change, std::string& why) {
  // The lock is held from the read to the write, so two programs changing keys at once cannot lose
  // each other's change. ReadPeerKeys on its own takes no lock and relies on the rename in
  // WriteWhole.
  FileLock lock(kPeerKeysLockName);
  if (!lock.Held()) {
    why = Failed("Could Not Lock", kPeerKeysLockName, errno);
    return false;
  }
  std::vector<PeerKey> keys;
  if (!ReadPeerKeys(keys, why)) return false;
  // A change that returns false means there is nothing to write; that is still a success.
  if (!change(keys)) return true;
  bool exists = false;
  return WriteWhole(kPeerKeysName, PeerKeyBytes(keys), 0644, /*replace=*/true, exists, why);
}

bool SameNetwork(const std::string& a, const std::string& b) { return Upper(Trimmed(a)) == Upper(Trimmed(b)); }

// Known and offered keys are searched separately, and the first match wins. The pointer leads into
// keys, so it must not be used after that vector changes.
const PeerKey* FindPeerKey(const std::vector<PeerKey>& keys, const std::string& network, int16_t system,
                           bool offered) {
  for (const PeerKey& k : keys)
    if (k.system == system && k.offered == offered && SameNetwork(k.network, network)) return &k;
  return nullptr;
}

bool PeerKeys::Load(const std::string& network, std::string& why) {
  // Cleared before reading, so a failed load leaves no keys known instead of those of an earlier
  // network.
  known_.clear();
  std::vector<PeerKey> all;
  if (!ReadPeerKeys(all, why)) return false;
  for (const PeerKey& k : all)
    if (!k.offered && SameNetwork(k.network, network)) known_.push_back(k);
  return true;
}

// The pointer leads into known_ and is valid until the next Load.
const PublicKey* PeerKeys::Known(int16_t system) const {
  for (const PeerKey& k : known_)
    if (k.system == system) return &k.key;
  return nullptr;
}

std::vector<int16_t> PeerKeys::Systems() const {
  std::vector<int16_t> systems;
  for (const PeerKey& k : known_) systems.push_back(k.system);
  return systems;
}

double PeerKeys::KnownSince(int16_t system) const {
  for (const PeerKey& k : known_)
    if (k.system == system) return k.addedAt;
  // Zero stands for a system without an accepted key.
  return 0;
}

}  // namespace melka
