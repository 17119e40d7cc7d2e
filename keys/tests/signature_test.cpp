// The signatures of messages and the key files: a trailer made by a key is
// valid for that key only, and no byte of what it covers or of itself can
// change unnoticed; the key files are written whole, the private one 0600
// and made once.
#include "keys/signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "keys/keystore.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

TEST(Signature, ATrailerIsValidForItsKeyAndNoOtherAndCatchesEveryChangedByte) {
  PublicKey pub, other;
  SecretKey secret, otherSecret;
  ASSERT_TRUE(MakeKeyPair(pub, secret));
  ASSERT_TRUE(MakeKeyPair(other, otherSecret));
  EXPECT_EQ(PublicOf(secret), pub);
  std::string body(64 + 300, 'b');
  body += MakeTrailer(secret, 7, 27, 398, reinterpret_cast<const uint8_t*>(body.data()), body.size());
  ASSERT_EQ(body.size(), 364 + kTrailerSize);
  EXPECT_EQ(body.substr(body.size() - 4), "MSIG");
  const auto* b = reinterpret_cast<const uint8_t*>(body.data());
  EXPECT_TRUE(HasTrailer(b, body.size()));
  EXPECT_TRUE(TrailerValid(pub, 7, 27, 398, b, body.size()));
  EXPECT_FALSE(TrailerValid(other, 7, 27, 398, b, body.size())) << "another key";
  EXPECT_FALSE(TrailerValid(pub, 8, 27, 398, b, body.size())) << "another fromSystem";
  EXPECT_FALSE(TrailerValid(pub, 7, 15, 398, b, body.size())) << "another msgKind";
  EXPECT_FALSE(TrailerValid(pub, 7, 27, 399, b, body.size())) << "another appNumber";
  // Checked in place behind room for the signed fields: the same answers.
  const auto inPlace = [&](const std::string& bytes, const PublicKey& key, int16_t from) {
    std::string room = std::string(kSignedHeadSize, '?') + bytes;
    return TrailerValidInPlace(key, from, 27, 398, reinterpret_cast<uint8_t*>(room.data()), bytes.size());
  };
  EXPECT_TRUE(inPlace(body, pub, 7));
  EXPECT_FALSE(inPlace(body, other, 7));
  EXPECT_FALSE(inPlace(body, pub, 8));
  EXPECT_FALSE(inPlace(body.substr(0, kTrailerSize - 1), pub, 7)) << "too short";
  for (size_t at = 0; at < body.size(); at += 37) {
    std::string changed = body;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    EXPECT_FALSE(TrailerValid(pub, 7, 27, 398, reinterpret_cast<const uint8_t*>(changed.data()), changed.size()))
        << "byte " << at;
    EXPECT_FALSE(inPlace(changed, pub, 7)) << "byte " << at;
  }
  SignatureCheck check;
  check.Start(7, 27, 398);
  check.Add(b, 100);
  check.Add(b + 100, 264);
  EXPECT_TRUE(check.Check(pub, b + 364));
}

TEST(Signature, FingerprintsAndHex) {
  PublicKey pub{};
  for (size_t i = 0; i < pub.size(); ++i) pub[i] = static_cast<uint8_t>(i);
  const std::string hex = KeyHex(pub);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  PublicKey back{};
  EXPECT_TRUE(KeyFromHex(hex, back));
  EXPECT_EQ(back, pub);
  for (const std::string bad : {hex.substr(1), hex + "0", "g" + hex.substr(1)})
    EXPECT_FALSE(KeyFromHex(bad, back)) << bad;
  const std::string f = Fingerprint(pub);
  ASSERT_EQ(f.size(), 19u);
  EXPECT_EQ(f[4], '-');
  const KeyId id = KeyIdOf(pub);
  char first[5];
  std::snprintf(first, sizeof first, "%02X%02X", id[0], id[1]);
  EXPECT_EQ(f.substr(0, 4), first);
}

TEST(KeyFiles, TheOwnKeyIsMadeOncePrivateAndThePeersFileWholeRecords) {
  TempDir dir("keys");
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  SecretKey a, b;
  std::string why;
  EXPECT_FALSE(OwnKey(a, false, why));
  ASSERT_TRUE(OwnKey(a, true, why)) << why;
  ASSERT_TRUE(OwnKey(b, true, why)) << why;
  EXPECT_EQ(a, b) << "made once";
  struct stat st;
  ASSERT_EQ(::stat(kOwnKeyName, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 68);
  PublicKey peer;
  SecretKey peerSecret;
  ASSERT_TRUE(MakeKeyPair(peer, peerSecret));
  ASSERT_TRUE(ChangePeerKeys([&](std::vector<PeerKey>& keys) {
    keys.push_back({"TestNet", 2, peer, false, 46000.5});
    keys.push_back({"OTHER", 2, peer, true, 46000.5});
    return true;
  }, why)) << why;
  std::vector<PeerKey> keys;
  ASSERT_TRUE(ReadPeerKeys(keys, why)) << why;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(FindPeerKey(keys, "TESTNET", 2), nullptr) << "names compared without case";
  EXPECT_EQ(FindPeerKey(keys, "OTHER", 2), nullptr) << "only offered there";
  EXPECT_NE(FindPeerKey(keys, "other", 2, true), nullptr);
  PeerKeys known;
  ASSERT_TRUE(known.Load("testnet", why));
  ASSERT_NE(known.Known(2), nullptr);
  EXPECT_EQ(*known.Known(2), peer);
  EXPECT_EQ(known.Known(3), nullptr);
  ASSERT_EQ(::stat(kPeerKeysName, &st), 0);
  EXPECT_EQ(st.st_size, 128);
  // A cut file is damaged, never fewer keys.
  ASSERT_EQ(::truncate(kPeerKeysName, 100), 0);
  EXPECT_FALSE(ReadPeerKeys(keys, why));
  EXPECT_NE(why.find("damaged"), std::string::npos) << why;
}

// A full disk, or a failed sync or rename, at any step of a change of the
// peers' file leaves it as it was (never half-written), and the next change
// goes through; the same for the first making of the own key.
TEST(KeyFiles, AFailureAtAnyStepLeavesTheFilesAsTheyWere) {
  TempDir dir("keys");
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  std::string why;
  PublicKey peer;
  SecretKey peerSecret;
  ASSERT_TRUE(MakeKeyPair(peer, peerSecret));
  const auto add = [&](int16_t system) {
    return ChangePeerKeys([&](std::vector<PeerKey>& keys) {
      keys.push_back({"TESTNET", system, peer, false, 46000.5});
      return true;
    }, why);
  };
  ASSERT_TRUE(add(2)) << why;
  const struct {
    TestFileSys::Call call;
    int errnum;
  } cases[] = {{TestFileSys::kWriteCall, ENOSPC}, {TestFileSys::kSyncCall, EIO}, {TestFileSys::kRenameCall, EIO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    const auto failing = [&](TestFileSys& fs) {
      fs.failCall = c.call;
      fs.failAt = 1;
      fs.failErrno = c.errnum;
    };
    {
      TestFileSys fs;
      failing(fs);
      ScopedFileSys installed(&fs);
      EXPECT_FALSE(add(3));
      EXPECT_FALSE(why.empty());
    }
    if (c.call != TestFileSys::kRenameCall) {  // the own key is linked into place, never renamed
      TestFileSys fs;
      failing(fs);
      ScopedFileSys installed(&fs);
      SecretKey own;
      EXPECT_FALSE(OwnKey(own, true, why));
    }
    std::vector<PeerKey> keys;
    ASSERT_TRUE(ReadPeerKeys(keys, why)) << why;
    EXPECT_EQ(keys.size(), 1u) << "as it was";
    EXPECT_FALSE(HasOwnKey()) << "no half-made key";
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << "a fresh file left";
  }
  ASSERT_TRUE(add(3)) << why;
  SecretKey own;
  EXPECT_TRUE(OwnKey(own, true, why)) << why;
}

// A new key waits in MELKA.NEW: a full disk or a failed sync while it is
// made leaves none (the old key in place), a failed rename or sync of the
// directory leaves the old key in place and the same new key for the next
// try, which puts it in place.
TEST(KeyFiles, ANewKeyTakesTheOldOnesPlaceOnlyWhole) {
  TempDir dir("keys");
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  std::string why;
  SecretKey old, next, again, now;
  ASSERT_TRUE(OwnKey(old, true, why)) << why;
  EXPECT_FALSE(TakeNextOwnKey(why)) << "no new key to take";
  for (const auto& [call, errnum] : {std::pair{TestFileSys::kWriteCall, ENOSPC}, std::pair{TestFileSys::kSyncCall, EIO}}) {
    TestFileSys fs;
    fs.failCall = call;
    fs.failAt = 1;
    fs.failErrno = errnum;
    ScopedFileSys installed(&fs);
    EXPECT_FALSE(NextOwnKey(next, why));
  }
  EXPECT_FALSE(std::filesystem::exists(kNextOwnKeyName)) << "no half-made new key";
  ASSERT_TRUE(NextOwnKey(next, why)) << why;
  ASSERT_TRUE(NextOwnKey(again, why)) << why;
  EXPECT_EQ(next, again) << "the one new key until it is taken";
  EXPECT_NE(next, old);
  {
    TestFileSys fs;
    fs.failCall = TestFileSys::kRenameCall;
    fs.failAt = 1;
    fs.failErrno = EIO;
    ScopedFileSys installed(&fs);
    EXPECT_FALSE(TakeNextOwnKey(why));
    EXPECT_FALSE(why.empty());
  }
  ASSERT_TRUE(OwnKey(now, false, why)) << why;
  EXPECT_EQ(now, old) << "the old key in place";
  ASSERT_TRUE(NextOwnKey(again, why)) << why;
  EXPECT_EQ(again, next);
  ASSERT_TRUE(TakeNextOwnKey(why)) << why;
  ASSERT_TRUE(OwnKey(now, false, why)) << why;
  EXPECT_EQ(now, next);
  EXPECT_FALSE(std::filesystem::exists(kNextOwnKeyName));
  struct stat st;
  ASSERT_EQ(::stat(kOwnKeyName, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace melka
