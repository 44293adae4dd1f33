// Methods 2 to 5 (reduced with compression factor 1 to 4). The data has two layers, both in one bit
// stream read least significant bit first:
//
// 1. Follower sets, then coded bytes. The stream opens with 256 follower sets, for byte values 255
//    down to 0: a 6-bit count n (0..63), then n 8-bit members. Each byte that follows is coded
//    against the set of the byte decoded before it (0 at the start): with an empty set it is a
//    plain 8-bit value; otherwise a 1 bit introduces a plain 8-bit value and a 0 bit an index into
//    the set of FollowerIndexBits(n) bits (an index at or beyond the set's size yields 0).
// 2. The decoded bytes expand as literals, except that 144 (0x90) introduces either 0 (a literal
//    144) or V [extra length byte] low-distance byte: a copy of length + 3 bytes from distance
//    high * 256 + low + 1, where V holds the length in its low bits (all ones: add the extra byte)
//    and the distance's high part above them. The split of V depends on the factor.
//
// Output collects in the first 16384 bytes of Slide, which the copies address modulo 16384; each
// full window is flushed. Until the first flush a copy from before the entry's first byte yields
// zeros, so no byte of the window that this entry has not written is ever read.
#include "decoders/unreduce.h"

#include <array>
#include <cstring>

#include "decoders/sliding_window.h"
#include "engine/unzip_result.h"
#include "engine/unzip_state.h"
#include "platform/compiler.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t ReduceWindowSize = 16384;
constexpr uint8_t ReduceEscape = 144;
constexpr uint32_t FollowerSetCapacity = 64;
constexpr unsigned FollowerCountBits = 6;  // each set's size, before its members of 8 bits each
// Reduced window addresses are taken 16 bits wide, then wrapped to the window by the copy.
constexpr uint32_t ReduceAddressMask = 0xFFFF;

// Where the byte just decoded stands in the escape sequence.
enum class TReduceStep : uint8_t {
  Plain,         // a literal, or ReduceEscape opening a sequence
  Escaped,       // after ReduceEscape: 0 for a literal ReduceEscape, else V (length and distance)
  LengthByte,    // V's length bits were all ones: this byte adds to the length
  DistanceByte,  // the low 8 bits of the distance; the copy follows
};

// Per compression factor 1..4 (index 0 unused): the bits of V that hold the copy length, how far V
// is shifted for the distance's high part, and the mask of that part. Longest copy
// mask + 255 + 3 (385, 321, 289, 273); farthest distance (distMask + 1) * 256 (512 .. 4096).
constexpr std::array<uint8_t, 5> ReduceLengthMask = {0, 0x7F, 0x3F, 0x1F, 0x0F};
constexpr std::array<uint8_t, 5> ReduceDistShift = {0, 7, 6, 5, 4};
constexpr std::array<uint8_t, 5> ReduceDistMask = {0, 1, 3, 7, 15};
static_assert(ReduceLengthMask.size() == 5 && ReduceDistShift.size() == 5 && ReduceDistMask.size() == 5);

// Bits of the index into a follower set of n members (1..63): enough to write n - 1, at least 1.
constexpr std::array<uint8_t, FollowerSetCapacity> FollowerIndexBits = [] {
  std::array<uint8_t, FollowerSetCapacity> bits{};
  for (uint32_t n = 1; n < FollowerSetCapacity; ++n) {
    uint8_t b = 1;
    while ((1u << b) < n) ++b;
    bits[n] = b;
  }
  return bits;
}();
static_assert(FollowerIndexBits.size() == 64);
static_assert(FollowerIndexBits[1] == 1 && FollowerIndexBits[2] == 1 && FollowerIndexBits[3] == 2 &&
              FollowerIndexBits[8] == 3 && FollowerIndexBits[9] == 4 && FollowerIndexBits[32] == 5 &&
              FollowerIndexBits[33] == 6 && FollowerIndexBits[63] == 6);

// The members of each byte's follower set in the order read; slots at or beyond a set's size are 0.
struct TFollowerSets {
  uint16_t Members[256][FollowerSetCapacity];
};
static_assert(sizeof(TFollowerSets) == 32768);

// Owns the follower sets of one call: allocated from the heap (zero-filled) on construction,
// released on every way out of Unreduce. A heap that refuses raises the out-of-memory failure,
// after the driver has given the entry up.
class TFollowerSetsBlock {
 public:
  TFollowerSetsBlock() : Sets_(static_cast<TFollowerSets*>(PlatAlloc(sizeof(TFollowerSets)))) {
    if (!Sets_) RaiseDecoderOutOfMemory(CodeAddressHere());
    std::memset(Sets_, 0, sizeof(TFollowerSets));
  }
  ~TFollowerSetsBlock() { Release(); }
  TFollowerSetsBlock(const TFollowerSetsBlock&) = delete;
  TFollowerSetsBlock& operator=(const TFollowerSetsBlock&) = delete;
  void Release() {
    PlatFree(Sets_);
    Sets_ = nullptr;
  }
  [[nodiscard]] TFollowerSets& Sets() { return *Sets_; }

 private:
  TFollowerSets* Sets_;
};

// Reads the 256 follower sets, for byte values 255 down to 0.
void LoadFollowerSets(uint8_t* followerCount, TFollowerSets& sets) {
  for (int32_t i = 255; i >= 0; --i) {
    followerCount[i] = static_cast<uint8_t>(TakeBits(FollowerCountBits));
    for (uint32_t j = 0; j < followerCount[i]; ++j) sets.Members[i][j] = static_cast<uint16_t>(TakeBits(8));
  }
}

// Output of one call in the first 16384 bytes of Slide; matches reach at most 4096 bytes back.
using TReduceWindow = TSlidingWindow<ReduceWindowSize>;

}  // namespace

int32_t Unreduce(uint16_t method) {
  if (method < 2 || method > 5) return UZ_NOT_SUPPORTED;
  TUnzipState& s = UnzipState;
  s.BitBuf = 0;
  s.BitCount = 0;
  MarkInBufEmpty();

  TFollowerSetsBlock block;
  TFollowerSets& sets = block.Sets();
  const uint32_t factor = method - 1u;
  const uint32_t lengthMask = ReduceLengthMask[factor];
  const uint32_t distShift = ReduceDistShift[factor];
  const uint32_t distMask = ReduceDistMask[factor];
  uint8_t followerCount[256];
  LoadFollowerSets(followerCount, sets);

  TReduceWindow window{s.Slide};
  uint8_t lastByte = 0;
  TReduceStep step = TReduceStep::Plain;
  uint32_t v = 0;
  uint32_t length = 0;
  int32_t bytesExpected = s.UncompressedSize;

  while (bytesExpected > 0 && !s.InputExhausted && !s.AbortRequested) {
    uint8_t c;
    const uint32_t members = followerCount[lastByte];
    if (members == 0 || TakeBits(1) == 1) {
      c = static_cast<uint8_t>(TakeBits(8));
    } else {
      uint32_t index = TakeBits(FollowerIndexBits[members]);
      c = static_cast<uint8_t>(sets.Members[lastByte][index]);
    }

    switch (step) {
      case TReduceStep::Plain:
        if (c != ReduceEscape) {
          if (!window.Put(c)) return UZ_WRITE_ERROR;
          --bytesExpected;
        } else {
          step = TReduceStep::Escaped;
        }
        break;
      case TReduceStep::Escaped:
        if (c == 0) {
          if (!window.Put(ReduceEscape)) return UZ_WRITE_ERROR;
          --bytesExpected;
          step = TReduceStep::Plain;
        } else {
          v = c;
          length = v & lengthMask;
          step = (length == lengthMask) ? TReduceStep::LengthByte : TReduceStep::DistanceByte;
        }
        break;
      case TReduceStep::LengthByte:
        length += c;
        step = TReduceStep::DistanceByte;
        break;
      case TReduceStep::DistanceByte: {
        uint32_t count = length + 3;
        uint32_t distance = ((v >> distShift) & distMask) * 256 + c + 1;
        uint32_t source = (window.Pos - distance) & ReduceAddressMask;
        bytesExpected -= static_cast<int32_t>(count);
        if (!window.Copy(source, count)) return UZ_WRITE_ERROR;
        step = TReduceStep::Plain;
        break;
      }
    }
    lastByte = c;
  }

  if (s.AbortRequested) return UZ_USER_ABORT;
  return FlushWindow(window.Pos) ? UZ_OK : UZ_WRITE_ERROR;
}
