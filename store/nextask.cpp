#include "store/nextask.h"

#include <algorithm>
#include <sstream>

#include "store/repairlists.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"

namespace melka {

namespace {

constexpr const char* kOptionsFileName = "MELKA.OPT";

}  // namespace

int ConfiguredAskAfterDays() {
  int days = kDefaultAskAfterDays;
  ErrorWord = 0;
  const int16_t handle = FOPENNL(kOptionsFileName, 0);
  if (handle == 0) return days;
  const int32_t length = FLENGTH(handle);
  std::string text(static_cast<size_t>(std::clamp<int32_t>(length, 0, 64 * 1024)), '\0');
  if (!text.empty()) FREAD(handle, text.data(), static_cast<uint16_t>(text.size()));
  FCLOSE(handle);
  if (ErrorWord > 0) return days;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '#') continue;
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      if (w != "--ask-after") continue;
      std::string n;
      if (words >> n && !n.empty() && n.size() <= 6 && n.find_first_not_of("0123456789") == std::string::npos)
        days = std::stoi(n);
    }
  }
  return days;
}

NextAsk NextAutomaticAsk(const std::string& packetDir, const IncomingTransfer& t, int askAfterDays) {
  NextAsk next;
  const double last = t.lastBlockAt != 0 ? t.lastBlockAt : t.firstBlockAt;
  const int32_t missing = t.blocksInAll - t.blocksArrived;
  if (askAfterDays <= 0 || last == 0 || t.fromSystem == 0 || t.blocksInAll <= 0 || missing <= 0) return next;
  double askedAt = 0;
  int16_t asked = 0;
  const double from = LastAsk(packetDir, t.fromSystem, t.transferId, askedAt, asked) ? std::max(last, askedAt) : last;
  next.at = from + askAfterDays;
  next.blocks = missing;
  return next;
}

std::string NextAskText(const NextAsk& ask, double now) {
  if (ask.at == 0) return "";
  const std::string what = "asks for " + std::to_string(ask.blocks) + " missing " +
                           (ask.blocks == 1 ? "block" : "blocks");
  if (ask.at <= now) return what + " at the next run";
  return what + " on " + ShortDateTime(ask.at).substr(0, 10);
}

}  // namespace melka
