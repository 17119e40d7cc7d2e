// Messages signed by the system that sent them, on the built programs and
// the stand-in network: sysops exchange keys with MELKACMD key; a file and
// its receipt between two keyed systems go signed and are handled; a file
// or a receipt forged in the name of a keyed system, or a signed one
// altered in one byte, is refused and changes nothing; a system without a
// key still gets today's bytes, also from a send that goes to a keyed and
// an unkeyed system at once.
#include <sys/stat.h>

#include "formats/netformat.h"
#include "send/send.h"
#include "tools/tests/commandsupport.h"
#include "tools/testsupport/waiting.h"

namespace melka::tools::test {
namespace {

using testpkt::Get16;
using testpkt::Get32;

class SignedMessagesTest : public CommandFixture {
 protected:
  // The public key system n shows (64 hex digits); made on first use.
  std::string KeyOf(int n) {
    const RunResult r = Command(n, {"key", "show"});
    EXPECT_EQ(r.status, 0) << r.out;
    const size_t at = r.out.find("Public Key: ");
    return at == std::string::npos ? "" : r.out.substr(at + 12, 64);
  }
  // System a records the key of system b.
  void Learn(int a, int b) {
    const RunResult r = Command(a, {"key", "add", "a", std::to_string(b), KeyOf(b)});
    ASSERT_EQ(r.status, 0) << r.out;
  }
  struct Sent {
    int to = 0, destCount = 0, netCase = 0;
    int32_t body = 0, blockLength = 0;
    bool signedTrailer = false;
  };
  // The messages waiting for the host in a system's packet directory.
  std::vector<Sent> Waiting(int n) {
    const std::string out = WaitingBytes(Sys(n, "NET"));
    std::vector<Sent> all;
    for (size_t at = 0; at + 24 <= out.size();) {
      Sent m;
      m.to = Get16(out, at);
      m.destCount = Get16(out, at + 12);
      m.body = Get32(out, at + 18);
      const size_t body = at + 24 + 2 * static_cast<size_t>(m.destCount >= 1 ? m.destCount : 0);
      if (Get16(out, at + 8) == kMsgKindNetFile) {
        m.netCase = Get16(out, body + 2);
        m.blockLength = Get32(out, body + 22);
        m.signedTrailer = out.substr(body + static_cast<size_t>(m.body) - 4, 4) == "MSIG";
      }
      all.push_back(m);
      at = body + static_cast<size_t>(m.body);
    }
    return all;
  }
  std::string Log(int n) { return ReadFile(Sys(n, "NET/MELKA.LOG")); }
};

TEST_F(SignedMessagesTest, KeysAreShownAddedListedAcceptedAndRemoved) {
  const std::string key = KeyOf(2);
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(KeyOf(2), key) << "made once";
  struct stat st {};
  ASSERT_EQ(::stat(Sys(2, "MELKA.KEY").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const RunResult shown = Command(2, {"key", "show"});
  const size_t fp = shown.out.find("Fingerprint: ");
  ASSERT_NE(fp, std::string::npos) << shown.out;
  const std::string fingerprint = shown.out.substr(fp + 13, 19);
  EXPECT_EQ(Log(2).find(key), std::string::npos) << "no key in the log";

  EXPECT_EQ(Command(1, {"key", "add", "a", "2", key.substr(1)}).status, 64);
  EXPECT_EQ(Command(1, {"key", "add", "a", "2"}).status, 64);
  EXPECT_EQ(Command(1, {"key", "frob"}).status, 64);
  const RunResult added = Command(1, {"key", "add", "a", "2", key});
  ASSERT_EQ(added.status, 0) << added.out;
  EXPECT_EQ(added.out, "Key " + fingerprint + " Of System @ 2 On TRAVONET Added\n");
  const RunResult listed = Command(1, {"key", "list", "a"});
  EXPECT_EQ(listed.out, "key 2 known " + fingerprint + " " + key + "\n");
  EXPECT_EQ(FileSize(Sys(1, "MELKAKEY.DAT")), 64u);
  EXPECT_EQ(Command(1, {"key", "accept", "a", "2"}).status, 65) << "nothing offered";
  const RunResult removed = Command(1, {"key", "remove", "a", "2"});
  EXPECT_EQ(removed.status, 0) << removed.out;
  EXPECT_EQ(Command(1, {"key", "list", "a"}).out, "");
  EXPECT_EQ(Command(1, {"key", "remove", "a", "2"}).status, 65);
}

TEST_F(SignedMessagesTest, AFileAndItsReceiptBetweenKeyedSystemsGoSignedAndArrive) {
  Learn(1, 2);
  Learn(2, 1);
  WriteFile(Sys(1, "F.BIN"), PatternBytes(70000));
  ASSERT_EQ(Command(1, {"send", "a", "F.BIN", "2"}).status, 0);
  const std::vector<Sent> sent = Waiting(1);
  ASSERT_EQ(sent.size(), 3u);
  for (const Sent& m : sent) {
    EXPECT_EQ(m.to, 2);
    EXPECT_TRUE(m.signedTrailer);
    EXPECT_EQ(m.body, 64 + m.blockLength + 76);
  }
  // pktlist names the key each message is signed by (its key id).
  WriteFile(tmp_ / "signed.pkt", WaitingBytes(Sys(1, "NET")));
  const RunResult listed = RunProgram({Bin("pktlist"), tmp_ / "signed.pkt"}, tmp_.path());
  const RunResult own = Command(1, {"key", "show"});
  std::string keyId = own.out.substr(own.out.find("Fingerprint: ") + 13, 19);
  std::erase(keyId, '-');
  size_t named = 0;
  for (size_t at = listed.out.find(", signed by key " + keyId); at != std::string::npos;
       at = listed.out.find(", signed by key " + keyId, at + 1))
    ++named;
  EXPECT_EQ(named, 3u) << listed.out;
  EXPECT_EQ(listed.out.find("does not match"), std::string::npos) << listed.out;
  { const RunResult carried = CarryMail(); ASSERT_EQ(carried.status, 0) << carried.out; }
  EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/F.BIN")), PatternBytes(70000));
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u) << "the signed receipt counted";
  // The log says the file came signed by the known key, with its fingerprint.
  const RunResult shown = Command(1, {"key", "show"});
  const std::string fingerprint = shown.out.substr(shown.out.find("Fingerprint: ") + 13, 19);
  EXPECT_NE(Log(2).find(", receipt sent, signed by known key " + fingerprint + ")"), std::string::npos) << Log(2);
}

TEST_F(SignedMessagesTest, ASendToAKeyedAndAnUnkeyedSystemReachesBothAndTheUnkeyedGetsTodaysBytes) {
  Learn(1, 2);
  Learn(2, 1);
  WriteFile(Sys(1, "F.BIN"), PatternBytes(40000));
  ASSERT_EQ(Command(1, {"send", "a", "F.BIN", "3", "2"}).status, 0);
  const std::vector<Sent> sent = Waiting(1);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(static_cast<int64_t>(WaitingBytes(Sys(1, "NET")).size()), SendLength(40000, 2, 1))
      << "the length reckoned counts both copies";
  for (size_t i = 0; i < sent.size(); i += 2) {
    EXPECT_EQ(sent[i].to, 3);
    EXPECT_FALSE(sent[i].signedTrailer);
    EXPECT_EQ(sent[i].body, 64 + sent[i].blockLength) << "today's bytes";
    EXPECT_EQ(sent[i + 1].to, 2);
    EXPECT_TRUE(sent[i + 1].signedTrailer);
  }
  { const RunResult carried = CarryMail(); ASSERT_EQ(carried.status, 0) << carried.out; }
  EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/F.BIN")), PatternBytes(40000));
  EXPECT_EQ(ReadFileBytes(Sys(3, "DLOADS/SYSOP/F.BIN")), PatternBytes(40000));
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u) << "both receipts counted";
}

TEST_F(SignedMessagesTest, WithoutKeysTheBytesAreTodays) {
  WriteFile(Sys(1, "F.BIN"), PatternBytes(40000));
  ASSERT_EQ(Command(1, {"send", "a", "F.BIN", "3", "2"}).status, 0);
  const std::vector<Sent> sent = Waiting(1);
  ASSERT_EQ(sent.size(), 2u);
  for (const Sent& m : sent) {
    EXPECT_EQ(m.to, 0);
    EXPECT_EQ(m.destCount, 2);
    EXPECT_EQ(m.body, 64 + m.blockLength);
  }
  EXPECT_FALSE(fs::exists(Sys(1, "MELKA.KEY"))) << "no key is made for nothing";
}

// System 1 knows the key of system 2. A file "from" 2 unsigned, one signed
// and then altered in one byte, and a receipt "from" 2 unsigned are refused
// and change nothing; the file as signed is kept.
TEST_F(SignedMessagesTest, ForgedAndAlteredMessagesInTheNameOfAKeyedSystemAreRefused) {
  Learn(1, 2);
  Learn(2, 1);
  WriteFile(Sys(2, "F.BIN"), PatternBytes(1000));
  ASSERT_EQ(Command(2, {"send", "a", "F.BIN", "1"}).status, 0);
  const std::string signedSend = WaitingBytes(Sys(2, "NET"));
  ASSERT_EQ(signedSend.substr(signedSend.size() - 4), "MSIG");

  std::string forged;
  for (testpkt::Block b : testpkt::FileBlocks("G.BIN", std::string(100, 'g'), 46001.5)) {
    b.from = 2;
    b.to = 1;
    forged += testpkt::Message(b);
  }
  RunResult r = Receive(forged);
  EXPECT_EQ(r.status, 65) << r.out;
  EXPECT_FALSE(fs::exists(Sys(1, "DLOADS/SYSOP/G.BIN")));
  EXPECT_NE(Log(1).find("Refused Message From System @ 2: not signed, and the key of system @ 2 is known"),
            std::string::npos)
      << Log(1);

  std::string altered = signedSend;
  altered[24 + 64 + 128 + 10] ^= 1;  // a byte of the file's data
  r = Receive(altered);
  EXPECT_EQ(r.status, 65) << r.out;
  EXPECT_FALSE(fs::exists(Sys(1, "DLOADS/SYSOP/F.BIN")));
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.REC")), 0u) << "no block kept";

  // System 1 sends to 2; a receipt forged in 2's name does not count.
  WriteFile(Sys(1, "S.BIN"), PatternBytes(10));
  ASSERT_EQ(Command(1, {"send", "a", "S.BIN", "2"}).status, 0);
  const std::string list = ReadFile(Sys(1, "NET/MELKATMP.SND"));
  ASSERT_EQ(list.size(), 256u);
  r = Receive(testpkt::Receipt(1, 2, testpkt::GetDouble(list, 0), 46001.0));
  EXPECT_EQ(r.status, 65) << r.out;
  EXPECT_EQ(ReadFile(Sys(1, "NET/MELKATMP.SND")), list);

  r = Receive(signedSend);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFileBytes(Sys(1, "DLOADS/SYSOP/F.BIN")), PatternBytes(1000));
  // Run again, the same signed file counts once: no second copy.
  r = Receive(signedSend);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists(Sys(1, "DLOADS/SYSOP/F-1.BIN")));
}

// A file of more than one gathered write (block 1 is signed again once the
// file's hash is known) to two keyed systems: one signed message per block
// with the list of both (the host writes each one's number into the
// NetFileHeader, which was signed as 0); both get it whole.
TEST_F(SignedMessagesTest, ALargeFileToTwoKeyedSystemsGoesSignedWithTheirList) {
  Learn(1, 2);
  Learn(2, 1);
  Learn(1, 3);
  Learn(3, 1);
  WriteFile(Sys(1, "BIG.BIN"), PatternBytes(2000000));
  ASSERT_EQ(Command(1, {"send", "a", "BIG.BIN", "2", "3"}).status, 0);
  const std::vector<Sent> sent = Waiting(1);
  ASSERT_EQ(sent.size(), 63u);
  for (const Sent& m : sent) {
    EXPECT_EQ(m.destCount, 2);
    EXPECT_TRUE(m.signedTrailer);
  }
  EXPECT_EQ(static_cast<int64_t>(WaitingBytes(Sys(1, "NET")).size()), SendLength(2000000, 2, 2));
  {
    const RunResult carried = CarryMail();
    ASSERT_EQ(carried.status, 0) << carried.out;
  }
  EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/BIG.BIN")), PatternBytes(2000000));
  EXPECT_EQ(ReadFileBytes(Sys(3, "DLOADS/SYSOP/BIG.BIN")), PatternBytes(2000000));
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u);
}

// A key announced: kept as offered until the sysop accepts it; with
// --trust-first-key known at once. Messages are then checked by it.
TEST_F(SignedMessagesTest, AKeyAnnouncedIsOfferedThenAcceptedOrTrustedAtFirstUse) {
  const std::string key1 = KeyOf(1);
  const RunResult announced = Command(1, {"key", "announce", "a", "2"});
  ASSERT_EQ(announced.status, 0) << announced.out;
  {
    const RunResult carried = CarryMail();
    ASSERT_EQ(carried.status, 0) << carried.out;
  }
  const std::string listed = Command(2, {"key", "list", "a"}).out;
  EXPECT_NE(listed.find("key 1 offered "), std::string::npos) << listed;
  EXPECT_NE(listed.find(key1), std::string::npos) << listed;
  EXPECT_NE(Log(2).find("Offered By System @ 1 On TRAVONET: MELKACMD key accept TRAVONET 1 Takes It"),
            std::string::npos)
      << Log(2);
  // Not used yet: an unsigned file "from" 1 is still taken.
  std::string plain;
  for (testpkt::Block b : testpkt::FileBlocks("P.BIN", std::string(10, 'p'), 46001.5)) {
    b.from = 1;
    b.to = 2;
    plain += testpkt::Message(b);
  }
  WriteFile(Sys(2, "NET/IN.PKT"), plain);
  EXPECT_EQ(RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(2)).status, 0);
  EXPECT_TRUE(fs::exists(Sys(2, "DLOADS/SYSOP/P.BIN")));
  ASSERT_EQ(Command(2, {"key", "accept", "a", "1"}).status, 0);
  EXPECT_NE(Command(2, {"key", "list", "a"}).out.find("key 1 known "), std::string::npos);
  fs::remove(Sys(2, "DLOADS/SYSOP/P.BIN"));
  plain.clear();
  for (testpkt::Block b : testpkt::FileBlocks("Q.BIN", std::string(10, 'q'), 46001.75)) {
    b.from = 1;
    b.to = 2;
    plain += testpkt::Message(b);
  }
  WriteFile(Sys(2, "NET/IN.PKT"), plain);
  EXPECT_EQ(RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(2)).status, 65);
  EXPECT_FALSE(fs::exists(Sys(2, "DLOADS/SYSOP/Q.BIN"))) << "unsigned, once the key is known";

  // System 3 trusts the first key it is told.
  ASSERT_EQ(Command(1, {"key", "announce", "a", "3"}).status, 0);
  WriteFile(Sys(3, "NET/IN.PKT"), WaitingBytes(Sys(1, "NET")));
  EXPECT_EQ(RunProgram({Bin("MELKA"), "--trust-first-key", "NET\\IN.PKT"}, Sys(3)).status, 0);
  EXPECT_NE(Command(3, {"key", "list", "a"}).out.find("key 1 known " ), std::string::npos);
  EXPECT_NE(Log(3).find("Taken At First Use (--trust-first-key)"), std::string::npos) << Log(3);
}

// A key announced, accepted, then rotated: MELKACMD key new announces the
// new key signed by the old one to every keyed peer, which takes it at once
// in the old one's place; files then go signed by the new key, and one
// signed by the old key is refused. A new key left by a run that stopped
// is the one the next run announces.
TEST_F(SignedMessagesTest, AKeyAnnouncedAcceptedThenRotatedOnTheNetwork) {
  EXPECT_EQ(Command(1, {"key", "new"}).status, 65) << "no key to replace yet";
  const std::string oldKey = KeyOf(1);
  Learn(1, 2);
  ASSERT_EQ(Command(1, {"key", "announce", "a", "2"}).status, 0);
  {
    const RunResult carried = CarryMail();
    ASSERT_EQ(carried.status, 0) << carried.out;
  }
  ASSERT_EQ(Command(2, {"key", "accept", "a", "1"}).status, 0);
  const std::string oldFile = ReadFile(Sys(1, "MELKA.KEY"));

  // A replacement that stopped after its new key was written.
  ASSERT_EQ(KeyOf(3).size(), 64u);
  fs::copy_file(Sys(3, "MELKA.KEY"), Sys(1, "MELKA.NEW"));
  EXPECT_EQ(Command(1, {"key", "new", "a"}).status, 64);
  const RunResult rotated = Command(1, {"key", "new"});
  ASSERT_EQ(rotated.status, 0) << rotated.out;
  const std::string newKey = KeyOf(1);
  EXPECT_EQ(newKey, KeyOf(3)) << "the new key the stopped run left";
  EXPECT_NE(newKey, oldKey);
  EXPECT_FALSE(fs::exists(Sys(1, "MELKA.NEW")));
  struct stat st {};
  ASSERT_EQ(::stat(Sys(1, "MELKA.KEY").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(rotated.out.find("Announced On TRAVONET To System(s): 2\n"), std::string::npos) << rotated.out;
  EXPECT_NE(rotated.out.find("Public Key: " + newKey), std::string::npos) << rotated.out;
  const std::vector<Sent> sent = Waiting(1);
  ASSERT_EQ(sent.size(), 1u) << "to the keyed system only";
  EXPECT_EQ(sent[0].to, 2);
  EXPECT_EQ(sent[0].netCase, kCaseKeyAnnounce);
  EXPECT_TRUE(sent[0].signedTrailer);
  {
    const RunResult carried = CarryMail();
    ASSERT_EQ(carried.status, 0) << carried.out;
  }
  const std::string listed = Command(2, {"key", "list", "a"}).out;
  EXPECT_NE(listed.find("key 1 known "), std::string::npos) << listed;
  EXPECT_NE(listed.find(newKey), std::string::npos) << listed;
  EXPECT_EQ(listed.find(oldKey), std::string::npos) << listed;
  EXPECT_EQ(listed.find("offered"), std::string::npos) << listed;
  EXPECT_NE(Log(2).find("(Announced Signed By It)"), std::string::npos) << Log(2);

  // Signed by the new key: taken.
  WriteFile(Sys(1, "N.BIN"), PatternBytes(3000));
  ASSERT_EQ(Command(1, {"send", "a", "N.BIN", "2"}).status, 0);
  {
    const RunResult carried = CarryMail();
    ASSERT_EQ(carried.status, 0) << carried.out;
  }
  EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/N.BIN")), PatternBytes(3000));
  // Signed by the old key: refused.
  WriteFile(Sys(1, "MELKA.KEY"), oldFile);
  WriteFile(Sys(1, "O.BIN"), PatternBytes(3000));
  ASSERT_EQ(Command(1, {"send", "a", "O.BIN", "2"}).status, 0);
  WriteFile(Sys(2, "NET/IN.PKT"), WaitingBytes(Sys(1, "NET")));
  EXPECT_EQ(RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(2)).status, 65);
  EXPECT_FALSE(fs::exists(Sys(2, "DLOADS/SYSOP/O.BIN")));
}

// MELKACMD key new stopped (killed, or a write, sync, rename or link
// failing) at each such call in turn: this system keeps a whole key, the old
// or the new one, and run again without a fault it completes: its peer ends
// up knowing the key it then has.
TEST_F(SignedMessagesTest, AKeyReplacementStoppedAnywhereIsCompletedByTheNextRun) {
  KeyOf(1);
  Learn(1, 2);
  Learn(2, 1);
  const std::string saved = tmp_ / "saved";
  fs::copy(net_, saved, fs::copy_options::recursive);
  const std::string oldKey = KeyOf(1);
  int stopped = 0;
  const struct {
    const char* call;
    int times;
  } calls[] = {{"write", 3}, {"fsync", 4}, {"rename", 2}, {"linkat", 1}};
  for (const auto& c : calls) {
    for (const char* fault : {"signal=KILL", "error=ENOSPC"}) {
      for (int when = 1; when <= c.times; ++when) {
        SCOPED_TRACE(std::string(fault) + " at " + c.call + " " + std::to_string(when));
        fs::remove_all(net_);
        fs::copy(saved, net_, fs::copy_options::recursive);
        const RunResult first = RunProgram({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                            "inject=" + std::string(c.call) + ":" + fault + ":when=" +
                                                std::to_string(when),
                                            Bin("MELKACMD"), "key", "new"},
                                           Sys(1));
        const std::string kept = KeyOf(1);
        ASSERT_EQ(kept.size(), 64u) << "a whole key";
        if (first.status != 0) {
          ++stopped;
          EXPECT_EQ(kept, oldKey) << "the old key until the new one is announced";
          const RunResult again = Command(1, {"key", "new"});
          ASSERT_EQ(again.status, 0) << again.out;
        }
        const std::string now = KeyOf(1);
        EXPECT_NE(now, oldKey);
        EXPECT_FALSE(fs::exists(Sys(1, "MELKA.NEW")));
        // An announcement the stopped run had posted comes twice: the second,
        // signed by the old key, is refused once the new key is known.
        const RunResult carried = CarryMail();
        ASSERT_TRUE(carried.status == 0 || first.status != 0) << carried.out;
        const std::string listed = Command(2, {"key", "list", "a"}).out;
        EXPECT_NE(listed.find("key 1 known "), std::string::npos) << listed;
        EXPECT_NE(listed.find(now), std::string::npos) << listed;
      }
    }
  }
  EXPECT_GE(stopped, 8) << "the faults reached the run";
}

// With --signed-only, net-file messages of systems without a known key are
// refused too; a request signed by a keyed system is answered, one forged
// in its name is not.
TEST_F(SignedMessagesTest, SignedOnlyRefusesUnkeyedSystemsAndAForgedRequestIsNotAnswered) {
  std::string plain;
  for (testpkt::Block b : testpkt::FileBlocks("P.BIN", std::string(10, 'p'), 46001.5)) {
    b.from = 3;
    b.to = 1;
    plain += testpkt::Message(b);
  }
  WriteFile(Sys(1, "NET/IN.PKT"), plain);
  EXPECT_EQ(RunProgram({Bin("MELKA"), "--signed-only", "NET\\IN.PKT"}, Sys(1)).status, 65);
  EXPECT_FALSE(fs::exists(Sys(1, "DLOADS/SYSOP/P.BIN")));
  EXPECT_NE(Log(1).find("only signed messages are taken (--signed-only)"), std::string::npos) << Log(1);

  Learn(1, 2);
  Learn(2, 1);
  WriteFile(Sys(1, "DLOADS/TRAVO/A.TXT"), PatternBytes(100));
  WriteFile(Sys(1, "NET/BBSDATA.IND"), std::string("\x01\x00\x02\x00\x03\x00", 6));
  std::string forged = testpkt::NetOnly(1, 2, kCaseRequest, 46002.5, 0, 46002.5);
  testpkt::PutText(forged, 24 + NetFileHeader::kRequestName, NetFileHeader::kRequestNameWidth, "A.TXT");
  // The net-file messages system 1 has written (its notices to its own sysop aside).
  const auto netFile = [&] {
    std::vector<Sent> out;
    for (const Sent& m : Waiting(1))
      if (m.netCase != 0) out.push_back(m);
    return out;
  };
  EXPECT_EQ(Receive(forged).status, 65);
  EXPECT_TRUE(netFile().empty()) << "nothing answered";
  ASSERT_EQ(Command(2, {"request", "a", "1", "A.TXT"}).status, 0);
  EXPECT_EQ(Receive(WaitingBytes(Sys(2, "NET"))).status, 0);
  const std::vector<Sent> answer = netFile();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].to, 2);
  EXPECT_TRUE(answer[0].signedTrailer) << "the file that answers goes signed";
}

// A transfer arriving from a keyed system is listed (MELKACMD list, its
// JSON, MELKAM's [L]) with the fingerprint of the key its blocks are signed
// by.
TEST_F(SignedMessagesTest, ListShowsTheKeyAnArrivingFileIsSignedBy) {
  Learn(1, 2);
  Learn(2, 1);
  WriteFile(Sys(2, "BIG.BIN"), PatternBytes(70000));
  ASSERT_EQ(Command(2, {"send", "a", "BIG.BIN", "1"}).status, 0);
  std::string out = WaitingBytes(Sys(2, "NET"));
  out.resize(24 + 64 + 128 + 32000 + 76);  // block 1 only
  ASSERT_EQ(Receive(out).status, 0);
  const RunResult shown = Command(2, {"key", "show"});
  const std::string fingerprint = shown.out.substr(shown.out.find("Fingerprint: ") + 13, 19);
  const RunResult listed = Command(1, {"list", "a"});
  EXPECT_NE(listed.out.find(" signed=" + fingerprint), std::string::npos) << listed.out;
  // MELKAM's [L] shows it under the transfer's line.
  {
    auto pty = Start("MELKAM", Sys(1));
    PtySession& p = *pty;
    ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
    p.Type("L");
    ASSERT_TRUE(p.WaitForRow(24, "Enter Letter Of Network", kWait)) << p.Screen();
    p.Type("a");
    p.Type(kEnter);
    ASSERT_TRUE(p.WaitForText("Signed By Known Key " + fingerprint, kWait)) << p.Screen();
    int arriving = 0, signedRow = 0;
    for (int r = 3; r <= 22; ++r) {
      if (p.Find(r, "BIG.BIN") > 0) arriving = r;
      if (p.Find(r, "Signed By Known Key") > 0) signedRow = r;
    }
    EXPECT_EQ(signedRow, arriving + 1) << p.Screen();
    p.Type(kEsc);
    ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  }
  const RunResult json = Command(1, {"list", "--json", "a"});
  EXPECT_NE(json.out.find("\"signedBy\": \"" + fingerprint + "\""), std::string::npos) << json.out;
}

}  // namespace
}  // namespace melka::tools::test
