// Signatures of net-file messages: the Ed25519 keys, the trailer a signed
// message's body ends with, and what the signature covers.
//
// A signed message's body ends with a trailer of 76 bytes; bodyLength counts
// them, blockLength and every other field stay as they are:
//   offset width     field
//        0 64 bytes  signature  Ed25519, of the signed bytes below
//       64 8 bytes   keyId      the first 8 bytes of BLAKE2b-256 of the
//                               signer's public key
//       72 4 chars   tag        "MSIG"
// The signed bytes: the PacketHeader's fromSystem, msgKind and appNumber
// (int16 little-endian, in that order: the fields the host does not change
// on the way), then the body before the trailer. The destination list, the
// toSystem and the writtenAt are not signed (the host rewrites them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace melka {

constexpr size_t kPublicKeySize = 32;
constexpr size_t kSecretKeySize = 64;  // the seed, then the public key
constexpr size_t kSignatureSize = 64;
constexpr size_t kKeyIdSize = 8;
constexpr size_t kTrailerSize = 76;
constexpr const char* kTrailerTag = "MSIG";
constexpr size_t kTrailerKeyId = 64, kTrailerTagAt = 72;

using PublicKey = std::array<uint8_t, kPublicKeySize>;
using SecretKey = std::array<uint8_t, kSecretKeySize>;
using KeyId = std::array<uint8_t, kKeyIdSize>;

// Makes a new key pair; false when the library could not start.
bool MakeKeyPair(PublicKey& pub, SecretKey& secret);
// The key pair of a 32-byte seed, the same for the same seed (for fixed
// test and fuzz data; a system's own key is made by MakeKeyPair).
bool KeyPairOfSeed(const std::array<uint8_t, 32>& seed, PublicKey& pub, SecretKey& secret);
// The public key of a secret key (its last 32 bytes).
PublicKey PublicOf(const SecretKey& secret);

KeyId KeyIdOf(const PublicKey& pub);
// The fingerprint a sysop reads out: the key id as four groups of four hex
// digits, "3F2A-91C0-77D1-0B4E".
std::string Fingerprint(const PublicKey& pub);
// 64 lower-case hex digits, and back (false for anything else).
std::string KeyHex(const PublicKey& pub);
bool KeyFromHex(std::string_view hex, PublicKey& pub);

// Whether the body (bodyLength bytes) ends with a trailer (its tag).
bool HasTrailer(const uint8_t* body, size_t length);
// The trailer for the body (without one) of a message from fromSystem of
// msgKind and appNumber.
std::string MakeTrailer(const SecretKey& secret, int16_t fromSystem, int16_t msgKind, int16_t appNumber,
                        const uint8_t* body, size_t length);
// Whether the body's trailer (the last kTrailerSize of length bytes) is a
// valid signature of pub over the rest; false also for a body too short or
// a trailer of another key.
bool TrailerValid(const PublicKey& pub, int16_t fromSystem, int16_t msgKind, int16_t appNumber,
                  const uint8_t* body, size_t length);

// The signed fields before the body (fromSystem, msgKind, appNumber).
constexpr size_t kSignedHeadSize = 6;
// TrailerValid on a buffer that holds kSignedHeadSize bytes of room and
// then the body (length bytes): the fields are written into the room and
// the check reads the bytes where they lie, copying none.
bool TrailerValidInPlace(const PublicKey& pub, int16_t fromSystem, int16_t msgKind, int16_t appNumber, uint8_t* room,
                         size_t length);

// The same in steps, for a body that arrives in pieces (a block read from
// the packet): Start, Add every piece before the trailer, then Check it.
class SignatureCheck {
 public:
  SignatureCheck();
  ~SignatureCheck();
  SignatureCheck(const SignatureCheck&) = delete;
  SignatureCheck& operator=(const SignatureCheck&) = delete;
  void Start(int16_t fromSystem, int16_t msgKind, int16_t appNumber);
  void Add(const uint8_t* bytes, size_t n);
  bool Check(const PublicKey& pub, const uint8_t* trailer);

 private:
  std::string signed_;
};

}  // namespace melka
