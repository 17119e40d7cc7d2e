/*
 * Walks a run of framed messages and signs the net-file ones bound for systems with a known key.
 * Load must come first: it reads the peers' keys and, when there are some, this system's own.
 * SignedForPeers passes bytes through the installed signer, which is held by pointer and must
 * outlive its use.
 */
#include "keys/signer.h"

#include <cstring>

#include "formats/framing.h"
#include "formats/netformat.h"
#include "toolkit/bytes.h"

namespace melka {

namespace {

const MessageSigner* installed = nullptr;

// The message's header and list for the systems of `to` (a list for two
// or more, the system in toSystem for one), bodyLength given.
std::string HeadFor(const uint8_t* header, const std::vector<int16_t>& to, int32_t bodyLength) {
  // Works on a copy, so fields not set here carry over and the input stays unchanged. The list
  // must not be empty, since to[0] is read for a single system.
  PacketHeader h;
  std::memcpy(h.data(), header, PacketHeader::kSize);
  const bool list = to.size() >= 2;
  h.SetI16(PacketHeader::kToSystem, list ? int16_t{0} : to[0]);
  h.SetI16(PacketHeader::kDestCount, static_cast<int16_t>(list ? to.size() : 0));
  h.SetI32(PacketHeader::kBodyLength, bodyLength);
  return FrameHead(h, to);
}

}  // namespace

bool MessageSigner::Load(const std::string& network, std::string& why) {
  // Cleared first, so a load that fails leaves Signed passing bytes through unsigned.
  haveOwn_ = false;
  if (!peers_.Load(network, why)) return false;
  // Returning here keeps a network without keyed peers from making a key file.
  if (!peers_.Any()) return true;
  if (!OwnKey(secret_, true, why)) return false;
  own_ = PublicOf(secret_);
  haveOwn_ = true;
  return true;
}

std::string MessageSigner::Trailer(int16_t fromSystem, int16_t msgKind, int16_t appNumber, const uint8_t* body,
                                   size_t length) const {
  return MakeTrailer(secret_, fromSystem, msgKind, appNumber, body, length);
}

std::string MessageSigner::Signed(const std::string& bytes) const {
  if (!haveOwn_) return bytes;
  std::string out;
  out.reserve(bytes.size() + 4 * kTrailerSize);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t at = 0;
  while (at < bytes.size()) {
    const FramedMessage f = ReadFrame(b, bytes.size(), at);
    if (!f.Whole()) break;  // not a message this program made: left as it is
    const uint8_t* h = b + at;
    const int32_t body = f.frame.bodyLength;
    const bool netFile = GetI16(h + PacketHeader::kMsgKind) == kMsgKindNetFile &&
                         GetI16(h + PacketHeader::kAppNumber) == kAppNumber;
    std::vector<int16_t> to = DestinationsOf(b, f);
    // No list means the one destination stands in toSystem.
    if (to.empty()) to.push_back(GetI16(h + PacketHeader::kToSystem));
    std::vector<int16_t> keyed, plain;
    for (const int16_t system : to) (Keyed(system) ? keyed : plain).push_back(system);
    if (!netFile || keyed.empty()) {
      out.append(bytes, at, f.have);
    } else {
      const uint8_t* bodyBytes = b + f.BodyAt();
      // Example: a 300-byte body to 2, 3 and 5, with 3 keyed, gives a list message to 2 and 5 of
      // 300 bytes, then one to 3 of 376.
      if (!plain.empty()) {
        out += HeadFor(h, plain, body);
        out.append(reinterpret_cast<const char*>(bodyBytes), static_cast<size_t>(body));
      }
      out += HeadFor(h, keyed, body + static_cast<int32_t>(kTrailerSize));
      out.append(reinterpret_cast<const char*>(bodyBytes), static_cast<size_t>(body));
      // One trailer serves all the keyed systems, because destinations are not signed.
      out += Trailer(GetI16(h + PacketHeader::kFromSystem), kMsgKindNetFile, kAppNumber, bodyBytes,
                     static_cast<size_t>(body));
    }
    at = f.End();
  }
  // Adds what the walk left over after a break; nothing when it reached the end.
  out.append(bytes, at, std::string::npos);
  return out;
}

void InstallSigner(const MessageSigner* signer) { installed = signer; }
const MessageSigner* CurrentSigner() { return installed; }

std::string SignedForPeers(const std::string& bytes) {
  return installed == nullptr ? bytes : installed->Signed(bytes);
}

}  // namespace melka
