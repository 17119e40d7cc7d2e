// Writes a packet that carries one file of the given size, cut into block
// messages as the sender cuts it, for the receiver benchmark:
//   receive_gen <packet path> <file size in bytes> <file name>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/testsupport/packetwriter.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: receive_gen <packet> <size> <name>\n");
    return 2;
  }
  const long long size = std::atoll(argv[2]);
  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  namespace pw = melka::testpkt;
  const int count = static_cast<int>(size / 32000 + 1);
  std::string data;
  for (int k = 1; k <= count; ++k) {
    pw::Block b;
    b.netCase = k == 1 ? 1 : 2;
    b.blockCount = count;
    b.blockNumber = k;
    b.blockOffset = 32000LL * (k - 1);
    b.fileName = argv[3];
    b.fileSize = size;
    b.blocksLeft = count;
    const long long n = size - b.blockOffset < 32000 ? size - b.blockOffset : 32000;
    b.data.resize(static_cast<size_t>(n));
    for (long long i = 0; i < n; ++i) b.data[static_cast<size_t>(i)] = static_cast<char>((b.blockOffset + i) * 31 >> 3);
    const std::string m = pw::Message(b);
    if (std::fwrite(m.data(), 1, m.size(), out) != m.size()) {
      std::perror(argv[1]);
      return 1;
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
