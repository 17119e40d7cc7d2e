/*
 * Reads the wrapper's option words and works out when missing blocks of an incoming transfer are
 * next asked for. The configured wait in days comes from those words; both NextAutomaticAsk
 * overloads take such a wait, look up the last recorded ask and share NextAskAfter for the result.
 * NextAskText puts that result into words.
 */
#include "store/nextask.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "store/repairlists.h"
#include "toolkit/dospath.h"
#include "toolkit/fsys.h"

namespace melka {

WrapperWords ReadWrapperOptions(std::vector<std::string>& words, std::string& from) {
  words.clear();
  std::string text;
  // A variable that is set wins even when empty: MELKA.OPT is then not looked at, and the answer
  // is kRead with no words.
  if (const char* env = std::getenv("MELKA_OPTIONS")) {
    from = "MELKA_OPTIONS";
    text = env;
  } else {
    const std::string file = HostPath("MELKA.OPT");
    struct stat st;
    if (CurrentFileSys().StatPath(file.c_str(), &st) != 0) return WrapperWords::kNone;
    from = WholeHostPath("MELKA.OPT");
    std::ifstream opt(file);
    if (!opt) return WrapperWords::kUnreadable;
    for (std::string line; std::getline(opt, line);) {
      const size_t first = line.find_first_not_of(" \t\r");
      // The added space keeps the last word of one line from joining the first of the next.
      if (first != std::string::npos && line[first] != '#') text += line + " ";
    }
  }
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return WrapperWords::kRead;
}

int ConfiguredAskAfterDays() {
  int days = kDefaultAskAfterDays;
  std::vector<std::string> words;
  std::string from;
  if (ReadWrapperOptions(words, from) != WrapperWords::kRead) return days;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& n = words[i + 1];
    // At most six digits, so stoi cannot overflow. A value that does not qualify is ignored, and
    // the last good one wins: "--ask-after 3 --ask-after x" gives 3.
    if (words[i] == "--ask-after" && !n.empty() && n.size() <= 6 && n.find_first_not_of("0123456789") == std::string::npos)
      days = std::stoi(n);
  }
  return days;
}

namespace {

// The answer once the last ask is known (asked false: none is recorded).
NextAsk NextAskAfter(const IncomingTransfer& t, int askAfterDays, bool asked, double askedAt) {
  NextAsk next;
  const double last = t.lastBlockAt != 0 ? t.lastBlockAt : t.firstBlockAt;
  const int32_t missing = t.blocksInAll - t.blocksArrived;
  if (askAfterDays <= 0 || last == 0 || t.fromSystem == 0 || t.blocksInAll <= 0 || missing <= 0) return next;
  // The wait runs from the later event: a last block at 100.5, an ask at 103 and 7 days give 110,
  // or 107.5 with no ask recorded.
  next.at = (asked ? std::max(last, askedAt) : last) + askAfterDays;
  next.blocks = missing;
  return next;
}

// Spares the lookup where NextAskAfter would return no ask anyway. Keep its conditions in step
// with that function's: if it held in more cases, a recorded ask would be ignored and the next one
// would come too early.
bool Unasked(const IncomingTransfer& t, int askAfterDays) {
  return askAfterDays <= 0 || t.fromSystem == 0 || t.blocksInAll <= 0 || t.blocksInAll - t.blocksArrived <= 0 ||
         (t.lastBlockAt == 0 && t.firstBlockAt == 0);
}

}  // namespace

NextAsk NextAutomaticAsk(const std::string& packetDir, const IncomingTransfer& t, int askAfterDays) {
  double askedAt = 0;
  int16_t blocks = 0;
  const bool asked = !Unasked(t, askAfterDays) && LastAsk(packetDir, t.fromSystem, t.transferId, askedAt, blocks);
  return NextAskAfter(t, askAfterDays, asked, askedAt);
}

NextAsk NextAutomaticAsk(const AskTimes& asks, const IncomingTransfer& t, int askAfterDays) {
  double askedAt = 0;
  int16_t blocks = 0;
  const bool asked = !Unasked(t, askAfterDays) && asks.Find(t.fromSystem, t.transferId, askedAt, blocks);
  return NextAskAfter(t, askAfterDays, asked, askedAt);
}

std::string NextAskText(const NextAsk& ask, double now) {
  // A time of 0 stands for no ask and must be tested first, or it would read as overdue below.
  if (ask.at == 0) return "";
  const std::string what = "asks for " + std::to_string(ask.blocks) + " missing " +
                           (ask.blocks == 1 ? "block" : "blocks");
  if (ask.at <= now) return what + " at the next run";
  return what + " on " + ShortDateTime(ask.at).substr(0, 10);
}

}  // namespace melka
