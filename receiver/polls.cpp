// Polls: every poll request is answered with this program's version, and
// every poll return is logged in "POLLDATA.MLK" with a notice for the sysop.
#include "receiver/receiverstate.h"
#include "formats/outbox.h"
#include "receiver/melka.h"
#include "toolkit/checkedio.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "toolkit/numtext.h"
#include "toolkit/product.h"

namespace melka {

void HandlePollRequest(ReceiverState& s) {
  MakePacketHeader(s.buf.header, kMsgKindNetFile, kAppNumber, s.remoteSystem, 0, s.localSystem, 0,
                   NetFileHeader::kSize);
  MakeNetFileHeader(s.buf.net, kNetType, kCasePollReturn, 0, 0, 0, 0, 0, 0, kVersion, 0, 0);
  if (!PostNetMessage(s.buf.header, s.buf.net, s.packetDir)) {
    ReportFailure("Could Not Answer The Poll Of System @" + NumText(s.remoteSystem) + " In " + s.packetDir +
                  kPacketFileName + ": " + ErrorInWords(ErrorWord));
  }
}

void HandlePollReturn(ReceiverState& s) {
  // Appended with one checked write, so that a failure is seen (a gathered
  // write would fail only in the close, which reports nothing).
  const std::string line = "Poll Return - Node @" + NumText(s.remoteSystem) + "  Reg#:" +
                           NumText(s.buf.net.I32(NetFileHeader::kBlockOffset)) + "  Ver:" +
                           NumText(s.buf.net.F64(NetFileHeader::kTransferId)) + "\r\n";
  int32_t length = 0;
  const int16_t log = OpenReadWrite(s.packetDir + kPollLogName, length);
  const bool logged = log != 0 && WriteAt(log, length, line.data(), static_cast<uint16_t>(line.size()));
  if (!logged) {
    ReportFailure("Could Not Log The Poll Return Of System @" + NumText(s.remoteSystem) + " In " + s.packetDir +
                  kPollLogName + ": " + ErrorInWords(ErrorWord));
  }
  FCLOSE(log);
  if (!PostNotice(s.buf.header, kMsgKindOneLineNotice, s.localSystem, s.remoteSystem,
                  "Poll Return From System @" + NumText(s.remoteSystem), s.packetDir)) {
    ReportFailure("Could Not Post The Notice Of The Poll Return Of System @" + NumText(s.remoteSystem) + " In " +
                  s.packetDir + kPacketFileName + ": " + ErrorInWords(ErrorWord));
  }
}

}  // namespace melka
