// Writes a packet of notices (messages the receiver passes over by their
// own length) followed by one poll request, for the pass-over benchmark:
//   passover_gen <packet path> <count> <text bytes per notice>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/testsupport/packetwriter.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: passover_gen <packet> <count> <text bytes>\n");
    return 2;
  }
  const long count = std::atol(argv[2]);
  const size_t text = static_cast<size_t>(std::atol(argv[3]));
  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  namespace pw = melka::testpkt;
  const std::vector<uint8_t> notice = pw::BuildMessage(pw::Notice(15, 3, 12, std::string(text, 'n')));
  for (long i = 0; i < count; ++i) {
    if (std::fwrite(notice.data(), 1, notice.size(), out) != notice.size()) {
      std::perror(argv[1]);
      return 1;
    }
  }
  const std::string poll = pw::PollRequest(3, 12);
  if (std::fwrite(poll.data(), 1, poll.size(), out) != poll.size()) {
    std::perror(argv[1]);
    return 1;
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
