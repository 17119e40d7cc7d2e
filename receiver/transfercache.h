// What the run keeps of the transfers it handles, so that a large file
// costs no open, close or read of its marks per block: the hold and
// arrivals files kept open (receiver/keptfiles.h), and the marks of the
// transfer handled last as they stand on disk. A transfer is forgotten in
// one call before its files are moved or deleted, or after a read or write
// of them failed: the next block opens and reads them afresh.
#pragma once

#include <cstdint>
#include <string>

#include "store/arrivals.h"
#include "receiver/keptfiles.h"

namespace melka {

class TransferCache {
 public:
  // The open handle of a hold file, or of a transfer's arrivals record,
  // opened when it is not kept yet; 0 when it could not be opened.
  int16_t HoldFile(const std::string& holdFile);
  int16_t ArrivalsFile(const std::string& holdDir, double id, int16_t keySystem);

  // The marks of the transfer (transferId and the system its files are
  // named by) as they stand on disk; nullptr when they are not known.
  const Arrivals* Marks(double id, int16_t keySystem) const;
  // The marks of a transfer as they now stand on disk.
  void Remember(const Arrivals& marks);

  // Closes the transfer's hold file (none when empty) and arrivals record
  // where they are kept, and drops the marks known.
  void Forget(const std::string& holdFile, const std::string& arrivalsFile);

 private:
  KeptFiles kept_;
  Arrivals marks_;
  bool haveMarks_ = false;
};

}  // namespace melka
