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

#include "decoders/fast_paths.h"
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

// The members of each byte's follower set in the order read, at slots 0 .. size - 1 of its row.
// The slots from the set's size up to 2^IndexBits are 0 (an index beyond the set yields 0), and
// the slots from there to the row's end repeat those first 2^IndexBits slots (slot j holds what
// index j & LowBits(IndexBits) yields), so that a lookup may take the next 6 bits as the index
// whatever the set's width, without waiting for that width. IndexBits holds the bits of an index
// into each set (FollowerIndexBits of its size), 0 for an empty set (whose row is all 0).
//
// When most sets with members have one width (the shared width, see LoadFollowerSets), the fast
// path reads a byte coded against such a set by its flag alone and looks its member up slot-major
// in BySlot (BySlot[j][i] is Members[i][j]), at the slot's row plus the byte before, an address
// that needs no arithmetic on that byte. OtherWidth marks the sets that are not of that width
// (empty ones too), read the general way. Both are written whole before they are read, and only
// then.
struct TFollowerSets {
  uint8_t Members[256][FollowerSetCapacity];
  uint8_t IndexBits[256];
  uint8_t OtherWidth[256];
  uint8_t BySlot[FollowerSetCapacity][256];
  bool AllOfSharedWidth;  // no set marked in OtherWidth
};
// The part that is zeroed for every entry; the rest is written before it is read.
constexpr uint32_t FollowerSetsZeroedBytes = 16384 + 256;
static_assert(sizeof(TFollowerSets) == FollowerSetsZeroedBytes + 256 + 16384 + 1);

// Owns the follower sets of one call: allocated from the heap on construction (the part up to
// FollowerSetsZeroedBytes zero-filled, once), released on every way out of Unreduce. A heap that refuses raises the out-of-memory failure,
// after the driver has given the entry up.
class TFollowerSetsBlock {
 public:
  TFollowerSetsBlock() : Sets_(static_cast<TFollowerSets*>(PlatAllocUnzeroed(sizeof(TFollowerSets)))) {
    if (!Sets_) RaiseDecoderOutOfMemory(CodeAddressHere());
    std::memset(Sets_, 0, FollowerSetsZeroedBytes);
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

// Entries shorter than this are read without a shared width: filling BySlot costs about as much
// as decoding a few KiB.
constexpr int32_t SharedWidthLeastSize = 65536;

// Reads the 256 follower sets, for byte values 255 down to 0. Returns the shared width (the index
// bits of at least half of the sets with members), with OtherWidth and BySlot filled for the fast
// path; 0 when no width is shared so, or when the entry is too short for the cost of BySlot.
uint32_t LoadFollowerSets(uint8_t* followerCount, TFollowerSets& sets, int32_t uncompressedSize) {
  std::array<uint32_t, 8> setsOfWidth{};
  for (int32_t i = 255; i >= 0; --i) {
    followerCount[i] = static_cast<uint8_t>(TakeBits(FollowerCountBits));
    uint8_t* const row = sets.Members[i];
    for (uint32_t j = 0; j < followerCount[i]; ++j) row[j] = static_cast<uint8_t>(TakeBits(8));
    sets.IndexBits[i] = FollowerIndexBits[followerCount[i]];
    ++setsOfWidth[sets.IndexBits[i]];
    if (followerCount[i] == 0) continue;
    for (uint32_t width = 1u << sets.IndexBits[i]; width < FollowerSetCapacity; width *= 2)
      std::memcpy(row + width, row, width);
  }
  if (!LegacyFastPathsBuilt || uncompressedSize < SharedWidthLeastSize) return 0;
  uint32_t shared = 1;
  for (uint32_t width = 2; width < setsOfWidth.size(); ++width)
    if (setsOfWidth[width] >= setsOfWidth[shared]) shared = width;
  if (setsOfWidth[shared] == 0 || 2 * setsOfWidth[shared] < 256 - setsOfWidth[0]) return 0;
  sets.AllOfSharedWidth = setsOfWidth[shared] == 256;
  for (uint32_t i = 0; i < 256; ++i) {
    sets.OtherWidth[i] = sets.IndexBits[i] != shared ? 1 : 0;
    for (uint32_t j = 0; j < FollowerSetCapacity; ++j) sets.BySlot[j][i] = sets.Members[i][j];
  }
  return shared;
}

// Output of one call in the first 16384 bytes of Slide; matches reach at most 4096 bytes back.
using TReduceWindow = TSlidingWindow<ReduceWindowSize>;

// Reads bits a word at a time where the input block allows; with false, a byte at a time alone
// (tests compare the two ways).
bool FastPathEnabled = LegacyFastPathsBuilt;
// Bytes the word reader may load in one item: one refill of 8 bytes, beyond up to 7 it stands at.
constexpr uint32_t FastInputBytes = 16;
// Bits of the longest item: ReduceEscape, V, the extra length byte and the distance byte, each at
// most a flag and 8 bits.
constexpr uint32_t LongestItemBits = 4 * 9;

// What the fast loop reads and leaves of Unreduce's state: the escape sequence is never open at
// its ends.
struct TFastRun {
  const TFollowerSets* Sets;
  uint32_t LengthMask, DistShift, DistMask;  // of the entry's factor
  uint32_t SharedIndexBits;                  // see LoadFollowerSets
  uint8_t LastByte;                          // the byte decoded last, whose set codes the next
  int32_t BytesExpected;                     // output still to come; the loop stops at 0 or below
};

// Decodes literals and whole escape sequences through the word reader while the input block holds
// the bits of a whole sequence and more (bits' block ends at InBytes()[bits.Last]): no refill can
// fall inside an item, so the flags (which change only in a refill) stay as they are, and none of
// the checks between the bytes of a sequence can change its course. At an item's end the byte
// reader holds just the bytes up to the item's last bit, which is what the word reader hands back
// into bits. The state lives in locals while the loop runs. False when a window write failed.
// How the fast loop reads the first layer: every byte the general way; with the shared width, and
// some sets of other widths; with the shared width, which every set has.
enum class TWidths : uint8_t { Any, MostShared, AllShared };

template <TWidths Widths>
UZ_NOINLINE bool DecodeFast(TLocalBitReader& bits, TReduceWindow& window, TFastRun& run) {
  const uint8_t* const inBuf = TLocalBitRegisters::InBytes();
  const uint8_t* const inLimit = inBuf + (bits.Last + 1) - FastInputBytes;
  TWordBitReader word;
  word.Buf = bits.Buf;
  word.Count = bits.Count;
  word.In = inBuf + bits.Pos;
  word.Floor = word.In;
  const uint8_t(*const members)[FollowerSetCapacity] = run.Sets->Members;
  const uint8_t* const indexBitsOf = run.Sets->IndexBits;
  const uint32_t lengthMask = run.LengthMask;
  const uint32_t distShift = run.DistShift;
  const uint32_t distMask = run.DistMask;
  uint8_t last = run.LastByte;
  int32_t bytesExpected = run.BytesExpected;
  uint8_t* const out = window.Bytes;
  uint32_t pos = window.Pos;

  // The next byte of the first layer, whose bits (at most a flag and 8) the reader holds. The
  // bytes of this layer form a chain (each selects the set of the next), so the member is looked
  // up with the next 6 bits whatever the set's width (see TFollowerSets), beside the load of that
  // width rather than after it.
  auto readByteOfAnyWidth = [&]() UZ_LAMBDA_INLINE -> uint8_t {
    const uint32_t indexBits = indexBitsOf[last];
    const uint32_t next = word.Peek(9);
    const uint32_t member = members[last][(next >> 1) & (FollowerSetCapacity - 1)];
    const uint32_t hasFlag = indexBits != 0 ? 1u : 0u;
    const uint32_t literal = (next >> hasFlag) & 0xFFu;
    // 1 for an index into the set: a set with members, and a 0 flag.
    const uint32_t isIndex = hasFlag & ~next;
    last = static_cast<uint8_t>(isIndex ? member : literal);
    word.Dump(isIndex ? 1u + indexBits : 8u + hasFlag);
    return last;
  };
  // With a shared width, a byte coded against a set of that width takes a length that follows
  // from its flag alone, without waiting for the set of the byte before; the others are rare.
  const uint32_t sharedIndexLength = 1 + run.SharedIndexBits;
  const uint8_t(*const bySlot)[256] = run.Sets->BySlot;
  const uint8_t* const otherWidth = run.Sets->OtherWidth;
  auto readByte = [&]() UZ_LAMBDA_INLINE -> uint8_t {
    if constexpr (Widths != TWidths::Any) {
      if (Widths == TWidths::MostShared && UZ_UNLIKELY(otherWidth[last] != 0)) return readByteOfAnyWidth();
      const uint32_t next = word.Peek(9);
      const uint32_t member = bySlot[(next >> 1) & (FollowerSetCapacity - 1)][last];
      const bool isIndex = (next & 1u) == 0;
      last = static_cast<uint8_t>(isIndex ? member : (next >> 1) & 0xFFu);
      word.Dump(isIndex ? sharedIndexLength : 9u);
      return last;
    } else {
      return readByteOfAnyWidth();
    }
  };

  bool written = true;
  while (word.In <= inLimit && bytesExpected > 0) {
    // Topped up whether or not the item needs it: whether it does follows the data, and a branch
    // on it would be mispredicted at every few items.
    static_assert(LongestItemBits <= TWordBitRegisters::WordBits - 8);
    word.Refill();
    uint8_t c = readByte();
    if (c == ReduceEscape) {
      c = readByte();
      if (c != 0) {
        const uint32_t v = c;
        uint32_t length = v & lengthMask;
        if (length == lengthMask) length += readByte();
        const uint32_t count = length + 3;
        const uint32_t distance = ((v >> distShift) & distMask) * 256 + readByte() + 1;
        bytesExpected -= static_cast<int32_t>(count);
        if (UZ_LIKELY(distance <= pos && distance >= 16 && pos + count + 16 <= ReduceWindowSize)) {
          // Behind the write position in this window, 16 bytes at a time: the bytes written past
          // the copy lie ahead of the write position, further than any copy reaches back into the
          // window before (at most 4096 bytes), and are written again before they are read.
          uint8_t* const to = out + pos;
          for (uint32_t done = 0; done < count; done += 16) CopyBlock<16>(to + done, to + done - distance);
          pos += count;
          continue;
        }
        window.Pos = pos;
        if (!window.Copy((pos - distance) & ReduceAddressMask, count)) {
          written = false;
          break;
        }
        pos = window.Pos;
        continue;
      }
      // The escape and 0: a literal ReduceEscape.
      c = ReduceEscape;
    }
    --bytesExpected;
    out[pos++] = c;
    if (UZ_UNLIKELY(pos == ReduceWindowSize)) {
      window.Pos = pos;
      if (!window.FlushIfFull()) {
        written = false;
        break;
      }
      pos = window.Pos;
    }
  }
  window.Pos = pos;
  word.Rewind(inBuf, 0);
  bits.Buf = static_cast<uint32_t>(word.Buf);
  bits.Count = word.Count;
  bits.Pos = static_cast<int32_t>(word.In - inBuf);
  run.LastByte = last;
  run.BytesExpected = bytesExpected;
  return written;
}

}  // namespace

void SetUnreduceFastPath(bool enabled) { FastPathEnabled = enabled; }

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
  const uint32_t sharedIndexBits = LoadFollowerSets(followerCount, sets, s.UncompressedSize);

  TReduceWindow window{s.Slide};
  uint8_t lastByte = 0;
  TReduceStep step = TReduceStep::Plain;
  uint32_t v = 0;
  uint32_t length = 0;
  int32_t bytesExpected = s.UncompressedSize;

  // The next byte of the first layer, coded against the set of the byte before it.
  auto readByte = [&](TLocalBitReader& reader) -> uint8_t {
    const uint32_t members = followerCount[lastByte];
    uint8_t c;
    if (members == 0 || reader.Take(1) == 1)
      c = static_cast<uint8_t>(reader.Take(8));
    else
      c = static_cast<uint8_t>(sets.Members[lastByte][reader.Take(FollowerIndexBits[members])]);
    lastByte = c;
    return c;
  };
  auto copy = [&](uint32_t distanceByte) UZ_LAMBDA_INLINE {
    const uint32_t count = length + 3;
    const uint32_t distance = ((v >> distShift) & distMask) * 256 + distanceByte + 1;
    const uint32_t source = (window.Pos - distance) & ReduceAddressMask;
    bytesExpected -= static_cast<int32_t>(count);
    return window.Copy(source, count);
  };

  // The careful way: one byte of the first layer a round, the escape sequence as a state.
  TLocalBitReader bits;
  bits.Load();
  auto carefulStep = [&]() -> bool {
    const uint8_t c = readByte(bits);
    switch (step) {
      case TReduceStep::Plain:
        if (c != ReduceEscape) {
          if (!window.Put(c)) return false;
          --bytesExpected;
        } else {
          step = TReduceStep::Escaped;
        }
        break;
      case TReduceStep::Escaped:
        if (c == 0) {
          if (!window.Put(ReduceEscape)) return false;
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
      case TReduceStep::DistanceByte:
        if (!copy(c)) return false;
        step = TReduceStep::Plain;
        break;
    }
    return true;
  };

  // Between escape sequences, while the input block holds a whole sequence and more, through the
  // fast loop.
  auto decode = [&]() -> int32_t {
    while (bytesExpected > 0 && !s.InputExhausted && !s.AbortRequested) {
      if (LegacyFastPathsBuilt && FastPathEnabled && step == TReduceStep::Plain &&
          bits.Pos + static_cast<int32_t>(FastInputBytes) <= bits.Last + 1) {
        TFastRun run{&sets, lengthMask, distShift, distMask, sharedIndexBits, lastByte, bytesExpected};
        const bool written = sharedIndexBits == 0     ? DecodeFast<TWidths::Any>(bits, window, run)
                             : sets.AllOfSharedWidth ? DecodeFast<TWidths::AllShared>(bits, window, run)
                                                     : DecodeFast<TWidths::MostShared>(bits, window, run);
        lastByte = run.LastByte;
        bytesExpected = run.BytesExpected;
        if (!written) return UZ_WRITE_ERROR;
        continue;
      }
      if (!carefulStep()) return UZ_WRITE_ERROR;
    }
    return UZ_OK;
  };
  const int32_t result = decode();
  bits.Store();
  if (result != UZ_OK) return result;
  if (s.AbortRequested) return UZ_USER_ABORT;
  return FlushWindow(window.Pos) ? UZ_OK : UZ_WRITE_ERROR;
}
