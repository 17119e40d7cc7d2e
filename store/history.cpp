/*
 * Turns the lines of a packet directory's logs into history events, older log first, and hands
 * them on one at a time. ReadHistory splits a line, offers it to the failed-run finder, and only
 * when that completes no failed run asks EventOfText to recognise it by its opening words. Nothing
 * is gathered: each event lives for one call of the callback. The one finder is kept across both
 * logs, so its state carries over from the older to the newer.
 */
#include "store/history.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "store/failedruns.h"
#include "toolkit/doserror.h"
#include "toolkit/linefile.h"
#include "toolkit/runlog.h"

namespace melka {

namespace {

// The text between the end of open (found from at) and the start of close
// found after it; false when either is missing.
bool Between(const std::string& text, size_t at, const std::string& open, const std::string& close,
             std::string& out) {
  const size_t a = text.find(open, at);
  if (a == std::string::npos) return false;
  const size_t b = text.find(close, a + open.size());
  if (b == std::string::npos) return false;
  out = text.substr(a + open.size(), b - a - open.size());
  return true;
}

// With a start position of 0, rfind compares only at the beginning and does not search the rest of
// the line.
bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

bool EndsWith(const std::string& text, const std::string& end) {
  // The size is tested first because the subtraction would wrap round for a text shorter than the
  // ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The system numbers after each "@" of the text ("@ 2", "@2 @3").
std::vector<int> SystemsIn(const std::string& text) {
  std::vector<int> systems;
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    size_t d = at + 1;
    while (d < text.size() && text[d] == ' ') ++d;
    // An "@" with no digit after it adds nothing; atoi stops by itself at the space or comma after
    // the number.
    if (d < text.size() && text[d] >= '0' && text[d] <= '9') systems.push_back(std::atoi(text.c_str() + d));
  }
  return systems;
}

// The KEY of "(transfer KEY" up to the first of the end characters.
std::string KeyAfter(const std::string& text, const char* mark) {
  // The last mark counts, so a file name earlier in the line that contains the same words does not
  // supply the key.
  const size_t at = text.rfind(mark);
  if (at == std::string::npos) return "";
  const size_t from = at + std::strlen(mark);
  const size_t end = text.find_first_of(",) ", from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

const char* HistoryKindName(HistoryKind kind) {
  switch (kind) {
    case HistoryKind::kSent:
      return "sent";
    case HistoryKind::kReceived:
      return "received";
    case HistoryKind::kReceipt:
      return "receipt";
    case HistoryKind::kConfirmed:
      return "confirmed";
    case HistoryKind::kFailed:
      break;
  }
  return "failed";
}

// On false, e may be partly filled (text at least), so a caller must discard it.
bool EventOfText(const std::string& text, HistoryEvent& e) {
  e.text = text;
  if (StartsWith(text, "Sent '")) {
    const size_t to = text.rfind(" to System(s)");
    if (!Between(text, 0, "Sent '", "', ", e.file) || to == std::string::npos) return false;
    e.kind = HistoryKind::kSent;
    e.key = KeyAfter(text, ", transfer ");
    const size_t end = text.rfind(", transfer ");
    // Only the part from " to System(s)" to ", transfer " is searched, so an "@" in the file name
    // or the key is not taken for a system.
    e.systems = SystemsIn(text.substr(to, end == std::string::npos || end < to ? std::string::npos : end - to));
    return true;
  }
  if (StartsWith(text, "Received File '")) {
    const size_t from = text.find("' From System @");
    const size_t as = from == std::string::npos ? from : text.find(" As ", from);
    const size_t transfer = text.rfind(" (transfer ");
    if (as == std::string::npos || transfer == std::string::npos || transfer < as) return false;
    e.kind = HistoryKind::kReceived;
    // 15 is the length of "Received File '". In "Received File 'F.BIN' From System @ 1 As D\F.BIN
    // (transfer K)" from is 20, which gives the 5 characters "F.BIN".
    e.file = text.substr(15, from - 15);
    e.systems = SystemsIn(text.substr(from, as - from));
    e.path = text.substr(as + 4, transfer - as - 4);
    e.key = KeyAfter(text, "(transfer ");
    return true;
  }
  if (StartsWith(text, "Receipt From System @")) {
    const size_t counted = text.find(" Counted: ");
    const size_t forFile = text.find(" For File '");
    // A receipt logged as " Not Counted: " also contains " Counted: ", so the four characters
    // before the match decide; such a line is no event.
    if (counted == std::string::npos || forFile == std::string::npos || forFile > counted ||
        text.compare(counted - 4, 4, " Not") == 0)
      return false;
    e.kind = HistoryKind::kReceipt;
    const size_t nameEnd = text.rfind('\'', counted);
    e.file = text.substr(forFile + 11, nameEnd > forFile + 11 ? nameEnd - forFile - 11 : 0);
    e.systems = SystemsIn(text.substr(0, forFile));
    // The search for the key ends at " Counted: ", so that nothing in the words after it can be
    // taken for the key.
    e.key = KeyAfter(text.substr(0, counted), "(transfer ");
    return true;
  }
  if (StartsWith(text, "File '") && EndsWith(text, " Confirmed By All Destinations")) {
    e.kind = HistoryKind::kConfirmed;
    const size_t transfer = text.find("' (transfer ");
    const size_t on = text.find("' On ");
    // A line without a transfer key has "' On " straight after the name instead, and its key stays
    // empty.
    const size_t nameEnd = transfer != std::string::npos ? transfer : on;
    if (nameEnd == std::string::npos) return false;
    e.file = text.substr(6, nameEnd - 6);
    e.key = transfer != std::string::npos ? KeyAfter(text, "(transfer ") : "";
    return true;
  }
  return false;
}

bool ReadHistory(const std::string& packetDir, const std::string& since,
                 const std::function<void(const HistoryEvent&)>& each, std::string& error) {
  const std::string log = packetDir + kRunLogName;
  FailedRunFinder finder;
  for (const std::string& name : {OlderName(log), log}) {
    int err = 0;
    const bool read = ReadLines(name, 0, [&](std::string_view line, uint64_t) {
      LogLineParts parts;
      if (!SplitLogLine(line, parts)) return true;
      HistoryEvent e;
      FailedRun run;
      // The finder gets the line before the since test, because a run that ends after since may
      // have begun before it.
      if (finder.Take(parts, run)) {
        e.kind = HistoryKind::kFailed;
        e.status = run.status;
        e.started = run.when;
        e.start = run.start;
        e.text = "status " + std::to_string(run.status) + ": " + (run.reason.empty() ? run.start : run.reason);
      } else if (!EventOfText(std::string(parts.text), e)) {
        return true;
      }
      e.when = std::string(parts.when);
      // Stamps of fixed width with the year first sort as text in order of time; one equal to
      // since is kept.
      if (!since.empty() && e.when < since) return true;
      e.program = std::string(parts.program);
      e.pid = std::string(parts.pid);
      each(e);
      return true;
    }, err);
    if (!read) {
      error = name + " cannot be read: " + ErrnoInWords(err);
      return false;
    }
  }
  return true;
}

}  // namespace melka
