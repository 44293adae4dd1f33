// The test-only implode encoder (see the header for the stream it writes).
#include "tests/decoders/implode_encoder.h"

#include "tests/support/canonical_codes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <queue>

#include "tests/support/bit_writer.h"

namespace {

// Turns bytes into an imploded stream in three steps: a hash-chain search cuts the data into
// literals and matches, symbol counts become Huffman code lengths, and the tokens are written as
// code-length lists followed by a bit stream. The steps can also be used singly, with tokens or
// codes chosen by the caller. The same options must go to each step, because they set the window,
// the shortest match and the split of a distance into plain and coded bits. Values the format
// cannot hold end the process through Fail when the stream is written.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "implode encoder: %s\n", what);
  std::abort();
}

// Huffman code lengths for the given frequencies (all non-zero), none longer than 16 bits: where the
// tree grows deeper, the frequencies are flattened and the tree built again.
std::vector<uint16_t> HuffmanLengths(std::vector<uint32_t> freq) {
  const size_t n = freq.size();
  for (;;) {
    struct TNode {
      uint64_t Weight;
      int32_t Left, Right;
    };
    std::vector<TNode> nodes;
    using TItem = std::pair<uint64_t, int32_t>;
    // std::greater puts the lightest node on top. Equal weights are ordered by node index, so the
    // same frequencies give the same tree.
    std::priority_queue<TItem, std::vector<TItem>, std::greater<TItem>> queue;
    // Leaves are added first, so a leaf's node index is its symbol, which the walk below relies on
    // when it fills lengths. Inner nodes follow from index n on.
    for (size_t i = 0; i < n; ++i) {
      nodes.push_back({freq[i], -1, -1});
      queue.push({freq[i], static_cast<int32_t>(i)});
    }
    while (queue.size() > 1) {
      TItem a = queue.top();
      queue.pop();
      TItem b = queue.top();
      queue.pop();
      nodes.push_back({a.first + b.first, a.second, b.second});
      queue.push({a.first + b.first, static_cast<int32_t>(nodes.size() - 1)});
    }
    std::vector<uint16_t> lengths(n, 0);
    // The last item left is the root. Callers pass 64 or 256 symbols, so the root exists and is
    // never itself a leaf of depth 0.
    std::vector<std::pair<int32_t, uint16_t>> stack{{queue.top().second, 0}};
    uint16_t longest = 0;
    while (!stack.empty()) {
      auto [node, depth] = stack.back();
      stack.pop_back();
      if (nodes[node].Left < 0) {
        lengths[node] = depth;
        longest = std::max(longest, depth);
      } else {
        stack.push_back({nodes[node].Left, static_cast<uint16_t>(depth + 1)});
        stack.push_back({nodes[node].Right, static_cast<uint16_t>(depth + 1)});
      }
    }
    if (longest <= 16) return lengths;
    // Halving narrows the gap between weights while + 1 keeps them above zero: 1000 becomes 501,
    // then 251, and finally stays at 2, while 1 stays 1. Near-equal weights give a shallow tree,
    // so the loop ends.
    for (uint32_t& f : freq) f = f / 2 + 1;
  }
}

// Canonical codes for lengths, most significant bit first; every length must be 1..16.
std::vector<uint32_t> ValidCanonicalCodes(const std::vector<uint16_t>& lengths) {
  for (uint16_t l : lengths)
    if (l < 1 || l > 16) Fail("code length outside 1..16");
  return CanonicalCodes(lengths);
}

// Keeps the lengths and canonical codes of one symbol set together and writes a symbol's code
// inverted.
class TCodeWriter {
 public:
  explicit TCodeWriter(const std::vector<uint16_t>& lengths) : Lengths_(lengths), Codes_(ValidCanonicalCodes(lengths)) {}
  void Put(TBitWriter& out, size_t symbol) const {
    unsigned length = Lengths_[symbol];
    // The mask drops the ones that inversion sets above the code. With flat 6-bit codes symbol 5
    // is 000101 and goes out as 111010.
    out.PutCode(~Codes_[symbol] & ((1u << length) - 1u), length);
  }

 private:
  std::vector<uint16_t> Lengths_;
  std::vector<uint32_t> Codes_;
};

// The distance bits sent plainly. What remains above them is a symbol from 0 to 63 in either
// window: 8192 >> 7 and 4096 >> 6 are both 64.
uint32_t LowBits(const TImplodeOptions& o) { return o.Window8K ? 7 : 6; }

}  // namespace

uint16_t ImplodeFlags(const TImplodeOptions& o) {
  return static_cast<uint16_t>((o.Window8K ? 0x0002u : 0u) | (o.LiteralCode ? 0x0004u : 0u));
}
uint32_t ImplodeMaxDistance(const TImplodeOptions& o) { return o.Window8K ? 8192 : 4096; }
uint32_t ImplodeMinLength(const TImplodeOptions& o) { return o.LiteralCode ? 3 : 2; }
// Symbol 63 brings an extra byte of up to 255, so the longest match is 3 + 63 + 255 = 321 with a
// literal code and 320 without.
uint32_t ImplodeMaxLength(const TImplodeOptions& o) { return ImplodeMinLength(o) + 63 + 255; }

TImplodeCodes FlatImplodeCodes() {
  return {std::vector<uint16_t>(256, 8), std::vector<uint16_t>(64, 6), std::vector<uint16_t>(64, 6)};
}

TImplodeCodes ImplodeCodesFor(const std::vector<TImplodeToken>& tokens, const TImplodeOptions& o) {
  // Counts start at 1 because unused symbols need a code too: the lists cannot express length 0.
  std::vector<uint32_t> literal(256, 1), length(64, 1), distance(64, 1);
  for (const TImplodeToken& t : tokens) {
    if (t.Length == 0) {
      ++literal[t.Literal];
    } else {
      // All lengths from the minimum + 63 up share symbol 63. Tokens must already fit the options,
      // since this step does not check them.
      ++length[std::min<uint32_t>(t.Length - ImplodeMinLength(o), 63)];
      ++distance[(t.Distance - 1u) >> LowBits(o)];
    }
  }
  return {HuffmanLengths(literal), HuffmanLengths(length), HuffmanLengths(distance)};
}

TBytes ImplodeCodeLengthList(const std::vector<uint16_t>& lengths) {
  TBytes runs;
  for (size_t i = 0; i < lengths.size();) {
    size_t run = 1;
    while (run < 16 && i + run < lengths.size() && lengths[i + run] == lengths[i]) ++run;
    if (lengths[i] < 1 || lengths[i] > 16) Fail("code length outside 1..16");
    // The high four bits hold the run - 1 and the low four the length - 1. The 256 flat literal
    // lengths of 8 become 16 bytes of 0xF7, preceded by the count byte 15.
    runs.push_back(static_cast<uint8_t>(((run - 1) << 4) | (lengths[i] - 1u)));
    i += run;
  }
  if (runs.empty() || runs.size() > 256) Fail("code-length list of 1..256 bytes");
  runs.insert(runs.begin(), static_cast<uint8_t>(runs.size() - 1));  // the count byte
  return runs;
}

TBytes ImplodeTokens(const std::vector<TImplodeToken>& tokens, const TImplodeOptions& o, const TImplodeCodes& codes) {
  TBytes stream;
  if (o.LiteralCode) {
    TBytes l = ImplodeCodeLengthList(codes.Literal);
    stream.insert(stream.end(), l.begin(), l.end());
  }
  // The lists go out in a fixed order, literal (if any), length, distance, and are whole bytes, so
  // the bit stream after them starts on a byte border.
  for (const auto* set : {&codes.Length, &codes.Distance}) {
    TBytes l = ImplodeCodeLengthList(*set);
    stream.insert(stream.end(), l.begin(), l.end());
  }
  // Without a literal code this is a valid stand-by set that is never written from, and
  // codes.Literal is not looked at.
  TCodeWriter literal(o.LiteralCode ? codes.Literal : std::vector<uint16_t>(256, 8));
  TCodeWriter length(codes.Length), distance(codes.Distance);
  TBitWriter bits;
  const uint32_t lowBits = LowBits(o);
  for (const TImplodeToken& t : tokens) {
    if (t.Length == 0) {
      // The leading bit tells the kinds apart: 1 for a literal, 0 for a match.
      bits.Put(1, 1);
      if (o.LiteralCode)
        literal.Put(bits, t.Literal);
      else
        bits.Put(t.Literal, 8);
      continue;
    }
    if (t.Distance < 1 || t.Distance > ImplodeMaxDistance(o)) Fail("distance out of range");
    if (t.Length < ImplodeMinLength(o) || t.Length > ImplodeMaxLength(o)) Fail("length out of range");
    bits.Put(0, 1);
    // Distances are stored less one, low bits first. In the 8K window distance 1000 gives 999 = 7
    // * 128 + 103, so 103 goes out in 7 plain bits and then the code of symbol 7.
    uint32_t d = t.Distance - 1u;
    bits.Put(d & ((1u << lowBits) - 1u), lowBits);
    distance.Put(bits, d >> lowBits);
    uint32_t symbol = t.Length - ImplodeMinLength(o);
    // Symbol 63 always has its extra byte, even when that is 0. With a minimum of 3, length 66 is
    // written as 63 and 0, and length 100 as 63 and 34.
    if (symbol >= 63) {
      length.Put(bits, 63);
      bits.Put(symbol - 63, 8);
    } else {
      length.Put(bits, symbol);
    }
  }
  TBytes b = bits.Bytes();
  stream.insert(stream.end(), b.begin(), b.end());
  return stream;
}

std::vector<TImplodeToken> ImplodeParse(const TBytes& data, const TImplodeOptions& o) {
  constexpr uint32_t HashBits = 15;
  constexpr int MaxChain = 32;
  const size_t n = data.size();
  // Matches start at 3 bytes even where the options allow 2, because the hash covers three bytes
  // and finds nothing shorter.
  const uint32_t window = ImplodeMaxDistance(o), minLength = 3, maxLength = ImplodeMaxLength(o);
  // head holds the newest position for each hash and prev the one before it with the same hash; -1
  // ends a chain.
  std::vector<int64_t> head(size_t{1} << HashBits, -1), prev(n, -1);
  auto hash = [&](size_t i) {
    uint32_t v = data[i] | data[i + 1] << 8 | data[i + 2] << 16;
    return (v * 2654435761u) >> (32 - HashBits);
  };
  // The last two positions have no three bytes to hash and are left out.
  auto insert = [&](size_t i) {
    if (i + 2 >= n) return;
    uint32_t h = hash(i);
    prev[i] = head[h];
    head[h] = static_cast<int64_t>(i);
  };
  std::vector<TImplodeToken> tokens;
  for (size_t i = 0; i < n;) {
    size_t best = 0, bestDistance = 0;
    if (i + minLength <= n) {
      int chain = 0;
      // Chains run from newest to oldest, so the first position outside the window ends the
      // search. MaxChain limits the work on repetitive data, at the price of sometimes missing a
      // longer match.
      for (int64_t c = head[hash(i)]; c >= 0 && i - static_cast<size_t>(c) <= window && chain < MaxChain;
           c = prev[static_cast<size_t>(c)], ++chain) {
        // The comparison may run past i into the bytes being matched, so a run of one byte becomes
        // a match at distance 1.
        size_t from = static_cast<size_t>(c), len = 0;
        while (len < maxLength && i + len < n && data[from + len] == data[i + len]) ++len;
        // Only a strictly longer match replaces the best one, so among equal lengths the nearest
        // wins. Different bytes with the same hash just compare short and fall below minLength.
        if (len > best) {
          best = len;
          bestDistance = i - from;
          if (len == maxLength) break;
        }
      }
    }
    if (best >= minLength) {
      tokens.push_back(ImplodeMatch(static_cast<uint16_t>(bestDistance), static_cast<uint16_t>(best)));
      // Each position inside the match is entered as well, so later matches can start there.
      // Entering after the search keeps a position from finding itself.
      for (size_t k = 0; k < best; ++k) insert(i + k);
      i += best;
    } else {
      tokens.push_back(ImplodeLiteral(data[i]));
      insert(i);
      ++i;
    }
  }
  return tokens;
}

TBytes Implode(const TBytes& data, const TImplodeOptions& o) {
  std::vector<TImplodeToken> tokens = ImplodeParse(data, o);
  return ImplodeTokens(tokens, o, ImplodeCodesFor(tokens, o));
}
