/*
 * Turns the outcome of a send into fixed wording, and builds the place and reason that can follow
 * it. FailureWhere, SendFailureWhere and LookedInText pass their names through HostWhole, so these
 * read as host paths, while NothingWrittenText puts packetDir in just as given. No state is kept
 * between calls.
 */
#include "send/outcometext.h"

#include <filesystem>

#include "formats/netformat.h"
#include "toolkit/dirs.h"
#include "toolkit/dospath.h"

namespace melka {

const char* SendOutcomeText(SendOutcome outcome) {
  switch (outcome) {
    case SendOutcome::kNotFound:
      return "File Path/Name Not Found....";
    case SendOutcome::kNameTooLong:
      return "File Name Too Long To Send (12 Characters At Most)....";
    case SendOutcome::kTooLarge:
      return "File Too Large To Send....";
    case SendOutcome::kReadFailed:
      return "File Could Not Be Read - Nothing Sent!!!";
    case SendOutcome::kWriteFailed:
      return "Could Not Write P398.NET Or MELKATMP.SND - Nothing Sent!!!";
    case SendOutcome::kPacketFull:
      return "P398.NET Would Grow Past 2 GiB - Nothing Sent!!!";
    // The batch is already sealed here, so the send is committed: saying "Nothing Sent" would
    // invite a second send.
    case SendOutcome::kLeftToFinish:
      return "Could Not Write P398.NET - Send Finished At The Next Start!!!";
    case SendOutcome::kOk:
    case SendOutcome::kBadDestinations:
      break;
  }
  return "";
}

std::string NothingWrittenText(const std::string& packetDir, const std::string& what) {
  return "Could Not Write " + packetDir + kPacketFileName + " - Nothing " + what + "!!!";
}

namespace {

// The host's whole path of a DOS-style name, lexically normal; a directory
// (a name ending in a separator, or an empty one: the current directory)
// keeps a final "/".
std::string HostWhole(const std::string& dosName) {
  const bool directory = dosName.empty() || dosName.back() == '\\' || dosName.back() == '/';
  std::string whole = WholeHostPath(dosName.empty() ? "." : dosName);
  // With no host path the name stays as given, which also keeps back() below off an empty string.
  if (whole.empty()) return dosName;
  whole = std::filesystem::path(whole).lexically_normal().string();
  // Normalising "/srv/bbs/." already gives "/srv/bbs/", so the slash is added only where it is
  // missing.
  if (directory && whole.back() != '/') whole += '/';
  return whole;
}

}  // namespace

std::string FailureWhere(const std::string& dosName, const std::string& why) {
  const std::string where = HostWhole(dosName);
  return why.empty() ? where : where + ": " + why;
}

std::string SendFailureWhere(SendOutcome outcome, const std::string& packetDir, const std::string& fileSpec,
                             const std::string& why) {
  // Only kReadFailed names the file; any other outcome passed in gets the packet directory.
  return FailureWhere(outcome == SendOutcome::kReadFailed ? fileSpec : packetDir, why);
}

std::string LookedInText(const std::string& fileSpec) {
  std::string name = fileSpec;
  std::string dir;
  // FILEPATH changes its arguments, hence the copy of fileSpec.
  FILEPATH(name, dir);
  return "looked in " + HostWhole(dir);
}

}  // namespace melka
