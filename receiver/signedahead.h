// The checks of signatures ahead of the walk: the signed messages that lie
// whole in the next stretch of the packet are checked on a few worker
// threads while the walk handles the ones before them. The workers only
// read their own copy of a message's bytes and write nothing else; a
// verdict is used only for the very bytes, key and sender it was computed
// over, and only when it found the signature valid (any other message is
// checked in place by the walk, as without the workers).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "keys/signature.h"

namespace melka {

class SignedAhead {
 public:
  // How far ahead one look reads, and the workers that check it.
  static constexpr int32_t kStretch = 2 << 20;
  static constexpr int kWorkers = 4;
  // The known key of a system, or nullptr.
  using KeyOf = std::function<const PublicKey*(int16_t)>;
  // Reads count bytes of the packet at `at` into dest; false when they did not come.
  using ReadAt = std::function<bool(int32_t at, uint8_t* dest, int32_t count)>;

  SignedAhead() = default;
  SignedAhead(const SignedAhead&) = delete;
  SignedAhead& operator=(const SignedAhead&) = delete;
  ~SignedAhead();

  // Called by the walk at the signed message that ends at messageEnd: when
  // the walk has reached the last stretch looked at, the next one (up to
  // packetEnd) is read and its signed messages handed to the workers.
  // False only when that read failed (the walk then stops as on any read
  // that fails).
  bool LookAhead(int32_t messageStart, int32_t messageEnd, int32_t packetEnd, const KeyOf& keyOf, const ReadAt& read);
  // Whether the body at `at` (length bytes) from fromSystem was found
  // signed by key, by a worker, over exactly these bytes; false when no
  // worker checked it so (then the walk checks it itself).
  bool FoundValid(int32_t at, const PublicKey& key, int16_t fromSystem, const uint8_t* body, int32_t length);

 private:
  struct Entry {
    int32_t at = 0;  // where the body begins in the packet
    int16_t fromSystem = 0;
    PublicKey key{};
    std::vector<uint8_t> room;  // kSignedHeadSize bytes of room, then the body
    bool valid = false;         // written by one worker before done is set
    std::atomic<bool> done{false};
  };
  struct Batch {
    int32_t start = 0, end = 0;  // the stretch of whole messages looked at
    std::vector<std::unique_ptr<Entry>> entries;
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    ~Batch();
    void Work();
  };
  void Wait(Entry& e);

  std::deque<std::unique_ptr<Batch>> batches_;
  int32_t lookedTo_ = -1;    // where the next stretch begins (-1: none looked at yet)
  int32_t lastStart_ = 0;    // where the last stretch begins
  bool ended_ = false;       // nothing more to look at
};

}  // namespace melka
