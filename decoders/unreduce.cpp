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
// into each set (FollowerIndexBits of its size), 0 for an empty set (whose row is all 0). Every row
// and every IndexBits entry is written whole when its set is read.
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
static_assert(sizeof(TFollowerSets) == 16384 + 256 + 256 + 16384 + 1);

// Owns the follower sets of one call: allocated from the heap on construction, released on every
// way out of Unreduce; LoadFollowerSets writes every part before it is read. A heap that refuses
// raises the out-of-memory failure, after the driver has given the entry up.
class TFollowerSetsBlock {
 public:
  TFollowerSetsBlock() : Sets_(static_cast<TFollowerSets*>(PlatAllocUnzeroed(sizeof(TFollowerSets)))) {
    if (!Sets_) RaiseDecoderOutOfMemory(CodeAddressHere());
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

// The low m bytes of a word, m from 0 to 8.
constexpr std::array<uint64_t, 9> LowBytesMask = {0,
                                                  0xFF,
                                                  0xFFFF,
                                                  0xFFFFFF,
                                                  0xFFFFFFFF,
                                                  0xFFFFFFFFFFull,
                                                  0xFFFFFFFFFFFFull,
                                                  0xFFFFFFFFFFFFFFull,
                                                  ~uint64_t{0}};
static_assert(LowBytesMask.size() == 9);
// Per index width 0..6: what repeats a row's first 2^width bytes (a set of up to 8 members, the
// rest of the word 0) over a whole word.
constexpr std::array<uint64_t, 7> RepeatSlotsInWord = {1, 0x0001000100010001ull, 0x0000000100000001ull, 1, 1, 1, 1};
static_assert(RepeatSlotsInWord.size() == 7);

// Writes the whole row of a set of n members (0..63) as TFollowerSets describes it, 8 bytes at a
// time: memberWord(k) gives the members 8k .. 8k + 7 in its bytes, lowest first (the bytes past
// the n-th member are ignored). Sets of up to 8 members, nearly all of them, take one word.
template <class TMemberWord>
UZ_ALWAYS_INLINE void WriteFollowerRow(uint8_t* row, uint32_t n, TMemberWord memberWord) {
  const uint32_t indexBits = FollowerIndexBits[n];
  if (n <= 8) {
    const uint64_t word = (memberWord(0) & LowBytesMask[n]) * RepeatSlotsInWord[indexBits];
    for (uint32_t k = 0; k < FollowerSetCapacity / 8; ++k) std::memcpy(row + 8 * k, &word, 8);
    return;
  }
  // 2, 4 or 8 words of slots, which repeat to the row's end.
  const uint32_t wordsOfSlots = (1u << indexBits) / 8;
  uint64_t words[FollowerSetCapacity / 8];
  for (uint32_t k = 0; k < wordsOfSlots; ++k) {
    const uint32_t inWord = n > 8 * k ? n - 8 * k : 0;
    words[k] = memberWord(k) & LowBytesMask[inWord < 8 ? inWord : 8];
  }
  for (uint32_t k = 0; k < FollowerSetCapacity / 8; ++k) std::memcpy(row + 8 * k, &words[k & (wordsOfSlots - 1)], 8);
}

// Bytes of the input block that one set may span from the byte its count starts in, and the
// bytes beyond them that the reads of its members' words take: a count and 63 members, 510 bits.
constexpr int32_t LongestSetReach = 1 + 64 + 1;

// Reads the 256 follower sets, for byte values 255 down to 0, through bits (the state's registers
// in locals, holding fewer than 8 bits). Returns the shared width (the index bits of at least half
// of the sets with members), with OtherWidth and BySlot filled for the fast path; 0 when no width is
// shared so, or when the entry is too short for the cost of BySlot.
//
// A set that lies wholly in the input block, with the reader holding none of the block before, is
// read straight from the block (fast): its count and its members' words are loaded at their bit
// position, and the reader is put where the byte reader would stand after the set's last field,
// holding the bytes up to that field's last bit. The others are read through bits field by field.
uint32_t LoadFollowerSets(TLocalBitReader& bits, uint8_t* followerCount, TFollowerSets& sets,
                          int32_t uncompressedSize, bool fast) {
  const uint8_t* const inBuf = TLocalBitRegisters::InBytes();
  std::array<uint32_t, 8> setsOfWidth{};
  int32_t next = 255;  // the byte whose set comes next
  // The members of a set read field by field; the words of its row are taken from here, so the
  // bytes past its members hold those of an earlier set or 0 (and are masked off).
  uint8_t members[FollowerSetCapacity] = {};
  auto noteSet = [&](uint32_t n) UZ_LAMBDA_INLINE {
    followerCount[next] = static_cast<uint8_t>(n);
    sets.IndexBits[next] = FollowerIndexBits[n];
    ++setsOfWidth[sets.IndexBits[next]];
    --next;
  };
  while (next >= 0) {
    if (LegacyFastPathsBuilt && fast && bits.Pos + LongestSetReach <= bits.Last + 1 &&
        static_cast<int32_t>(bits.Count) <= 8 * bits.Pos) {
      // The bit position in the block, kept while the sets that follow lie in it too.
      int32_t at = 8 * bits.Pos - static_cast<int32_t>(bits.Count);
      const int32_t lastAt = 8 * (bits.Last + 1 - LongestSetReach);
      do {
        const uint32_t n = (LoadLittleEndian<uint32_t>(inBuf + (at >> 3)) >> (at & 7)) & LowBits(FollowerCountBits);
        const int32_t membersAt = at + static_cast<int32_t>(FollowerCountBits);
        const uint8_t* const from = inBuf + (membersAt >> 3);
        const uint32_t shift = static_cast<uint32_t>(membersAt & 7);
        WriteFollowerRow(sets.Members[next], n, [&](uint32_t k) UZ_LAMBDA_INLINE {
          // The word's 64 bits from bit shift of the 9 bytes at from + 8k.
          return (LoadLittleEndian<uint64_t>(from + 8 * k) >> shift) | (uint64_t{from[8 * k + 8]} << (63 - shift) << 1);
        });
        at = membersAt + 8 * static_cast<int32_t>(n);
        noteSet(n);
      } while (next >= 0 && at <= lastAt);
      // The byte reader holds the rest of the byte the last field ended in (none at a byte's end).
      bits.Pos = (at + 7) >> 3;
      bits.Count = static_cast<uint32_t>(8 * bits.Pos - at);
      bits.Buf = static_cast<uint32_t>(inBuf[bits.Pos - 1]) >> (8 - bits.Count);
      continue;
    }
    const uint32_t n = bits.Take(FollowerCountBits);
    for (uint32_t j = 0; j < n; ++j) members[j] = static_cast<uint8_t>(bits.Take(8));
    WriteFollowerRow(sets.Members[next], n, [&](uint32_t k) UZ_LAMBDA_INLINE { return LoadLittleEndian<uint64_t>(members + 8 * k); });
    noteSet(n);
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
  uint32_t Sequences;                        // copies decoded (added to)
  uint32_t CopiedBytes;                      // the bytes they wrote (added to)
  int32_t TwoChainCredit;                    // see TwoChainCreditStart (carried from run to run)
};

// How the fast loops read the first layer: every byte the general way; with the shared width, and
// some sets of other widths; with the shared width, which every set has.
enum class TWidths : uint8_t { Any, MostShared, AllShared };

// The next byte of the first layer through the word reader, which holds its bits (at most a flag
// and 8), coded against the set of last; last becomes that byte. Returns the bits it took.
//
// The bytes of this layer form a chain (each selects the set of the next), so the member is looked
// up with the next 6 bits whatever the set's width (see TFollowerSets), beside the load of that
// width rather than after it. With a shared width, a byte coded against a set of that width takes
// a length that follows from its flag alone, without waiting for the set of the byte before; the
// others are rare.
template <TWidths Widths, bool ForceSelect = false>
UZ_ALWAYS_INLINE uint32_t ReadFirstLayerByte(TWordBitReader& word, const TFollowerSets& sets,
                                             uint32_t sharedIndexLength, uint8_t& last) {
  auto ofAnyWidth = [&]() UZ_LAMBDA_INLINE -> uint32_t {
    const uint32_t indexBits = sets.IndexBits[last];
    const uint32_t next = word.Peek(9);
    const uint32_t member = sets.Members[last][(next >> 1) & (FollowerSetCapacity - 1)];
    const uint32_t hasFlag = indexBits != 0 ? 1u : 0u;
    const uint32_t literal = (next >> hasFlag) & 0xFFu;
    // 1 for an index into the set: a set with members, and a 0 flag.
    const uint32_t isIndex = hasFlag & ~next;
    last = static_cast<uint8_t>(ForceSelect ? SelectIfZero(isIndex ^ 1u, member, literal) : isIndex ? member : literal);
    const uint32_t used = isIndex ? 1u + indexBits : 8u + hasFlag;
    word.Dump(used);
    return used;
  };
  if constexpr (Widths != TWidths::Any) {
    if (Widths == TWidths::MostShared && UZ_UNLIKELY(sets.OtherWidth[last] != 0)) return ofAnyWidth();
    const uint32_t next = word.Peek(9);
    const uint32_t member = sets.BySlot[(next >> 1) & (FollowerSetCapacity - 1)][last];
    const uint32_t flag = next & 1u;  // 0 for an index
    last = static_cast<uint8_t>(ForceSelect ? SelectIfZero(flag, member, (next >> 1) & 0xFFu)
                                            : flag == 0 ? member : (next >> 1) & 0xFFu);
    const uint32_t used = flag == 0 ? sharedIndexLength : 9u;
    word.Dump(used);
    return used;
  } else {
    return ofAnyWidth();
  }
}

// Hands a fast loop's word reader back into bits as the byte reader would hold it at the end of
// the last item taken (inBuf the input block), and its state into run: the last byte of the first
// layer, the bytes the entry still expects and the counts of copies and of the bytes they wrote.
UZ_ALWAYS_INLINE void HandBack(TWordBitReader& word, const uint8_t* inBuf, TLocalBitReader& bits, TFastRun& run,
                               uint8_t last, int32_t bytesExpected, uint32_t sequences, uint32_t copiedBytes) {
  word.Rewind(inBuf, 0);
  bits.Buf = static_cast<uint32_t>(word.Buf);
  bits.Count = word.Count;
  bits.Pos = static_cast<int32_t>(word.In - inBuf);
  run.LastByte = last;
  run.BytesExpected = bytesExpected;
  run.Sequences += sequences;
  run.CopiedBytes += copiedBytes;
}

// What CopySequence gives back when a window write failed.
constexpr uint32_t SequenceNotWritten = ~0u;

// CopySequence's sequences that are not 16 or more bytes behind the write position in this window.
// Away from the window's end, those under 16 bytes behind repeat their pattern in 8-byte steps, and
// those wholly in the previous window's bytes at the window's end (once a window was written) are
// copied 16 bytes at a time, as the copy's bytes cannot reach them; the rest, few, go the window's
// general way. A branch of its own for each, so that the turn to them costs one misprediction.
UZ_ALWAYS_INLINE uint32_t CopyNearOrFar(TReduceWindow& window, uint8_t* out, uint32_t pos, uint32_t distance,
                                        uint32_t count) {
  if (pos + count + 16 <= ReduceWindowSize) {
    uint8_t* const to = out + pos;
    if (distance <= pos && distance < 16) {
      CopyNearPattern(to, distance, count);
      return pos + count;
    }
    if (distance > pos && count <= distance - pos && !window.FirstPass) {
      const uint8_t* const from = to + ReduceWindowSize - distance;
      for (uint32_t done = 0; done < count; done += 16) CopyBlock<16>(to + done, from + done);
      return pos + count;
    }
  }
  window.Pos = pos;
  if (!window.Copy((pos - distance) & ReduceAddressMask, count)) return SequenceNotWritten;
  return window.Pos;
}

// Copies a sequence's count bytes from distance back to the write position pos of the window whose
// bytes are out (pos the caller's own copy of window.Pos). The write position afterwards, or
// SequenceNotWritten when a window write failed.
UZ_ALWAYS_INLINE uint32_t CopySequence(TReduceWindow& window, uint8_t* out, uint32_t pos, uint32_t distance,
                                       uint32_t count) {
  if (UZ_LIKELY(distance <= pos && distance >= 16 && pos + count + 16 <= ReduceWindowSize)) {
    // Behind the write position in this window, 16 bytes at a time: the bytes written past the
    // copy lie ahead of the write position, further than any copy reaches back into the window
    // before (at most 4096 bytes), and are written again before they are read.
    uint8_t* const to = out + pos;
    for (uint32_t done = 0; done < count; done += 16) CopyBlock<16>(to + done, to + done - distance);
    return pos + count;
  }
  return CopyNearOrFar(window, out, pos, distance, count);
}

// A word reader of the first layer in locals, with the byte it decoded last.
struct TChainReader {
  uint64_t Buf;
  uint32_t Count;
  const uint8_t* In;
  uintptr_t Last;

  [[nodiscard]] UZ_ALWAYS_INLINE int32_t Position(const uint8_t* inBuf) const {
    return static_cast<int32_t>(In - inBuf) * 8 - static_cast<int32_t>(Count);
  }
  // A reader at bit position of the block at inBuf, loaded from there (Refill wants fewer than 64
  // bits held: the last of the 8 bytes loaded stays above Count); the byte before is taken as 0.
  [[nodiscard]] static UZ_ALWAYS_INLINE TChainReader At(const uint8_t* inBuf, int32_t position) {
    return {LoadLittleEndian<uint64_t>(inBuf + (position >> 3)) >> (position & 7),
            TWordBitRegisters::WordBits - 8 - static_cast<uint32_t>(position & 7),
            inBuf + (position >> 3) + (TWordBitRegisters::WordBytes - 1), 0};
  }
};

// The length of the first-layer byte that starts at bit position of the block at inBuf, when every
// set has the shared width (indexLength bits for an index): its flag alone decides.
UZ_ALWAYS_INLINE int32_t SharedWidthLengthAt(const uint8_t* inBuf, int32_t position, uint32_t indexLength) {
  return ((inBuf[position >> 3] >> (position & 7)) & 1) != 0 ? 9 : static_cast<int32_t>(indexLength);
}

// DecodeAhead's state in locals: the word reader over the input block taken from bits and handed
// back into them, and the run's output; with the copy of a sequence and the write of a literal.
// With Counting, the copies and the bytes they wrote are counted into run (see Unreduce).
template <TWidths Widths, bool Counting>
struct TAheadLoop {
  const uint8_t* const InBuf = TLocalBitRegisters::InBytes();
  const uint8_t* InLimit;  // the word reader stops before here: an item's bits are then in the block
  TWordBitReader Word;
  const TFollowerSets& Sets;
  const uint32_t LengthMask, DistShift, DistMask;
  const uint32_t SharedIndexLength;
  uint8_t Last;
  int32_t BytesExpected;
  uint8_t* const Out;
  uint32_t Pos;
  uint32_t Sequences = 0, CopiedBytes = 0;

  UZ_ALWAYS_INLINE TAheadLoop(const TLocalBitReader& bits, const TReduceWindow& window, const TFastRun& run)
      : InLimit(InBuf + (bits.Last + 1) - FastInputBytes),
        Sets(*run.Sets),
        LengthMask(run.LengthMask),
        DistShift(run.DistShift),
        DistMask(run.DistMask),
        SharedIndexLength(1 + run.SharedIndexBits),
        Last(run.LastByte),
        BytesExpected(run.BytesExpected),
        Out(window.Bytes),
        Pos(window.Pos) {
    Word.Buf = bits.Buf;
    Word.Count = bits.Count;
    Word.In = InBuf + bits.Pos;
    Word.Floor = Word.In;
  }

  // The next byte of the first layer (see ReadFirstLayerByte); Last becomes it.
  template <bool ForceSelect = false>
  UZ_ALWAYS_INLINE uint8_t Read(uint32_t& used) {
    used = ReadFirstLayerByte<Widths, ForceSelect>(Word, Sets, SharedIndexLength, Last);
    return Last;
  }

  // The copy of a sequence of V and the distance byte, with its length. False when a window write
  // failed.
  UZ_ALWAYS_INLINE bool Copy(TReduceWindow& window, uint32_t v, uint32_t length, uint32_t distanceByte) {
    const uint32_t count = length + 3;
    const uint32_t distance = ((v >> DistShift) & DistMask) * 256 + distanceByte + 1;
    BytesExpected -= static_cast<int32_t>(count);
    if constexpr (Counting) {
      ++Sequences;
      CopiedBytes += count;
    }
    const uint32_t pos = CopySequence(window, Out, Pos, distance, count);
    if (pos == SequenceNotWritten) {
      Pos = window.Pos;
      return false;
    }
    Pos = pos;
    return true;
  }

  // A literal. False when a window write failed.
  UZ_ALWAYS_INLINE bool Put(TReduceWindow& window, uint8_t c) {
    --BytesExpected;
    Out[Pos++] = c;
    if (UZ_LIKELY(Pos != ReduceWindowSize)) return true;
    window.Pos = Pos;
    const bool written = window.FlushIfFull();
    Pos = window.Pos;
    return written;
  }

  // Puts the word reader at bit position (counted from InBuf) of the block (see TChainReader::At).
  UZ_ALWAYS_INLINE void ReloadAt(int32_t position) {
    const TChainReader at = TChainReader::At(InBuf, position);
    Word.In = at.In;
    Word.Buf = at.Buf;
    Word.Count = at.Count;
  }

  // Hands the reader back into bits as the byte reader would hold it here.
  UZ_ALWAYS_INLINE void Finish(TLocalBitReader& bits, TReduceWindow& window, TFastRun& run) {
    window.Pos = Pos;
    HandBack(Word, InBuf, bits, run, Last, BytesExpected, Sequences, CopiedBytes);
  }
};

// Decodes literals and whole escape sequences through the word reader while the input block holds
// the bits of a whole sequence and more (bits' block ends at InBytes()[bits.Last]): no refill can
// fall inside an item, so the flags (which change only in a refill) stay as they are, and none of
// the checks between the bytes of a sequence can change its course. At an item's end the byte
// reader holds just the bytes up to the item's last bit, which is what the word reader hands back
// into bits. The state lives in locals while the loop runs. With Counting, the copies and the
// bytes they wrote are counted into run (see Unreduce). False when a window write failed.
template <TWidths Widths, bool Counting>
UZ_NOINLINE bool DecodeFast(TLocalBitReader& bits, TReduceWindow& window, TFastRun& run) {
  const uint8_t* const inBuf = TLocalBitRegisters::InBytes();
  const uint8_t* const inLimit = inBuf + (bits.Last + 1) - FastInputBytes;
  TWordBitReader word;
  word.Buf = bits.Buf;
  word.Count = bits.Count;
  word.In = inBuf + bits.Pos;
  word.Floor = word.In;
  const TFollowerSets& sets = *run.Sets;
  const uint32_t lengthMask = run.LengthMask;
  const uint32_t distShift = run.DistShift;
  const uint32_t distMask = run.DistMask;
  const uint32_t sharedIndexLength = 1 + run.SharedIndexBits;
  uint8_t last = run.LastByte;
  int32_t bytesExpected = run.BytesExpected;
  uint8_t* const out = window.Bytes;
  uint32_t pos = window.Pos;
  uint32_t sequences = 0, copiedBytes = 0;
  auto readByte = [&]() UZ_LAMBDA_INLINE -> uint8_t {
    ReadFirstLayerByte<Widths>(word, sets, sharedIndexLength, last);
    return last;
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
        if constexpr (Counting) {
          ++sequences;
          copiedBytes += count;
        }
        const uint32_t copied = CopySequence(window, out, pos, distance, count);
        if (copied == SequenceNotWritten) {
          pos = window.Pos;
          written = false;
          break;
        }
        pos = copied;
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
  HandBack(word, inBuf, bits, run, last, bytesExpected, sequences, copiedBytes);
  return written;
}

// DecodeFast with the first two bytes of each item read at the end of the item before, and the
// byte after them before the turn between a literal and a sequence. Where about as many items are
// sequences as literals, the turn is mispredicted at about every other item, and in DecodeFast each
// misprediction also holds up the chain of the first layer's loads, whose next steps come after the
// turn; here they come before it and keep running while the loop is fetched again. Where most
// items are of one kind, the turn is predicted and this loop's extra moves cost more than they
// save (see Unreduce). c and a are the two bytes read ahead, usedC and usedA their bits, beforeC
// the byte before c; on the way out the reader goes back to c, reloaded from the block, which
// needs the reader to hold no bits of the block before (bits.Count at most 8 * bits.Pos). The
// caller has found the input block and the output unfinished for the first item.
template <TWidths Widths, bool Counting>
UZ_NOINLINE bool DecodeAhead(TLocalBitReader& bits, TReduceWindow& window, TFastRun& run) {
  TAheadLoop<Widths, Counting> loop(bits, window, run);
  uint8_t beforeC = loop.Last;
  uint32_t usedC = 0, usedA = 0, usedT = 0, unused = 0;
  loop.Word.Refill();
  uint8_t c = loop.Read(usedC);
  uint8_t a = loop.Read(usedA);
  bool written = true;
  do {
    static_assert(LongestItemBits <= TWordBitRegisters::WordBits - 8);
    loop.Word.Refill();
    const uint8_t t = loop.Read(usedT);
    if (c != ReduceEscape) {
      written = loop.Put(window, c);
      beforeC = c;
      c = a;
      usedC = usedA;
      a = t;
      usedA = usedT;
      if (!written) break;
      continue;  // to the loop's test
    }
    // The reads from here on select by a conditional move (gcc would make branches of some).
    if (a != 0) {
      const uint32_t v = a;
      uint32_t length = v & loop.LengthMask;
      uint32_t distanceByte = t;
      if (length == loop.LengthMask) {
        length += t;
        distanceByte = loop.template Read<true>(unused);
      }
      written = loop.Copy(window, v, length, distanceByte);
      beforeC = loop.Last;
      if (!written) {
        // Nothing read ahead.
        usedC = usedA = 0;
        break;
      }
      c = loop.template Read<true>(usedC);
    } else {
      // The escape and 0: a literal ReduceEscape; t opens the next item.
      written = loop.Put(window, ReduceEscape);
      beforeC = a;
      c = t;
      usedC = usedT;
      if (!written) {
        usedA = 0;
        break;
      }
    }
    a = loop.template Read<true>(usedA);
  } while (loop.Word.In <= loop.InLimit && loop.BytesExpected > 0);

  loop.ReloadAt(static_cast<int32_t>(loop.Word.In - loop.InBuf) * 8 -
                static_cast<int32_t>(loop.Word.Count + usedC + usedA));
  loop.Last = beforeC;
  loop.Finish(bits, window, run);
  return written;
}

// Bytes of the first layer that DecodeTwoPass decodes ahead in one round, a multiple of
// TwoPassBytesPerRefill.
constexpr uint32_t TwoPassChunk = 2040;
// A sequence's count (its length + 3, before an extra length byte) and the distance before its low
// byte, by V, for the factors 1..4 (index 0 unused); LongCount is the count whose V is followed by
// an extra length byte.
struct TSequenceCodes {
  std::array<uint16_t, 256> Count;
  std::array<uint16_t, 256> DistanceBase;
  uint16_t LongCount;
};
constexpr std::array<TSequenceCodes, 5> SequenceCodes = [] {
  std::array<TSequenceCodes, 5> codes{};
  for (uint32_t factor = 1; factor <= 4; ++factor) {
    for (uint32_t v = 0; v < 256; ++v) {
      codes[factor].Count[v] = static_cast<uint16_t>((v & ReduceLengthMask[factor]) + 3);
      codes[factor].DistanceBase[v] =
          static_cast<uint16_t>(((v >> ReduceDistShift[factor]) & ReduceDistMask[factor]) * 256 + 1);
    }
    codes[factor].LongCount = static_cast<uint16_t>(ReduceLengthMask[factor] + 3);
  }
  return codes;
}();
static_assert(SequenceCodes[1].Count[0xFF] == 130 && SequenceCodes[1].DistanceBase[0x80] == 257 &&
              SequenceCodes[4].LongCount == 18 && SequenceCodes[4].DistanceBase[0xF0] == 3841);

// Pass 2's items without checks of their own (see DecodeTwoPass): while the window has room for
// the item's literals, the longest sequence and the 16 bytes its copy may write beyond (so that no
// flush falls inside), and while the entry expects more than those literals and the longest
// sequence write.
constexpr uint32_t TwoPassLongestCopy = 0x7F + 255 + 3;
constexpr uint32_t TwoPassLastItemPos = ReduceWindowSize - TwoPassLongestCopy - 16;
// First-layer bytes read per refill: each takes at most a flag and 8 bits, and a refill leaves 56.
constexpr uint32_t TwoPassBytesPerRefill = 6;
static_assert(TwoPassBytesPerRefill * 9 <= TWordBitRegisters::WordBits - 8 &&
              TwoPassChunk % TwoPassBytesPerRefill == 0);

// The index of the first ReduceEscape among the 8 bytes at p, 8 when there is none. Where a byte
// equals the escape, x has a zero byte; the lowest byte flagged by the borrow test is the first
// zero (flags above a zero may be false, never below it).
UZ_ALWAYS_INLINE uint32_t FirstEscapeIn8(const uint8_t* p) {
  const uint64_t x = LoadLittleEndian<uint64_t>(p) ^ 0x9090909090909090ull;
  const uint64_t zero = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
  return zero == 0 ? 8u : static_cast<uint32_t>(__builtin_ctzll(zero)) >> 3;
}

// The index of the first ReduceEscape among the 16 bytes at p, 16 when there is none.
UZ_ALWAYS_INLINE uint32_t FirstEscapeIn16(const uint8_t* p) {
  const uint32_t k = FirstEscapeIn8(p);
  return k == 8 ? k + FirstEscapeIn8(p + 8) : k;
}

// What TakeItems reads and leaves: the buffer of first-layer bytes with the bits of its escapes
// whose item's 4 bytes lie in it (one word per 64 bytes, Words of them), the first byte not taken
// (I), the write position in the window (Pos, at least 16), the last write position at which an
// item may start (PosLimit), and the copies taken and the bytes they wrote.
struct TItemRun {
  const uint8_t* Layer;
  const uint64_t* Escapes;
  uint32_t Words;
  uint32_t I, Pos;
  uint32_t PosLimit;
  uint32_t Sequences, CopiedBytes;
};

// Pass 2's items away from the buffer's end, the window's end and the entry's end (see
// DecodeTwoPass), which need none of the checks of the general way: literals up to the next escape
// in one block store, then the sequence (or the literal ReduceEscape) that it opens. The next
// escape comes from the escape bits (those of word w for the bytes 64w .. 64w + 63), so that the
// step from one item to the next waits on no load of the buffer; a sequence's count and distance
// come from its V through a table. Stops at the first item it may not take; false when a window
// write failed. A function of its own, so that the loop has the registers to itself.
template <bool Counting>
UZ_NOINLINE bool TakeItems(TItemRun& run, TReduceWindow& window, const TSequenceCodes& codes) {
  const uint8_t* const layer = run.Layer;
  // Indexes and positions pointer-wide, so that addresses need no widening. An item may start
  // where its 4 bytes lie in the buffer: the escape bits are those of such escapes alone.
  const uintptr_t posLimit = run.PosLimit;
  const uintptr_t wordsEnd = uintptr_t{64} * run.Words;
  const uintptr_t longCount = codes.LongCount;
  uint8_t* const out = window.Bytes;
  uintptr_t i = run.I, pos = run.Pos;
  uint32_t sequences = 0, copiedBytes = 0;
  bool written = true;
  uintptr_t base = i & ~uintptr_t{63};
  uint64_t bitsLeft = run.Escapes[base / 64] & (~0ull << (i & 63));
  for (;;) {
    if (bitsLeft == 0) {
      base += 64;
      if (base >= wordsEnd) break;
      bitsLeft = run.Escapes[base / 64];
      continue;
    }
    const uintptr_t e = base + LowestSetBitIndex(bitsLeft);
    bitsLeft &= bitsLeft - 1;
    if (UZ_UNLIKELY(e < i)) continue;  // a byte of the sequence before that equals ReduceEscape
    const uintptr_t k = e - i;         // literals before the escape
    if (pos + k > posLimit) break;
    // One store whatever the count (a branch on a count of 0, 1 or 2 would be mispredicted).
    CopyBlock<16>(out + pos, layer + i);
    if (UZ_UNLIKELY(k > 16))
      for (uintptr_t done = 16; done < k; done += 16) CopyBlock<16>(out + pos + done, layer + i + done);
    pos += k;
    const uintptr_t v = layer[e + 1];
    if (UZ_UNLIKELY(v == 0)) {
      out[pos++] = ReduceEscape;
      i = e + 2;
      continue;
    }
    uintptr_t count = codes.Count[v];
    const uintptr_t distanceBase = codes.DistanceBase[v];
    // The distance byte follows V, or V and the extra length byte; the item ends with it.
    uintptr_t distanceByte;
    if (UZ_UNLIKELY(count == longCount)) {
      count += layer[e + 2];
      distanceByte = layer[e + 3];
      i = e + 4;
    } else {
      distanceByte = layer[e + 2];
      i = e + 3;
    }
    const uintptr_t distance = distanceBase + distanceByte;
    if constexpr (Counting) {
      ++sequences;
      copiedBytes += static_cast<uint32_t>(count);
    }
    if (UZ_LIKELY(distance - 16 <= pos - 16)) {
      // 16 <= distance <= pos: behind the write position in this window (see CopySequence).
      uint8_t* const to = out + pos;
      CopyBlock<16>(to, to - distance);
      if (UZ_UNLIKELY(count > 16))
        for (uintptr_t done = 16; done < count; done += 16) CopyBlock<16>(to + done, to + done - distance);
      pos += count;
    } else {
      const uint32_t copied = CopyNearOrFar(window, out, static_cast<uint32_t>(pos), static_cast<uint32_t>(distance),
                                            static_cast<uint32_t>(count));
      if (copied == SequenceNotWritten) {
        written = false;
        pos = window.Pos;
        break;
      }
      pos = copied;
    }
  }
  run.I = static_cast<uint32_t>(i);
  run.Pos = static_cast<uint32_t>(pos);
  run.Sequences = sequences;
  run.CopiedBytes = copiedBytes;
  return written;
}

// The first layer's chain when every set has the shared width: BySlot, the bits of a row's offset
// in it (the index bits above the flag, shifted left by 7), and the length of a byte given by an
// index (1 + the width).
struct TSharedWidthChain {
  const uint8_t* BySlot;
  uintptr_t RowBits;
  uint32_t IndexLength;

  // The length of the byte that starts at bit position of the block, by its flag.
  [[nodiscard]] UZ_ALWAYS_INLINE int32_t LengthAt(const uint8_t* inBuf, int32_t position) const {
    return SharedWidthLengthAt(inBuf, position, IndexLength);
  }

  // One refill and the TwoPassBytesPerRefill bytes that follow it, stored at to.
  UZ_ALWAYS_INLINE void Group(TChainReader& r, uint8_t* to) const {
    r.Buf |= LoadLittleEndian<uint64_t>(r.In) << r.Count;
    r.In += (TWordBitRegisters::WordBits - 1 - r.Count) >> 3;
    r.Count |= TWordBitRegisters::WordBits - 8;
    uint64_t buf = r.Buf;
    uint32_t count = r.Count;
    uintptr_t last = r.Last;
    for (uint32_t k = 0; k < TwoPassBytesPerRefill; ++k) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
      // One step in the fewest instructions: the member at the row of the index bits (above the
      // flag) and the byte before, the literal (the 8 bits above the flag), then one test of the
      // flag for both selects (the byte and its length), the length shifted out, the byte stored
      // (on its own: compilers tend to merge the six stores at a cost).
      uintptr_t row, literal;
      uint32_t member, used;
      __asm__(
          "mov %[buf], %[row]\n\t"
          "shl $7, %[row]\n\t"
          "and %[rowBits], %[row]\n\t"
          "add %[bySlot], %[row]\n\t"
          "movzbl (%[row],%[last]), %[member]\n\t"
          "mov %[buf], %[literal]\n\t"
          "shr $1, %[literal]\n\t"
          "movzbl %b[literal], %k[literal]\n\t"
          "mov $9, %[used]\n\t"
          "test $1, %b[buf]\n\t"
          "cmovz %q[member], %[literal]\n\t"
          "cmovz %[indexLength], %[used]\n\t"
          "shr %%cl, %[buf]\n\t"
          "sub %[used], %[count]\n\t"
          "mov %b[literal], %[to]"
          : [buf] "+r"(buf), [count] "+r"(count), [row] "=&r"(row), [literal] "=&r"(literal),
            [member] "=&r"(member), [used] "=&c"(used), [to] "=m"(to[k])
          : [last] "r"(last), [rowBits] "r"(RowBits), [bySlot] "r"(BySlot), [indexLength] "r"(IndexLength)
          : "cc");
      last = literal;
#else
      const uintptr_t next = static_cast<uintptr_t>(buf);
      const uint8_t* const row = BySlot + ((next << 7) & RowBits);
      const uintptr_t flag = next & 1u;  // 0 for an index
      last = SelectIfZeroWord(flag, uintptr_t{row[last]}, (next >> 1) & 0xFFu);
      const uint32_t used = SelectIfZero(static_cast<uint32_t>(flag), IndexLength, 9u);
      buf >>= used;
      count -= used;
      to[k] = static_cast<uint8_t>(last);
#endif
    }
    r.Buf = buf;
    r.Count = count;
    r.Last = last;
  }
};

// Two chains of the first layer in one round: the bytes form a chain (each selects the set of the
// next), and the chain's loads and selects, one after another, take longer than the work around
// them; a second chain that runs beside the first from another bit position nearly halves that.
// Where the second starts is not known to be a byte boundary, nor its byte before, but the
// boundaries of both chains soon meet (they take lengths of the same two kinds), and from a byte
// on which both agree (a literal, or the same member of the same set) the second's bytes are the
// first's. The first therefore runs TwoChainOverlapBits past the second's start, and where the
// chains do not meet and agree in that stretch, the round goes on from where the first stopped.
constexpr int32_t TwoChainOverlapBits = 256;
// Rounds of fewer bits than this take one chain.
constexpr int32_t TwoChainLeastBits = 2048;
// An entry whose chains often fail to join (data with few literals and sets whose members seldom
// repeat) gives two chains up: it starts with a credit, every join adds one (up to a most), every
// round whose chains did not join takes TwoChainMissCost, and two chains run while it is above 0.
constexpr int32_t TwoChainCreditStart = 16, TwoChainCreditMost = 64, TwoChainMissCost = 8;

// The bits a round with two chains covers from bit position start, up to the last position at
// which a refill may load (refillEnd bytes into the block), and no more than the layer holds in
// room bytes (at the index length's bytes, the shortest); 0 for a round of one chain.
UZ_ALWAYS_INLINE int32_t TwoChainRoundBits(int32_t start, int64_t refillEnd, uint32_t indexLength, uint32_t room) {
  const int64_t toEnd = refillEnd * 8 - start - 64;
  const int64_t byRoom = static_cast<int64_t>(room - 2 * TwoPassBytesPerRefill) * indexLength -
                         TwoChainOverlapBits;
  const int64_t bits = toEnd < byRoom ? toEnd : byRoom;
  return bits >= TwoChainLeastBits ? static_cast<int32_t>(bits) : 0;
}

// Where the second chain starts, in bits after the round's start: so that both chains cover about
// the same stretch (the first with the overlap), a multiple of 3 bits on (the two lengths are
// multiples of 3 for some widths, and the boundaries of the two chains must lie in one class).
UZ_ALWAYS_INLINE int32_t TwoChainSecondStart(int32_t roundBits) {
  const int32_t half = (roundBits - TwoChainOverlapBits) / 2;
  return half - half % 3;
}

// The fast loop in two passes over up to TwoPassChunk bytes of the first layer at a time: the
// first decodes the chain of the first layer's bytes into a buffer, with the bit position each
// starts at; the second takes the items from that buffer, literals up to the next escape in one
// block store. The turn between a literal and a sequence then no longer holds up the chain. An item
// whose bytes are not all in the buffer is left for the next round, which decodes the first layer
// again from its first byte (the reader is put back to that byte's bit position); so is the rest
// of the buffer after the output is complete or a window write failed. Putting the reader back
// from the block needs the reader to hold no bits of the block before (bits.Count at most
// 8 * bits.Pos). The caller has found the input block and the output unfinished for the first item.
template <TWidths Widths, bool Counting>
UZ_NOINLINE bool DecodeTwoPass(TLocalBitReader& bits, TReduceWindow& window, TFastRun& run) {
  TAheadLoop<Widths, Counting> loop(bits, window, run);
  const TSequenceCodes& codes = SequenceCodes[8 - run.DistShift];  // the factor, from its shift
  // The first layer's bytes: up to 3 left of the last round (an item cut off), then those of this
  // round, then room for the block store and the escape search.
  uint8_t layer[4 + TwoPassChunk + 64];
  // Escape bits of layer, one word per 64 bytes (see pass 2).
  uint64_t escapes[(4 + TwoPassChunk + 63) / 64];
  int32_t startBit[4 + TwoPassChunk + 1];
  // With every set of the shared width, the bit positions at pass 1's refills in this round, and
  // the first byte of layer that the first refill decoded (those before were carried over, with
  // their positions in startBit).
  int32_t groupAt[TwoPassChunk / TwoPassBytesPerRefill + 2];
  uint32_t groups = 0;
  uint32_t roundFirst = 0;
  // The second chain's bytes and positions (see TwoChainRoundBits), and where its bytes stand in
  // layer after the join: from byte bFrom of layer on, those from its byte bSkip (bFrom ~0: none).
  uint8_t layerB[TwoPassChunk + TwoPassBytesPerRefill];
  int32_t groupAtB[TwoPassChunk / TwoPassBytesPerRefill + 2];
  uint32_t bFrom = ~0u, bSkip = 0;
  int32_t at = static_cast<int32_t>(loop.Word.In - loop.InBuf) * 8 - static_cast<int32_t>(loop.Word.Count);
  // Pass 1 refills while the 8 bytes of a refill lie in the block (each refill's bytes of the
  // first layer use at most 54 of the 56 bits it gives): closer to the block's end than the other
  // fast loops go, so that fewer bytes are left to the careful path at every block's end.
  const uint8_t* const refillLimit = loop.InBuf + (bits.Last + 1) - TWordBitRegisters::WordBytes;
  uint8_t before = loop.Last;  // the byte before the first one in layer
  uint32_t n = 0;              // bytes in layer
  uint32_t i = 0;              // the first byte not taken
  bool written = true;
  uint8_t* const out = loop.Out;
  // Sets startBit for the bytes from .. to - 1 of layer, where pass 1 kept only the position at
  // each refill: from there, each byte takes the shared width's length or 9 bits by its flag.
  auto fillStartBits = [&](uint32_t from, uint32_t to) {
    if constexpr (Widths == TWidths::AllShared) {
      for (uint32_t q = from < roundFirst ? roundFirst : from; q < to; ++q) {
        const bool second = q >= bFrom;
        const uint32_t index = second ? q - bFrom + bSkip : q - roundFirst;
        int32_t p = (second ? groupAtB : groupAt)[index / TwoPassBytesPerRefill];
        for (uint32_t k = 0; k < index % TwoPassBytesPerRefill; ++k)
          p += SharedWidthLengthAt(loop.InBuf, p, loop.SharedIndexLength);
        startBit[q] = p;
      }
    } else {
      (void)from;
      (void)to;
    }
  };
  for (;;) {
    // Pass 1: the chain alone. The reader runs on from where it stopped in the last round.
    const uint32_t end = n + TwoPassChunk;
    roundFirst = n;
    groups = 0;
    bFrom = ~0u;
    const bool more = loop.Word.In <= refillLimit;
    if (more) {
      if constexpr (Widths == TWidths::AllShared) {
        // The chain kept in a full register (no zero extension between its steps) and its select
        // a conditional move; the bit buffer in locals. Every byte takes the shared width's length
        // or 9 bits by its flag alone, so only the position at each refill is kept (groupAt); the
        // positions of the few bytes that the reader may be put back to are found from there.
        const TSharedWidthChain chain{&loop.Sets.BySlot[0][0], LowBits(loop.SharedIndexLength - 1) << 8,
                                      loop.SharedIndexLength};
        TChainReader a{loop.Word.Buf, loop.Word.Count, loop.Word.In, loop.Last};
        // A group of the first chain into layer, and of the second into layerB, each with the
        // position it starts at.
        auto groupOfFirst = [&]() UZ_LAMBDA_INLINE {
          groupAt[groups++] = a.Position(loop.InBuf);
          chain.Group(a, layer + n);
          n += TwoPassBytesPerRefill;
        };
        auto groupOfSecond = [&](TChainReader& b, uint32_t& bBytes) UZ_LAMBDA_INLINE {
          groupAtB[bBytes / TwoPassBytesPerRefill] = b.Position(loop.InBuf);
          chain.Group(b, layerB + bBytes);
          bBytes += TwoPassBytesPerRefill;
        };
        const int32_t roundStart = a.Position(loop.InBuf);
        // Two chains where the round is long enough (see TwoChainRoundBits): the second from a bit
        // position half-way, joined to the first where both reach the same byte boundary and the
        // same byte.
        const int32_t roundBits = run.TwoChainCredit > 0
                                      ? TwoChainRoundBits(roundStart, refillLimit - loop.InBuf, chain.IndexLength, end - n)
                                      : 0;
        bool joined = false;
        if (roundBits != 0) {
          const int32_t bStart = roundStart + TwoChainSecondStart(roundBits);
          TChainReader b = TChainReader::At(loop.InBuf, bStart);
          // The first chain runs TwoChainOverlapBits past the second's start; the second to the
          // round's end.
          const uint8_t* const aLimit = loop.InBuf + ((bStart + TwoChainOverlapBits) >> 3) + 8;
          const uint8_t* const bLimit = loop.InBuf + ((roundStart + roundBits) >> 3) + 8;
          uint32_t bBytes = 0;  // bytes of the second chain
          while (a.In <= aLimit && b.In <= bLimit) {
            groupOfFirst();
            groupOfSecond(b, bBytes);
          }
          while (a.In <= aLimit) groupOfFirst();
          while (b.In <= bLimit) groupOfSecond(b, bBytes);
          // The join: walk both chains' byte boundaries from the second's start until they meet,
          // then both chains' bytes until they agree; from there the second chain's bytes are the
          // first's.
          uint32_t g = groups - 1;
          while (groupAt[g] > bStart) --g;
          int32_t pa = groupAt[g], pb = bStart;
          uint32_t ia = roundFirst + TwoPassBytesPerRefill * g, ib = 0;
          // The first chain's group before the second's start begins fewer than 6 bytes before it,
          // and the first chain ran well past it.
          while (pa < pb) {
            pa += chain.LengthAt(loop.InBuf, pa);
            ++ia;
          }
          while (pa != pb && ia < n && ib < bBytes) {
            if (pa < pb) {
              pa += chain.LengthAt(loop.InBuf, pa);
              ++ia;
            } else {
              pb += chain.LengthAt(loop.InBuf, pb);
              ++ib;
            }
          }
          if (pa == pb)
            while (ia < n && ib < bBytes && layer[ia] != layerB[ib]) {
              ++ia;
              ++ib;
            }
          if (ia < n && ib < bBytes && pa == pb) {
            joined = true;
            bFrom = ia + 1;
            bSkip = ib + 1;
            std::memcpy(layer + bFrom, layerB + bSkip, bBytes - bSkip);
            n = bFrom + (bBytes - bSkip);
            a = b;
          }
          run.TwoChainCredit = joined ? (run.TwoChainCredit < TwoChainCreditMost ? run.TwoChainCredit + 1 : TwoChainCreditMost)
                                      : run.TwoChainCredit - TwoChainMissCost;
        }
        if (!joined) {
          // One chain: from where the first stopped (its bytes stand), to the round's end.
          while (n < end && a.In <= refillLimit) groupOfFirst();
        }
        loop.Word.Buf = a.Buf;
        loop.Word.Count = a.Count;
        loop.Word.In = a.In;
        loop.Last = static_cast<uint8_t>(a.Last);
        at = a.Position(loop.InBuf);
        groupAt[groups] = at;
      } else {
        do {
          loop.Word.Refill();
          for (uint32_t r = 0; r < TwoPassBytesPerRefill; ++r) {
            uint32_t used;
            startBit[n] = at;
            layer[n++] = loop.Read(used);
            at += static_cast<int32_t>(used);
          }
        } while (n < end && loop.Word.In <= refillLimit);
      }
    }
    startBit[n] = at;
    // Zeros after the bytes: for the block store and the escape search, and up to the escape
    // bits' last word.
    std::memset(layer + n, 0, 64);
    const uint32_t words = (n + 63) / 64;
    for (uint32_t w = 0; w < words; ++w) {
      uint64_t found = 0;
      for (uint32_t b = 0; b < 4; ++b)
        found |= static_cast<uint64_t>(ByteMatchMask16(layer + 64 * w + 16 * b, ReduceEscape)) << (16 * b);
      escapes[w] = found;
    }
    // An escape in the buffer's last 3 bytes may open an item whose bytes are not all there: none
    // of those is TakeItems's, so their bits are cleared.
    const uint32_t itemsEnd = n >= 3 ? n - 3 : 0;
    for (uint32_t w = itemsEnd / 64; w < words; ++w)
      escapes[w] &= w == itemsEnd / 64 ? (uint64_t{1} << (itemsEnd % 64)) - 1 : 0;

    // Pass 2: the items whose bytes are all in the buffer.
    i = 0;
    while (loop.BytesExpected > 0) {
      // Away from the buffer's end, the window's end and the entry's end, an item needs none of
      // the checks below. The next escape comes from the buffer's escape bits (escapes, the
      // bits of word w for the bytes 64w .. 64w + 63), so that the step from one item to the next
      // waits on no load of the buffer; the bytes the entry still expects follow from the write
      // position, and a sequence's count and distance come from its V through a table.
      if (loop.Pos >= 16 && i < n) {
        const uint32_t pos0 = loop.Pos;
        const int64_t byExpected = static_cast<int64_t>(pos0) + loop.BytesExpected - TwoPassLongestCopy - 1;
        TItemRun items{layer, escapes, words, i, pos0,
                       static_cast<uint32_t>(byExpected < 0                    ? 0
                                             : byExpected < TwoPassLastItemPos ? byExpected
                                                                               : TwoPassLastItemPos),
                       0, 0};
        written = TakeItems<Counting>(items, window, codes);
        i = items.I;
        loop.Pos = items.Pos;
        loop.BytesExpected -= static_cast<int32_t>(items.Pos - pos0);
        if constexpr (Counting) {
          loop.Sequences += items.Sequences;
          loop.CopiedBytes += items.CopiedBytes;
        }
      }
      if (!written || loop.BytesExpected <= 0) break;
      if (UZ_LIKELY(loop.Pos + 16 < ReduceWindowSize)) {
        uint32_t k = FirstEscapeIn16(layer + i);
        if (k > n - i) k = n - i;
        if (static_cast<int32_t>(k) > loop.BytesExpected) k = static_cast<uint32_t>(loop.BytesExpected);
        CopyBlock<16>(out + loop.Pos, layer + i);
        loop.Pos += k;
        i += k;
        loop.BytesExpected -= static_cast<int32_t>(k);
        if (i == n || loop.BytesExpected <= 0) break;
        if (layer[i] != ReduceEscape) continue;
      } else {
        if (i == n) break;
        if (layer[i] != ReduceEscape) {
          ++i;
          if (!loop.Put(window, layer[i - 1])) {
            written = false;
            break;
          }
          continue;
        }
      }
      // layer[i] is an escape.
      if (i + 1 >= n) break;
      const uint32_t v = layer[i + 1];
      if (v == 0) {
        i += 2;
        if (!loop.Put(window, ReduceEscape)) {
          written = false;
          break;
        }
        continue;
      }
      uint32_t j = i + 2;
      uint32_t length = v & loop.LengthMask;
      if (length == loop.LengthMask) {
        if (j >= n) break;
        length += layer[j++];
      }
      if (j >= n) break;
      const uint32_t distanceByte = layer[j++];
      i = j;
      if (!loop.Copy(window, v, length, distanceByte)) {
        written = false;
        break;
      }
    }
    if (i > 0) before = layer[i - 1];
    if (!more || !written || loop.BytesExpected <= 0) break;
    // An item cut off (at most 3 bytes) moves to the front, with the start bits up to its end.
    fillStartBits(i, n);
    n -= i;
    for (uint32_t q = 0; q < n; ++q) layer[q] = layer[i + q];
    for (uint32_t q = 0; q <= n; ++q) startBit[q] = startBit[i + q];
  }
  // The reader goes back to the first byte not taken.
  fillStartBits(i, i < n ? i + 1 : n);
  loop.ReloadAt(startBit[i]);
  loop.Last = before;
  loop.Finish(bits, window, run);
  return written;
}

// Which fast loop runs (see Unreduce).
TUnreduceLoop FastLoop = TUnreduceLoop::ByData;

// The share of sequences among the items between which the read-ahead loops run (DecodeTwoPass
// with a shared width, else DecodeAhead), in quarters: outside it the turn between the two is
// predicted well enough (measured: text at factor 1, 43 % sequences, 5-7 % faster with DecodeAhead
// and about 10 % with DecodeTwoPass; text at factor 4, 82 %, 5-10 % and over 30 % slower). The share is taken from
// one run of the fast loop in every ReadAheadSampleRuns (a run reads up to an input block's end;
// counting costs the loops some instructions), when it decoded at least ReadAheadLeastItems items,
// and holds until the next such run.
constexpr uint32_t ReadAheadLeastQuarters = 1, ReadAheadMostQuarters = 3;
constexpr uint32_t ReadAheadLeastItems = 256;
constexpr uint32_t ReadAheadSampleRuns = 8;

// The fast loop for the entry's widths, with or without reading ahead and counting.
template <bool Ahead, bool Counting>
bool RunFastLoop(TLocalBitReader& bits, TReduceWindow& window, TFastRun& run, const TFollowerSets& sets,
                 uint32_t sharedIndexBits) {
  if constexpr (Ahead) {
    return sharedIndexBits == 0     ? DecodeAhead<TWidths::Any, Counting>(bits, window, run)
           : sets.AllOfSharedWidth ? DecodeTwoPass<TWidths::AllShared, Counting>(bits, window, run)
                                   : DecodeTwoPass<TWidths::MostShared, Counting>(bits, window, run);
  } else {
    return sharedIndexBits == 0     ? DecodeFast<TWidths::Any, Counting>(bits, window, run)
           : sets.AllOfSharedWidth ? DecodeFast<TWidths::AllShared, Counting>(bits, window, run)
                                   : DecodeFast<TWidths::MostShared, Counting>(bits, window, run);
  }
}

}  // namespace

void SetUnreduceLoop(TUnreduceLoop loop) { FastLoop = loop; }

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
  TLocalBitReader bits;
  bits.Load();
  const uint32_t sharedIndexBits = LoadFollowerSets(bits, followerCount, sets, s.UncompressedSize, FastPathEnabled);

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

  // Between escape sequences, while the input block holds a whole sequence and more, through a
  // fast loop: one that reads ahead (DecodeTwoPass with a shared width, else DecodeAhead) where the
  // last run that counted found sequences and literals mixed so that their turn is mispredicted
  // often, else DecodeFast.
  uint32_t runs = 0;
  int32_t twoChainCredit = TwoChainCreditStart;
  bool readAhead = FastLoop == TUnreduceLoop::ReadAhead;
  auto decode = [&]() -> int32_t {
    while (bytesExpected > 0 && !s.InputExhausted && !s.AbortRequested) {
      if (LegacyFastPathsBuilt && FastPathEnabled && step == TReduceStep::Plain &&
          bits.Pos + static_cast<int32_t>(FastInputBytes) <= bits.Last + 1) {
        // The read-ahead loops start where the reader holds no bits of the block before (a byte or
        // two after a refill).
        if (readAhead && static_cast<int32_t>(bits.Count) > 8 * bits.Pos) {
          if (!carefulStep()) return UZ_WRITE_ERROR;
          continue;
        }
        TFastRun run{&sets, lengthMask, distShift, distMask, sharedIndexBits, lastByte, bytesExpected, 0, 0,
                     twoChainCredit};
        const bool counting = FastLoop == TUnreduceLoop::ByData && runs++ % ReadAheadSampleRuns == 0;
        bool written;
        if (counting)
          written = readAhead ? RunFastLoop<true, true>(bits, window, run, sets, sharedIndexBits)
                              : RunFastLoop<false, true>(bits, window, run, sets, sharedIndexBits);
        else
          written = readAhead ? RunFastLoop<true, false>(bits, window, run, sets, sharedIndexBits)
                              : RunFastLoop<false, false>(bits, window, run, sets, sharedIndexBits);
        const uint32_t items =
            run.Sequences + (static_cast<uint32_t>(bytesExpected - run.BytesExpected) - run.CopiedBytes);
        if (counting && items >= ReadAheadLeastItems)
          readAhead = 4 * run.Sequences > ReadAheadLeastQuarters * items &&
                      4 * run.Sequences < ReadAheadMostQuarters * items;
        lastByte = run.LastByte;
        twoChainCredit = run.TwoChainCredit;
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
