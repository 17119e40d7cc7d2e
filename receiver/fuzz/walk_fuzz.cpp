// libFuzzer target: the receiver's walk over an arbitrary packet, with an
// existing hold list and send list. Any violated check aborts, so that the
// fuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>

#include "receiver/fuzz/walk_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = melka::RunWalk(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "walk_fuzz: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
