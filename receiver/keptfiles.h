// The hold and arrivals files kept open (mode 2) from one block to the next
// of a run, so that a large file costs no open and close per block. At most
// a few are open at once (the oldest is closed for a new one). A file is
// released before it is moved or deleted, or after a failed write, so that
// the next block opens it afresh; the end of the run closes the rest.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace melka {

class KeptFiles {
 public:
  static constexpr size_t kMostKept = 4;

  // The open handle of name, opened by open (never following links) when
  // it is not kept yet; 0 when it could not be opened.
  int16_t Get(const std::string& name, const std::function<int16_t(const std::string&)>& open);
  // Closes name when it is kept.
  void Release(const std::string& name);
  size_t Count() const { return kept_.size(); }

 private:
  std::vector<std::pair<std::string, int16_t>> kept_;
};

}  // namespace melka
