/*
 * Builds the 24 + 64 byte header pairs with which one system asks another for a file or a poll
 * answer, the refusal that goes back, and the sysop's texts about them. The request builders and
 * the refusal share one header routine and then change the fields in which they differ. Nothing is
 * posted here: the results go back to the caller.
 */
#include "formats/requests.h"

#include "toolkit/numtext.h"

namespace melka {

namespace {

// `moment` becomes both madeAt and transferId, so a caller that passes a request's id gets headers
// that carry that id.
void MakeAsk(PacketHeader& h, NetFileHeader& n, int16_t netCase, int16_t fromSystem, int16_t toSystem, double moment) {
  MakePacketHeader(h, NetFilePacket(toSystem, fromSystem, NetFileHeader::kSize));
  MakeNetFileHeaderAt(
      n, {.netType = kNetType, .netCase = netCase, .toSystem = toSystem, .fromSystem = fromSystem, .transferId = moment},
      /*madeAt=*/moment);
}

}  // namespace

// The name's length is not checked here; RequestNameProblem is to be asked first.
void MakeFileRequest(PacketHeader& h, NetFileHeader& n, int16_t fromSystem, int16_t toSystem, const std::string& name,
                     double moment) {
  MakeAsk(h, n, kCaseRequest, fromSystem, toSystem, moment);
  n.SetText(NetFileHeader::kRequestName, NetFileHeader::kRequestNameWidth, name);
}

void MakePollRequest(PacketHeader& h, NetFileHeader& n, int16_t fromSystem, int16_t toSystem, double moment) {
  MakeAsk(h, n, kCasePollRequest, fromSystem, toSystem, moment);
  // A poll request carries no identity of its own.
  n.SetF64(NetFileHeader::kTransferId, 0);
}

std::string RequestedName(const NetFileHeader& n) {
  return n.Text(NetFileHeader::kRequestName, NetFileHeader::kRequestNameWidth);
}

// 12 characters pass, 13 do not.
std::string RequestNameProblem(const std::string& name) {
  if (name.empty()) return "no file name given";
  if (name.size() > NetFileHeader::kRequestNameWidth) return "file name longer than 12 characters";
  return "";
}

std::string RequestRefusalBytes(int16_t fromSystem, int16_t toSystem, const std::string& name, double requestId,
                                const std::string& reason) {
  const std::string why = reason.substr(0, kRefusalReasonMax);
  PacketHeader h;
  NetFileHeader n;
  MakeAsk(h, n, kCaseRequestRefused, fromSystem, toSystem, requestId);
  // Replaces the packet header from MakeAsk, whose body length covers the NetFileHeader alone: a
  // reason of 30 characters gives 64 + 30 = 94 here and a blockLength of 30. With the reason cut
  // to 200 the sum is at most 264, so the cast loses nothing.
  MakePacketHeader(h, NetFilePacket(toSystem, fromSystem, static_cast<int16_t>(NetFileHeader::kSize + why.size())));
  n.SetText(NetFileHeader::kRequestName, NetFileHeader::kRequestNameWidth, name);
  n.SetI32(NetFileHeader::kBlockLength, static_cast<int32_t>(why.size()));
  return NetMessageBytes(h, n) + why;
}

std::string RequestRefusedText(const std::string& name, int16_t bySystem, const std::string& reason) {
  return "Request For '" + name + "' Refused By @" + NumText(bySystem) + ": " + reason;
}

std::string RequestSentText(const std::string& name, int16_t system, const std::string& networkName) {
  return "File '" + name + "' Requested From System @" + NumText(system) + " On " + networkName;
}

}  // namespace melka
