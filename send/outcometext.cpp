/*
 * Maps send outcomes to fixed texts and builds the one for a packet file that could not be
 * written.
 */
#include "send/outcometext.h"

#include "formats/netformat.h"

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
    // Replaces the failure's own outcome once the host holds some blocks, so the text must not say
    // "Nothing Sent".
    case SendOutcome::kLeftToFinish:
      return "Could Not Write P398.NET - Send Finished At The Next Start!!!";
    // Listed without a default label, so that a compiler can warn of an outcome left out.
    case SendOutcome::kOk:
    case SendOutcome::kBadDestinations:
      break;
  }
  return "";
}

std::string NothingWrittenText(const std::string& packetDir, const std::string& what) {
  // The directory must end in its separator: "NET/" gives NET/P398.NET.
  return "Could Not Write " + packetDir + kPacketFileName + " - Nothing " + what + "!!!";
}

}  // namespace melka
