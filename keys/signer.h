// The signing of the net-file messages a program hands to the host: each
// one to a system of the network whose key this system knows gets the
// trailer of keys/signature.h; one whose destination list names keyed and
// unkeyed systems goes as two, a signed one to the keyed systems and the
// bytes as they were to the others. Notices and messages to unkeyed systems
// stay byte for byte as they were.
//
// A program installs its signer once it knows its network (InstallSigner);
// without one, nothing is signed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keys/keystore.h"
#include "keys/signature.h"

namespace melka {

class MessageSigner {
 public:
  // Reads the known keys of the network; this system's own key is read
  // (made on first use) when a peer is keyed. False with the reason.
  bool Load(const std::string& network, std::string& why);
  const PeerKeys& peers() const { return peers_; }
  bool Keyed(int16_t system) const { return peers_.Known(system) != nullptr; }
  const PublicKey& own() const { return own_; }

  // The whole messages of bytes, each net-file message to keyed systems
  // signed (split where it is to keyed and unkeyed ones).
  std::string Signed(const std::string& bytes) const;
  // The trailer for one message's body (without a trailer).
  std::string Trailer(int16_t fromSystem, int16_t msgKind, int16_t appNumber, const uint8_t* body,
                      size_t length) const;

 private:
  PeerKeys peers_;
  SecretKey secret_{};
  PublicKey own_{};
  bool haveOwn_ = false;
};

// The signer of this program (nullptr: none); not owned.
void InstallSigner(const MessageSigner* signer);
const MessageSigner* CurrentSigner();

// A signer installed for one network while the object lives.
class ScopedSigner {
 public:
  ScopedSigner() = default;
  ~ScopedSigner() { InstallSigner(nullptr); }
  ScopedSigner(const ScopedSigner&) = delete;
  ScopedSigner& operator=(const ScopedSigner&) = delete;
  // Reads the network's keys and installs the signer; false with the reason.
  bool Install(const std::string& network, std::string& why) {
    if (!signer_.Load(network, why)) return false;
    InstallSigner(&signer_);
    return true;
  }

 private:
  MessageSigner signer_;
};

// The messages of bytes signed by the installed signer; bytes as they are
// without one.
std::string SignedForPeers(const std::string& bytes);

}  // namespace melka
