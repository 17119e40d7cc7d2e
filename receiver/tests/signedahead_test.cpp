// The checks ahead of the walk: every signed message of many stretches is
// found valid by the workers, and a verdict is given only for the bytes,
// key and sender it was computed over (else the walk checks it itself).
#include "receiver/signedahead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/netformat.h"
#include "toolkit/bytes.h"

namespace melka {
namespace {

// A packet built in memory, message after message, each one a header followed directly by its
// body. Add notes where each body begins, so the test can step back to the header, and Read serves
// the bytes to LookAhead.
struct Packet {
  std::vector<uint8_t> bytes;
  std::vector<int32_t> bodies;  // where each body begins

  void Add(const SecretKey& secret, int16_t from, size_t dataLength, bool sign) {
    // The fill byte follows from the count of messages so far (1, 8, 15 and so on, modulo 256), so
    // neighbouring bodies differ and a verdict for one cannot pass for the next.
    std::vector<uint8_t> body(NetFileHeader::kSize + dataLength, static_cast<uint8_t>(bodies.size() * 7 + 1));
    if (sign) {
      // The trailer is computed before it is appended, so it covers the file header and data but
      // not itself; the body length in the header below counts it too.
      const std::string trailer = MakeTrailer(secret, from, kMsgKindNetFile, kAppNumber, body.data(), body.size());
      body.insert(body.end(), trailer.begin(), trailer.end());
    }
    uint8_t h[PacketHeader::kSize] = {};
    PutI16(h + PacketHeader::kToSystem, 1);
    PutI16(h + PacketHeader::kFromSystem, from);
    PutI16(h + PacketHeader::kMsgKind, kMsgKindNetFile);
    PutI16(h + PacketHeader::kAppNumber, kAppNumber);
    PutI32(h + PacketHeader::kBodyLength, static_cast<int32_t>(body.size()));
    bytes.insert(bytes.end(), h, h + sizeof h);
    bodies.push_back(static_cast<int32_t>(bytes.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
  }
  int32_t Length() const { return static_cast<int32_t>(bytes.size()); }
  bool Read(int32_t at, uint8_t* dest, int32_t count) const {
    // Subtracting count from the length, rather than adding it to at, keeps the check from
    // overflowing.
    if (at < 0 || count < 0 || at > Length() - count) return false;
    std::memcpy(dest, bytes.data() + at, static_cast<size_t>(count));
    return true;
  }
};

TEST(SignedAhead, EverySignedMessageOfManyStretchesIsFoundValidOverItsOwnBytesOnly) {
  PublicKey pub, other;
  SecretKey secret, otherSecret;
  ASSERT_TRUE(MakeKeyPair(pub, secret));
  ASSERT_TRUE(MakeKeyPair(other, otherSecret));
  Packet p;
  p.Add(secret, 2, 32000, true);  // the walk checks the first itself
  // Unsigned are i = 7, 57, 107, 157, 207 and 257, six of 300, which leaves the 294 expected at
  // the end.
  for (int i = 0; i < 300; ++i) p.Add(secret, 2, 32000, i % 50 != 7);  // some unsigned among them
  const auto keyOf = [&](int16_t from) { return from == 2 ? &pub : nullptr; };
  const auto read = [&](int32_t at, uint8_t* dest, int32_t count) { return p.Read(at, dest, count); };
  SignedAhead ahead;
  size_t found = 0;
  for (size_t i = 0; i < p.bodies.size(); ++i) {
    const int32_t at = p.bodies[i];
    const int32_t length = GetI32(p.bytes.data() + at - PacketHeader::kSize + PacketHeader::kBodyLength);
    const int32_t start = at - static_cast<int32_t>(PacketHeader::kSize);
    ASSERT_TRUE(ahead.LookAhead(start, at + length, p.Length(), keyOf, read));
    std::vector<uint8_t> body(p.bytes.begin() + at, p.bytes.begin() + at + length);
    // Index 0 is the message added before the loop, so the unsigned ones sit one place later here:
    // 8, 58 and so on.
    const bool signedOne = i > 0 && (i - 1) % 50 != 7;
    if (i == 0 || !signedOne) {
      EXPECT_FALSE(ahead.FoundValid(at, pub, 2, body.data(), length)) << i;
      continue;
    }
    EXPECT_FALSE(ahead.FoundValid(at, other, 2, body.data(), length)) << "another key, message " << i;
    EXPECT_FALSE(ahead.FoundValid(at, pub, 3, body.data(), length)) << "another sender, message " << i;
    EXPECT_FALSE(ahead.FoundValid(at + 1, pub, 2, body.data() + 1, length - 1)) << "another place, message " << i;
    // Flips one bit in the copy only, the packet stays as it was; the second flip restores the
    // byte for the last check.
    body[100] ^= 1;
    EXPECT_FALSE(ahead.FoundValid(at, pub, 2, body.data(), length)) << "a changed byte, message " << i;
    body[100] ^= 1;
    // Asked last, so it also shows that the refused questions before it did not use up the
    // verdict.
    found += ahead.FoundValid(at, pub, 2, body.data(), length);
  }
  EXPECT_EQ(found, 294u);
}

TEST(SignedAhead, AReadThatFailsIsReported) {
  SignedAhead ahead;
  const auto keyOf = [](int16_t) -> const PublicKey* { return nullptr; };
  const auto fails = [](int32_t, uint8_t*, int32_t) { return false; };
  EXPECT_FALSE(ahead.LookAhead(0, 100, 1000, keyOf, fails));
}

}  // namespace
}  // namespace melka
