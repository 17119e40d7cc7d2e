/*
 * Signs the body of a message with Ed25519 through libsodium and checks such signatures. Signing
 * and checking start from the same six header bytes followed by the body, so the two sides agree
 * on what is covered. The checks of a whole body, of a body in place and of one in pieces end in
 * the same Verify, and differ in how they bring those bytes together. The key helpers turn a
 * public key into its id, its fingerprint and its hex text.
 */
#include "keys/signature.h"

#include <sodium.h>

#include <cstring>

#include "toolkit/bytes.h"

namespace melka {

namespace {

// sodium_init gives 0 on the first start and 1 when already started, so both count as ready. The
// static keeps the first answer: a failed start is not tried again in this process.
bool Ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

void PutSignedHead(uint8_t* head, int16_t fromSystem, int16_t msgKind, int16_t appNumber) {
  PutI16(head, fromSystem);
  PutI16(head + 2, msgKind);
  PutI16(head + 4, appNumber);
}

std::string SignedHead(int16_t fromSystem, int16_t msgKind, int16_t appNumber) {
  uint8_t head[kSignedHeadSize];
  PutSignedHead(head, fromSystem, msgKind, appNumber);
  return std::string(reinterpret_cast<const char*>(head), sizeof head);
}

// The key id and the tag lie outside the signed bytes, so the signature does not cover them.
// Comparing them here is what makes a changed byte in the trailer's last 12 fail; the id also
// turns away another key's trailer before the costlier signature check.
bool Verify(const PublicKey& pub, const uint8_t* message, size_t length, const uint8_t* trailer) {
  if (!Ready()) return false;
  const KeyId id = KeyIdOf(pub);
  if (std::memcmp(trailer + kTrailerKeyId, id.data(), kKeyIdSize) != 0) return false;
  if (std::memcmp(trailer + kTrailerTagAt, kTrailerTag, 4) != 0) return false;
  return crypto_sign_verify_detached(trailer, message, length, pub.data()) == 0;
}

bool Verify(const PublicKey& pub, const std::string& message, const uint8_t* trailer) {
  return Verify(pub, reinterpret_cast<const uint8_t*>(message.data()), message.size(), trailer);
}

}  // namespace

bool MakeKeyPair(PublicKey& pub, SecretKey& secret) {
  if (!Ready()) return false;
  return crypto_sign_keypair(pub.data(), secret.data()) == 0;
}

bool KeyPairOfSeed(const std::array<uint8_t, 32>& seed, PublicKey& pub, SecretKey& secret) {
  if (!Ready()) return false;
  return crypto_sign_seed_keypair(pub.data(), secret.data(), seed.data()) == 0;
}

PublicKey PublicOf(const SecretKey& secret) {
  PublicKey pub;
  std::memcpy(pub.data(), secret.data() + 32, kPublicKeySize);
  return pub;
}

KeyId KeyIdOf(const PublicKey& pub) {
  uint8_t hash[32];
  Ready();
  crypto_generichash(hash, sizeof hash, pub.data(), pub.size(), nullptr, 0);
  KeyId id;
  std::memcpy(id.data(), hash, kKeyIdSize);
  return id;
}

std::string Fingerprint(const PublicKey& pub) {
  static const char* digits = "0123456789ABCDEF";
  const KeyId id = KeyIdOf(pub);
  std::string text;
  for (size_t i = 0; i < id.size(); ++i) {
    // A dash goes before bytes 2, 4 and 6, which gives 16 digits and 3 dashes, 19 characters.
    if (i > 0 && i % 2 == 0) text += '-';
    text += digits[id[i] >> 4];
    text += digits[id[i] & 15];
  }
  return text;
}

std::string KeyHex(const PublicKey& pub) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (const uint8_t b : pub) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

bool KeyFromHex(std::string_view hex, PublicKey& pub) {
  if (hex.size() != 2 * kPublicKeySize) return false;
  const auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < kPublicKeySize; ++i) {
    const int hi = value(hex[2 * i]), lo = value(hex[2 * i + 1]);
    // A bad digit stops the loop with the earlier bytes of pub already overwritten, so pub holds a
    // key only when the answer is true.
    if (hi < 0 || lo < 0) return false;
    pub[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

bool HasTrailer(const uint8_t* body, size_t length) {
  // The length is tested first, as body + length - 76 would otherwise point before the body. The
  // tag is then the last four bytes: -76 + 72 = -4.
  return length >= kTrailerSize && std::memcmp(body + length - kTrailerSize + kTrailerTagAt, kTrailerTag, 4) == 0;
}

std::string MakeTrailer(const SecretKey& secret, int16_t fromSystem, int16_t msgKind, int16_t appNumber,
                        const uint8_t* body, size_t length) {
  std::string message = SignedHead(fromSystem, msgKind, appNumber);
  message.append(reinterpret_cast<const char*>(body), length);
  std::string trailer(kTrailerSize, '\0');
  auto* t = reinterpret_cast<unsigned char*>(trailer.data());
  Ready();
  crypto_sign_detached(t, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret.data());
  // The id is derived from the public half inside secret, so it names the key that signed without
  // the caller passing it.
  const KeyId id = KeyIdOf(PublicOf(secret));
  std::memcpy(t + kTrailerKeyId, id.data(), kKeyIdSize);
  std::memcpy(t + kTrailerTagAt, kTrailerTag, 4);
  return trailer;
}

bool TrailerValid(const PublicKey& pub, int16_t fromSystem, int16_t msgKind, int16_t appNumber,
                  const uint8_t* body, size_t length) {
  if (length < kTrailerSize) return false;
  std::string message = SignedHead(fromSystem, msgKind, appNumber);
  message.append(reinterpret_cast<const char*>(body), length - kTrailerSize);
  return Verify(pub, message, body + length - kTrailerSize);
}

bool TrailerValidInPlace(const PublicKey& pub, int16_t fromSystem, int16_t msgKind, int16_t appNumber, uint8_t* room,
                         size_t length) {
  if (length < kTrailerSize) return false;
  PutSignedHead(room, fromSystem, msgKind, appNumber);
  // For a length of 376 (300 bytes and the trailer) this is 6 + 376 - 76 = 306, which is also
  // where the trailer starts, counted from room.
  const size_t signedLength = kSignedHeadSize + length - kTrailerSize;
  return Verify(pub, room, signedLength, room + signedLength);
}

SignatureCheck::SignatureCheck() = default;
SignatureCheck::~SignatureCheck() = default;

// Replaces whatever was gathered before, so one object can serve message after message. Without
// this call the six header bytes would be lacking and the check would fail.
void SignatureCheck::Start(int16_t fromSystem, int16_t msgKind, int16_t appNumber) {
  signed_ = SignedHead(fromSystem, msgKind, appNumber);
}

void SignatureCheck::Add(const uint8_t* bytes, size_t n) { signed_.append(reinterpret_cast<const char*>(bytes), n); }

// Leaves the gathered bytes as they are, so the same message can be checked against another key.
bool SignatureCheck::Check(const PublicKey& pub, const uint8_t* trailer) { return Verify(pub, signed_, trailer); }

}  // namespace melka
