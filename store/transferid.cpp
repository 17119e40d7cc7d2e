/*
 * Keeps the last transferId of a packet directory in a small file and works out the next one from
 * those already used. Reading and writing go through LastTransferIdRecord, so both use the same
 * offsets and byte order. NextTransferId touches no file: the caller gives it the used values and
 * records the result itself.
 */
#include "store/transferid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "toolkit/checkedio.h"
#include "toolkit/clock.h"
#include "toolkit/fileio.h"

namespace melka {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Rounds because most times of day have no exact binary fraction; cutting could land one second
// low. 1.5 gives 129600.
int64_t Seconds(double dateTime) { return std::llround(dateTime * kSecondsPerDay); }

// The date-time of a second count, built as the clock builds it.
double DateTimeOfSeconds(int64_t seconds) {
  // 129601 splits into day 1 and 43201 seconds, which is 12:00:01.
  const int64_t day = seconds / kSecondsPerDay;
  const int64_t in = seconds % kSecondsPerDay;
  return static_cast<double>(day) +
         TimeFraction(static_cast<int>(in / 3600), static_cast<int>(in / 60 % 60), static_cast<int>(in % 60));
}

}  // namespace

bool ReadLastTransferId(const std::string& packetDir, double& transferId) {
  int16_t handle;
  if (!OpenExistingFile(packetDir + kLastTransferIdName, 0, handle).ok()) return false;
  LastTransferIdRecord r;
  // The length is tested before the read, so a longer file is refused too, not read in part.
  const bool read = FLENGTH(handle) == static_cast<int32_t>(LastTransferIdRecord::kSize) &&
                    ReadExact(handle, r.data(), LastTransferIdRecord::kSize);
  FCLOSE(handle);
  if (!read || r.Text(LastTransferIdRecord::kTag, LastTransferIdRecord::kTagWidth) != kLastTransferIdTag) return false;
  transferId = r.F64(LastTransferIdRecord::kTransferId);
  return true;
}

FileStatus WriteLastTransferId(const std::string& packetDir, double transferId) {
  LastTransferIdRecord r;
  r.SetText(LastTransferIdRecord::kTag, LastTransferIdRecord::kTagWidth, kLastTransferIdTag);
  r.SetF64(LastTransferIdRecord::kTransferId, transferId);
  const std::string name = packetDir + kLastTransferIdName;
  int32_t length = 0;
  const int16_t handle = OpenReadWrite(name, length);
  if (handle == 0) return FileStatus::Failed(FileStep::kOpen, name);
  // One write of the whole record over the old one; a longer file is cut
  // after it (a mode-2 write of nothing sets the end).
  FileStatus status;
  // The cut relies on WriteAt leaving the file standing at byte 16.
  if (!WriteAt(handle, 0, r.data(), LastTransferIdRecord::kSize))
    status = FileStatus::Failed(FileStep::kWrite, name);
  else if (length > static_cast<int32_t>(LastTransferIdRecord::kSize))
    status = WriteHere(handle, name, "", 0);
  FCLOSE(handle);
  return status;
}

// NaN fails both comparisons, so it never reaches the rounding in Seconds.
bool PlausibleTransferId(double transferId) { return transferId >= -657434.0 && transferId < 2958466.0; }

bool SoundTransferId(double transferId) { return std::isfinite(transferId) && transferId > 0; }

bool SameTransferId(double a, double b) { return a == b || std::memcmp(&a, &b, sizeof a) == 0; }

double NextTransferId(double now, const std::vector<double>& used) {
  bool any = false;
  int64_t latest = 0;
  for (const double t : used) {
    if (!PlausibleTransferId(t)) continue;
    // The first plausible value replaces the 0, since counts before day 0 are negative.
    latest = any ? std::max(latest, Seconds(t)) : Seconds(t);
    any = true;
  }
  // Compares whole seconds: a now within the latest second gives latest + 1.
  if (!any || Seconds(now) > latest) return now;
  return DateTimeOfSeconds(latest + 1);
}

}  // namespace melka
