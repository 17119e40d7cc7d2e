/*
 * Keeps open handles by file name in one KeptFiles, and one transfer's marks in a single slot that
 * the next Remember overwrites.
 */
#include "receiver/transfercache.h"

namespace melka {

int16_t TransferCache::HoldFile(const std::string& holdFile) {
  return kept_.Get(holdFile, [](const std::string& name) { return OpenHoldFile(name); });
}

int16_t TransferCache::ArrivalsFile(const std::string& holdDir, double id, int16_t keySystem) {
  return kept_.Get(ArrivalsFileName(holdDir, id, keySystem),
                   [&](const std::string&) { return OpenArrivals(holdDir, id, keySystem); });
}

const Arrivals* TransferCache::Marks(double id, int16_t keySystem) const {
  // The system must match too, as transfers of two systems may share an id.
  if (!haveMarks_ || marks_.transferId != id || marks_.keySystem != keySystem) return nullptr;
  return &marks_;
}

void TransferCache::Remember(const Arrivals& marks) {
  marks_ = marks;
  haveMarks_ = true;
}

void TransferCache::Forget(const std::string& holdFile, const std::string& arrivalsFile) {
  if (!holdFile.empty()) kept_.Release(holdFile);
  kept_.Release(arrivalsFile);
  // Emptied even when the slot holds another transfer's marks, which Marks then reports as not
  // known.
  haveMarks_ = false;
}

}  // namespace melka
