#include "keys/signer.h"

#include "formats/netformat.h"
#include "toolkit/bytes.h"

namespace melka {

namespace {

const MessageSigner* installed = nullptr;

// The message's header and list for the systems of `to` (a list for two
// or more, the system in toSystem for one), bodyLength given.
std::string HeadFor(const uint8_t* header, const std::vector<int16_t>& to, int32_t bodyLength) {
  std::string head(reinterpret_cast<const char*>(header), PacketHeader::kSize);
  auto* h = reinterpret_cast<uint8_t*>(head.data());
  const bool list = to.size() >= 2;
  PutI16(h + PacketHeader::kToSystem, list ? 0 : to[0]);
  PutI16(h + PacketHeader::kDestCount, static_cast<int16_t>(list ? to.size() : 0));
  PutI32(h + PacketHeader::kBodyLength, bodyLength);
  if (list) {
    for (const int16_t system : to) {
      uint8_t item[2];
      PutI16(item, system);
      head.append(reinterpret_cast<const char*>(item), 2);
    }
  }
  return head;
}

}  // namespace

bool MessageSigner::Load(const std::string& network, std::string& why) {
  haveOwn_ = false;
  if (!peers_.Load(network, why)) return false;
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
  while (at + PacketHeader::kSize <= bytes.size()) {
    const uint8_t* h = b + at;
    const int16_t destCount = GetI16(h + PacketHeader::kDestCount);
    const int32_t body = GetI32(h + PacketHeader::kBodyLength);
    const size_t list = destCount >= 1 ? 2 * static_cast<size_t>(destCount) : 0;
    const size_t whole = PacketHeader::kSize + list + (body > 0 ? static_cast<size_t>(body) : 0);
    if (body < 0 || at + whole > bytes.size()) break;  // not a message this program made: left as it is
    const bool netFile = GetI16(h + PacketHeader::kMsgKind) == kMsgKindNetFile &&
                         GetI16(h + PacketHeader::kAppNumber) == kAppNumber;
    std::vector<int16_t> keyed, plain;
    if (list == 0) {
      (Keyed(GetI16(h + PacketHeader::kToSystem)) ? keyed : plain).push_back(GetI16(h + PacketHeader::kToSystem));
    } else {
      for (size_t i = 0; i < list; i += 2) {
        const int16_t system = GetI16(h + PacketHeader::kSize + i);
        (Keyed(system) ? keyed : plain).push_back(system);
      }
    }
    if (!netFile || keyed.empty()) {
      out.append(bytes, at, whole);
    } else {
      const uint8_t* bodyBytes = h + PacketHeader::kSize + list;
      if (!plain.empty()) {
        out += HeadFor(h, plain, body);
        out.append(reinterpret_cast<const char*>(bodyBytes), static_cast<size_t>(body));
      }
      out += HeadFor(h, keyed, body + static_cast<int32_t>(kTrailerSize));
      out.append(reinterpret_cast<const char*>(bodyBytes), static_cast<size_t>(body));
      out += Trailer(GetI16(h + PacketHeader::kFromSystem), kMsgKindNetFile, kAppNumber, bodyBytes,
                     static_cast<size_t>(body));
    }
    at += whole;
  }
  out.append(bytes, at, std::string::npos);
  return out;
}

void InstallSigner(const MessageSigner* signer) { installed = signer; }
const MessageSigner* CurrentSigner() { return installed; }

std::string SignedForPeers(const std::string& bytes) {
  return installed == nullptr ? bytes : installed->Signed(bytes);
}

}  // namespace melka
