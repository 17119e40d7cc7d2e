#include "receiver/signedahead.h"

#include <cstring>
#include <system_error>

#include "formats/framing.h"
#include "formats/netformat.h"
#include "toolkit/bytes.h"

namespace melka {

SignedAhead::Batch::~Batch() {
  for (std::thread& t : workers) t.join();
}

void SignedAhead::Batch::Work() {
  for (size_t i = next.fetch_add(1); i < entries.size(); i = next.fetch_add(1)) {
    Entry& e = *entries[i];
    e.valid = TrailerValidInPlace(e.key, e.fromSystem, kMsgKindNetFile, kAppNumber, e.room.data(),
                                  e.room.size() - kSignedHeadSize);
    e.done.store(true, std::memory_order_release);
    e.done.notify_one();
  }
}

SignedAhead::~SignedAhead() = default;

void SignedAhead::Wait(Entry& e) {
  while (!e.done.load(std::memory_order_acquire)) e.done.wait(false, std::memory_order_acquire);
}

bool SignedAhead::LookAhead(int32_t messageStart, int32_t messageEnd, int32_t packetEnd, const KeyOf& keyOf,
                            const ReadAt& read) {
  // The stretches wholly behind the walk are done with.
  while (!batches_.empty() && batches_.front()->end <= messageStart) batches_.pop_front();
  if (lookedTo_ < 0) {  // the first: the stretch after it is looked at at once
    lookedTo_ = messageEnd;
    lastStart_ = messageStart;
  }
  if (ended_ || messageStart < lastStart_ || lookedTo_ >= packetEnd) return true;
  const int32_t start = lookedTo_;
  const int32_t count = packetEnd - start < kStretch ? packetEnd - start : kStretch;
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  if (!read(start, bytes.data(), count)) return false;
  auto batch = std::make_unique<Batch>();
  batch->start = start;
  size_t at = 0;
  while (at + PacketHeader::kSize <= bytes.size()) {
    const uint8_t* h = bytes.data() + at;
    const Frame frame = FrameOf(h);
    if (!frame.Framed()) {
      ended_ = true;  // no reader steps over it
      break;
    }
    const size_t end = at + static_cast<size_t>(frame.Length());
    if (end > bytes.size()) {
      // Cut by the stretch: the next one begins with it, unless it alone
      // is wider than a stretch (then it is stepped over, left to the walk).
      if (frame.Length() > kStretch) at = end;
      break;
    }
    const size_t body = at + static_cast<size_t>(frame.BodyAt());
    const size_t length = static_cast<size_t>(frame.bodyLength);
    const PublicKey* key = nullptr;
    if (GetI16(h + PacketHeader::kMsgKind) == kMsgKindNetFile && GetI16(h + PacketHeader::kAppNumber) == kAppNumber &&
        length >= NetFileHeader::kSize + kTrailerSize && HasTrailer(bytes.data() + body, length) &&
        (key = keyOf(GetI16(h + PacketHeader::kFromSystem))) != nullptr) {
      auto e = std::make_unique<Entry>();
      e->at = start + static_cast<int32_t>(body);
      e->fromSystem = GetI16(h + PacketHeader::kFromSystem);
      e->key = *key;
      e->room.resize(kSignedHeadSize + length);
      std::memcpy(e->room.data() + kSignedHeadSize, bytes.data() + body, length);
      batch->entries.push_back(std::move(e));
    }
    at = end;
  }
  lastStart_ = start;
  lookedTo_ = start + static_cast<int32_t>(at);
  if (at == 0) ended_ = true;  // nothing whole to step to
  batch->end = lookedTo_;
  if (!batch->entries.empty()) {
    Batch* b = batch.get();
    const size_t workers = b->entries.size() < kWorkers ? b->entries.size() : kWorkers;
    // A worker the system will not start is done without: those started
    // take every entry; with none the walk checks them all itself.
    try {
      for (size_t i = 0; i < workers; ++i) b->workers.emplace_back([b] { b->Work(); });
    } catch (const std::system_error&) {
      if (b->workers.empty()) b->entries.clear();
    }
  }
  batches_.push_back(std::move(batch));
  return true;
}

bool SignedAhead::FoundValid(int32_t at, const PublicKey& key, int16_t fromSystem, const uint8_t* body,
                             int32_t length) {
  for (const auto& batch : batches_) {
    if (at < batch->start || at >= batch->end) continue;
    for (const auto& e : batch->entries) {
      if (e->at != at) continue;
      Wait(*e);
      return e->valid && e->fromSystem == fromSystem && e->key == key &&
             e->room.size() == kSignedHeadSize + static_cast<size_t>(length) &&
             std::memcmp(e->room.data() + kSignedHeadSize, body, static_cast<size_t>(length)) == 0;
    }
  }
  return false;
}

}  // namespace melka
