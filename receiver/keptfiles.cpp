/*
 * Handles sit in a vector in opening order, so the front entry is the oldest.
 */
#include "receiver/keptfiles.h"

#include "toolkit/fileio.h"

namespace melka {

int16_t KeptFiles::Get(const std::string& name, const std::function<int16_t(const std::string&)>& open) {
  for (const auto& k : kept_) {
    if (k.first == name) return k.second;
  }
  if (kept_.size() >= kMostKept) Release(kept_.front().first);
  const int16_t h = open(name);
  if (h != 0) kept_.emplace_back(name, h);
  return h;
}

void KeptFiles::Release(const std::string& name) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->first == name) {
      FCLOSE(it->second);
      // Get passes a reference to the front entry's own name, so name must not be read after this
      // erase.
      kept_.erase(it);
      return;
    }
  }
}

}  // namespace melka
