// A key announced by another system (keys/announce.h): kept as offered, or
// as known at once with --trust-first-key when the system has none yet.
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
  const bool take = known == nullptr && s.trustFirstKey;
  std::string why;
  const bool changed = ChangePeerKeys([&](std::vector<PeerKey>& keys) {
    const PeerKey* offered = FindPeerKey(keys, s.self.network, from, true);
    if (!take && offered != nullptr && offered->key == key) return false;  // offered before
    std::erase_if(keys, [&](const PeerKey& k) {
      return k.system == from && SameNetwork(k.network, s.self.network) && (k.offered || take);
    });
    keys.push_back({s.self.network, from, key, !take, NowDateTime()});
    return true;
  }, why);
  if (!changed) {
    Report(Fault::kNotSaved, "Could Not Keep The Key Announced By " + who + ": " + why);
    return;
  }
  if (take) {
    LogLine("Key " + Fingerprint(key) + " Of " + who + " Taken At First Use (--trust-first-key)");
    if (!s.signer.Load(s.self.network, why)) Report(Fault::kNotSaved, "Could Not Read The Keys Of The Network: " + why);
  } else {
    LogLine("Key " + Fingerprint(key) + " Offered By " + who + ": MELKACMD key accept " + s.self.network + " " +
            std::to_string(from) + " Takes It");
  }
}

}  // namespace melka
