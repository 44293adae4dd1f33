// Compresses one file with the test encoders of shrink (method 1) or reduce (methods 2 to 5) and
// writes the bare compressed stream, for the benchmark's legacy archive sets.
//
// Usage: legacy_encode shrink|reduce1|reduce2|reduce3|reduce4 INPUT OUTPUT [MAX_FOLLOWERS]
// MAX_FOLLOWERS (reduce only, 0..63, default 32) bounds the members of each follower set: with data
// in which every byte has many different followers, 2^w gives sets that all take w index bits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/decoders/reduce_encoder.h"
#include "tests/decoders/shrink_encoder.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: legacy_encode shrink|reduce1..reduce4 INPUT OUTPUT [MAX_FOLLOWERS]\n");
    return 64;
  }
  TReduceOptions reduceOptions;
  if (argc == 5) {
    char* end = nullptr;
    const unsigned long followers = std::strtoul(argv[4], &end, 10);
    if (*argv[4] == '\0' || *end != '\0' || followers > 63 || std::strncmp(argv[1], "reduce", 6) != 0) {
      std::fprintf(stderr, "legacy_encode: MAX_FOLLOWERS is 0..63, for reduce only\n");
      return 64;
    }
    reduceOptions.MaxFollowers = static_cast<unsigned>(followers);
  }
  std::ifstream in(argv[2], std::ios::binary);
  TBytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) {
    std::fprintf(stderr, "legacy_encode: cannot read %s\n", argv[2]);
    return 1;
  }
  TBytes packed;
  if (std::strcmp(argv[1], "shrink") == 0) {
    if (data.empty()) data.push_back(0);
    // Without partial clears: peers decode the clears of a full table in more than one way.
    TShrinkOptions options;
    options.ClearWhenFull = false;
    packed = ShrinkBytes(data, options);
  } else if (std::strncmp(argv[1], "reduce", 6) == 0 && argv[1][6] >= '1' && argv[1][6] <= '4' && !argv[1][7]) {
    packed = ReduceBytes(data, argv[1][6] - '0', reduceOptions);
  } else {
    std::fprintf(stderr, "legacy_encode: no method %s\n", argv[1]);
    return 64;
  }
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
  return out ? 0 : 1;
}
