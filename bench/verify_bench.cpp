// Where the time of checking a signed packet goes: reads a packet of signed
// messages (MELKACMD send to a keyed system) and checks every trailer
// against the key given, timing the reading alone and the checks alone
// (each where it lies in the packet, as the receiver checks a block).
// bench_verify PACKET KEYHEX
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "keys/signature.h"
#include "toolkit/bytes.h"

int main(int argc, char** argv) {
  using namespace melka;
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_verify PACKET KEYHEX\n");
    return 64;
  }
  PublicKey key;
  if (!KeyFromHex(argv[2], key)) return 64;
  const auto t0 = std::chrono::steady_clock::now();
  std::ifstream in(argv[1], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto t1 = std::chrono::steady_clock::now();
  size_t messages = 0, valid = 0;
  auto* b = reinterpret_cast<uint8_t*>(bytes.data());
  for (size_t at = 0; at + 24 <= bytes.size();) {
    const int16_t list = GetI16(b + at + 12);
    const int32_t body = GetI32(b + at + 18);
    const size_t start = at + 24 + (list >= 1 ? 2 * static_cast<size_t>(list) : 0);
    ++messages;
    // Checked in place as the receiver checks it: the signed fields are
    // written over the 6 header bytes before the body, already read.
    if (TrailerValidInPlace(key, GetI16(b + at + 4), GetI16(b + at + 8), GetI16(b + at + 10),
                            b + start - kSignedHeadSize, static_cast<size_t>(body)))
      ++valid;
    at = start + static_cast<size_t>(body);
  }
  const auto t2 = std::chrono::steady_clock::now();
  const double read = std::chrono::duration<double>(t1 - t0).count();
  const double check = std::chrono::duration<double>(t2 - t1).count();
  std::printf("messages %zu valid %zu read %.3f s check %.3f s (%.0f MB/s checked)\n", messages, valid, read, check,
              static_cast<double>(bytes.size()) / 1e6 / check);
  return valid == messages ? 0 : 1;
}
