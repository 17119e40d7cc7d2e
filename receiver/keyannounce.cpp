// A key announced by another system (keys/announce.h): kept as offered, or
// as known at once with --trust-first-key when the system has none yet; a
// new key of a system whose key is known, announced signed by that key,
// takes its place at once.
#include "formats/netformat.h"
#include "keys/announce.h"
#include "keys/keystore.h"
#include "receiver/handlers.h"
#include "receiver/receiverstate.h"
#include "receiver/report.h"
#include "toolkit/clock.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"

namespace melka {

void HandleKeyAnnouncement(ReceiverState& s, const IncomingMessage& m) {
  const int16_t from = m.systems.remote;
  if (m.net.I32(NetFileHeader::kBlockLength) != kAnnouncedKeyLength) {
    Report(s, Fault::kRefused, m.systems, "Refused Key",
           "a key of" + NumText(m.net.I32(NetFileHeader::kBlockLength)) + " bytes, not 32");
    return;
  }
  PublicKey key{};
  if (!s.packet.Read(key.data(), kAnnouncedKeyLength)) {
    PacketNotRead(s);
    return;
  }
  if (!s.self.known) {
    Report(s, Fault::kRefused, m.systems, "Refused Key", "the network of the packet is not known");
    return;
  }
  const std::string who = "System @" + NumText(from) + " On " + s.self.network;
  const PublicKey* known = s.signer.peers().Known(from);
  if (known != nullptr && *known == key) {
    LogLine("Key " + Fingerprint(key) + " Of " + who + " Announced Again: Known Already");
    return;
  }
  // A new key of a known system comes signed by its known key (checked
  // before this handler): the old key vouches for it, so it is taken at
  // once, in the old one's place. Its record keeps the date the system's
  // first key was recorded: transfers begun since then stay signed-only.
  const bool rotated = known != nullptr;
  const std::string oldPrint = rotated ? Fingerprint(*known) : "";
  const bool take = rotated || s.trustFirstKey;
  double since = NowDateTime();
  if (rotated) since = s.signer.peers().KnownSince(from);
  std::string why;
  const bool changed = ChangePeerKeys([&](std::vector<PeerKey>& keys) {
    const PeerKey* offered = FindPeerKey(keys, s.self.network, from, true);
    if (!take && offered != nullptr && offered->key == key) return false;  // offered before
    std::erase_if(keys, [&](const PeerKey& k) {
      return k.system == from && SameNetwork(k.network, s.self.network) && (k.offered || take);
    });
    keys.push_back({s.self.network, from, key, !take, since});
    return true;
  }, why);
  if (!changed) {
    Report(Fault::kNotSaved, "Could Not Keep The Key Announced By " + who + ": " + why);
    return;
  }
  if (take) {
    LogLine("Key " + Fingerprint(key) + " Of " + who +
            (rotated ? " In Place Of " + oldPrint + " (Announced Signed By It)" : " Taken At First Use (--trust-first-key)"));
    if (!s.signer.Load(s.self.network, why)) Report(Fault::kNotSaved, "Could Not Read The Keys Of The Network: " + why);
  } else {
    LogLine("Key " + Fingerprint(key) + " Offered By " + who + ": MELKACMD key accept " + s.self.network + " " +
            std::to_string(from) + " Takes It");
  }
}

}  // namespace melka
