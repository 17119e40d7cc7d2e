// Polls: every poll request is answered with this program's version, and
// every poll return is logged in "POLLDATA.MLK" with a notice for the sysop.
#include <cerrno>

#include "receiver/receiverstate.h"
#include "store/outbox.h"
#include "receiver/melka.h"
#include "receiver/report.h"
#include "toolkit/checkedio.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "toolkit/linefile.h"
#include "toolkit/numtext.h"
#include "toolkit/product.h"
#include "toolkit/runlog.h"

namespace melka {

void HandlePollRequest(ReceiverState& s, const IncomingMessage& m) {
  PacketHeader header;
  NetFileHeader net;
  MakePacketHeader(header, NetFilePacket(m.systems.remote, m.systems.local, NetFileHeader::kSize));
  // A poll's answer carries the version in the transferId's place.
  MakeNetFileHeader(net, {.netType = kNetType, .netCase = kCasePollReturn, .transferId = kVersion});
  if (const FileStatus posted = PostNetMessage(header, net, s.packetDir); !posted.ok()) {
    Report(Fault::kRunFailed, "Could Not Answer The Poll Of System @" + NumText(m.systems.remote) + " In " +
                                  s.packetDir + kPacketFileName + ": " + posted.Words());
  } else {
    LogLine("Poll Of System @" + NumText(m.systems.remote) + " Answered");
  }
}

void HandlePollReturn(ReceiverState& s, const IncomingMessage& m) {
  // Appended with one checked write, so that a failure is seen (a gathered
  // write would fail only in the close, which reports nothing).
  const std::string line = "Poll Return - Node @" + NumText(m.systems.remote) + "  Reg#:" +
                           NumText(m.net.I32(NetFileHeader::kBlockOffset)) + "  Ver:" +
                           NumText(m.net.F64(NetFileHeader::kTransferId)) + "\r\n";
  const std::string pollLog = s.packetDir + kPollLogName;
  // Past its size the poll log is begun again (the older one kept); a
  // rename that fails lets it grow on.
  TurnOverIfLarge(pollLog, OlderName(pollLog));
  if (!AppendWhole(pollLog, line)) {
    Report(Fault::kRunFailed, "Could Not Log The Poll Return Of System @" + NumText(m.systems.remote) + " In " +
                                  pollLog + ": " + ErrnoInWords(errno));
  } else {
    LogLine("Poll Return From System @" + NumText(m.systems.remote) + " Logged In " + pollLog + ": " +
            line.substr(0, line.size() - 2));
  }
  PacketHeader notice;
  if (const FileStatus posted = PostNotice(notice, kMsgKindOneLineNotice, m.systems.local, m.systems.remote,
                                           "Poll Return From System @" + NumText(m.systems.remote), s.packetDir);
      !posted.ok()) {
    Report(Fault::kRunFailed, "Could Not Post The Notice Of The Poll Return Of System @" + NumText(m.systems.remote) +
                                  " In " + s.packetDir + kPacketFileName + ": " + posted.Words());
  }
}

}  // namespace melka
