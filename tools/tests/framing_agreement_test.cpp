// The packet lister's reader and the receiver's walk step over a packet by
// the same framing: on each packet of a table (one-entry and long lists,
// cut short in every part, zero bodies, kinds of other programs and odd
// cases) the built receiver walks as many messages as the reader finds,
// answers the poll requests the reader finds whole, and stops at the damage
// the reader names.
#include <regex>

#include "tools/packet/packet.h"
#include "tools/tests/commandsupport.h"
#include "tools/testsupport/packetreader.h"
#include "tools/testsupport/waiting.h"

namespace melka::tools::test {
namespace {

using namespace testpkt;

std::string List(const std::vector<int>& systems) {
  std::string list(2 * systems.size(), '\0');
  for (size_t i = 0; i < systems.size(); ++i) Put16(list, 2 * i, systems[i]);
  return list;
}

// A poll request to system 1 from system 2 behind a destination list.
std::string ListedPoll(const std::vector<int>& systems) {
  const std::string poll = PollRequest(1, 2);
  std::string header = poll.substr(0, 24);
  Put16(header, 0, 0);
  Put16(header, 12, static_cast<int>(systems.size()));
  return header + List(systems) + poll.substr(24);
}

// A message of another program, with its list and body.
std::string Other(int kind, int app, const std::vector<int>& systems, const std::string& body) {
  return Header(systems.empty() ? 1 : 0, 0, 2, kind, app, static_cast<int>(systems.size()), 34337,
                static_cast<int32_t>(body.size())) +
         List(systems) + body;
}

std::string WithCase(int netCase, int netType = 12) {
  std::string m = PollRequest(1, 2);
  Put16(m, 24, netType);
  Put16(m, 26, netCase);
  return m;
}

class FramingAgreementTest : public CommandFixture {
 protected:
  // The messages the receiver's run says it walked (its log's last "end" line).
  long Walked() {
    const std::string log = ReadFile(Sys(1, "NET/MELKA.LOG"));
    std::smatch last;
    const std::regex end("end, ([0-9]+) messages?, ");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), end); it != std::sregex_iterator(); ++it) last = *it;
    return last.empty() ? -1 : std::stol(last[1]);
  }
  long PollAnswers() {
    long n = 0;
    for (const Posted& m : ReadPosted(WaitingBytes(Sys(1, "NET"))))
      if (m.msgKind == kMsgKindNetFile && Get16(m.body, 2) == kCasePollReturn) ++n;
    return n;
  }
};

TEST_F(FramingAgreementTest, ReaderAndReceiverWalkEveryPacketAlike) {
  const std::string poll = PollRequest(1, 2);
  std::string negativeBody = Other(5, 123, {}, std::string(30, 'x'));
  Put32(negativeBody, 18, -30);
  std::string negativeList = Other(5, 123, {}, std::string(30, 'x'));
  Put16(negativeList, 12, -2);
  std::string deleted = poll;
  Put16(deleted, 8, -1);
  std::vector<int> forty;
  for (int i = 0; i < 40; ++i) forty.push_back(100 + i);
  struct Case {
    const char* what;
    std::string packet;
  } cases[] = {
      {"a one-entry list", ListedPoll({1}) + poll},
      {"a one-entry list of another program", Other(5, 123, {3}, poll) + poll},
      {"a list of ten", ListedPoll({4, 5, 6, 7, 8, 9, 10, 11, 12, 1}) + poll},
      {"a long list of another program", Other(9, 7, forty, std::string(500, 'o')) + poll},
      {"zero bodies", Other(9, 0, {}, "") + Other(27, 398, {}, "") + Other(27, 398, {1}, "") + poll},
      {"odd kinds and cases", WithCase(99) + WithCase(kCaseFirstBlock, 7) + deleted + Other(27, 399, {}, poll) +
                                  Header(1, 1, 2, 15, 0, 0, 34337, 5) + "hello" + poll},
      {"cut inside a header", poll + poll.substr(0, 10)},
      {"cut inside a list", poll + ListedPoll({5, 6, 7, 1}).substr(0, 29)},
      {"cut at the end of a list", poll + ListedPoll({5, 1}).substr(0, 28)},
      {"cut inside a body", poll + ListedPoll({1}).substr(0, 60)},
      {"one byte short", poll + poll.substr(0, poll.size() - 1)},
      {"a negative body length", poll + negativeBody + poll},
      {"a negative list length", poll + negativeList + poll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Sys(1, "NET/MELKA.LOG"));
    for (const auto& e : fs::directory_iterator(Sys(1, "NET")))
      if (e.path().filename().string().rfind("P398", 0) == 0) fs::remove(e.path());
    const Scan scan = ScanPacket(std::vector<uint8_t>(c.packet.begin(), c.packet.end()));
    long whole = 0;
    for (const Message& m : scan.messages)
      if (m.complete && m.HasNetHeader() && m.NetI16(NetFileHeader::kNetType) == kNetType &&
          m.NetI16(NetFileHeader::kNetCase) == kCasePollRequest)
        ++whole;
    const RunResult r = Receive(c.packet);
    EXPECT_EQ(Walked(), static_cast<long>(scan.messages.size())) << r.out;
    EXPECT_EQ(PollAnswers(), whole) << r.out;
    const std::string log = ReadFile(Sys(1, "NET/MELKA.LOG"));
    const bool stopped = log.find("cut short") != std::string::npos ||
                         log.find("runs past the end of the packet") != std::string::npos ||
                         log.find("cannot be walked over") != std::string::npos;
    EXPECT_EQ(stopped, !scan.ok) << scan.error << "\n" << log;
    if (!scan.ok) EXPECT_EQ(r.status, 65) << log;
  }
}

}  // namespace
}  // namespace melka::tools::test
