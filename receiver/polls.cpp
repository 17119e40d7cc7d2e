// Polls: every poll request is answered with this program's version, and
// every poll return is logged in "POLLDATA.MLK" with a notice for the sysop.
#include "receiver/receiverstate.h"
#include "formats/outbox.h"
#include "toolkit/fileio.h"
#include "toolkit/numtext.h"
#include "toolkit/product.h"

namespace melka {

void HandlePollRequest(ReceiverState& s) {
  MakePacketHeader(s.buf.header, kMsgKindNetFile, kAppNumber, s.remoteSystem, 0, s.localSystem, 0,
                   NetFileHeader::kSize);
  MakeNetFileHeader(s.buf.net, kNetType, kCasePollReturn, 0, 0, 0, 0, 0, 0, kVersion, 0, 0);
  PostNetMessage(s.buf.header, s.buf.net, s.packetDir);
}

void HandlePollReturn(ReceiverState& s) {
  int16_t mode = 3;
  int32_t length = 0;
  const int16_t log = OPENFILE(s.packetDir + kPollLogName, mode, length);
  FWRITSTR(log, "Poll Return - Node @" + NumText(s.remoteSystem) + "  Reg#:" +
                    NumText(s.buf.net.I32(NetFileHeader::kBlockOffset)) + "  Ver:" +
                    NumText(s.buf.net.F64(NetFileHeader::kTransferId)));
  FWRITEOL(log);
  FCLOSE(log);
  PostNotice(s.buf.header, kMsgKindOneLineNotice, s.localSystem, s.remoteSystem,
             "Poll Return From System @" + NumText(s.remoteSystem), s.packetDir);
}

}  // namespace melka
