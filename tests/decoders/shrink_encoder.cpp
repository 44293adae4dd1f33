#include "tests/decoders/shrink_encoder.h"

#include <array>
#include <cassert>
#include <set>
#include <unordered_map>
#include <vector>

void TShrinkCodeWriter::Escape(uint32_t subCode) {
  Bits_.Put(256, Size_);
  Bits_.Put(subCode, Size_);
  if (subCode == 1) ++Size_;
}

namespace {

constexpr int FirstCode = 257;
constexpr int LastCode = 8192;

// The dictionary as the decoder keeps it, plus the compressor's own lookup of (prefix, byte).
class TShrinkDictionary {
 public:
  TShrinkDictionary() {
    for (int c = FirstCode; c <= LastCode; ++c) Free_.insert(c);
  }

  // The lowest free code; LastCode + 1 when the table is full.
  [[nodiscard]] int LowestFree() const { return Free_.empty() ? LastCode + 1 : *Free_.begin(); }
  [[nodiscard]] bool Full() const { return Free_.empty(); }
  [[nodiscard]] bool InUseAbove(int code) const {
    for (int c = code + 1; c <= LastCode; ++c)
      if (InUse_[c]) return true;
    return false;
  }

  [[nodiscard]] int Find(int prefix, uint8_t byte) const {
    auto it = Lookup_.find(Key(prefix, byte));
    return it == Lookup_.end() ? -1 : it->second;
  }

  // The decoder's step 4: the lowest free code becomes prefix + byte. Code 8192 can never be written
  // (13 bits reach 8191), so it gets no lookup entry.
  void Add(int prefix, uint8_t byte) {
    if (Free_.empty()) return;
    int code = *Free_.begin();
    Free_.erase(Free_.begin());
    InUse_[code] = true;
    Prefix_[code] = prefix;
    Suffix_[code] = byte;
    if (code != LastCode) Lookup_[Key(prefix, byte)] = code;
  }

  // Codes a partial clear would free now: those below the lowest free code that no code below it
  // names as prefix.
  [[nodiscard]] std::vector<int> Leaves() const {
    int top = LowestFree() - 1;
    std::vector<bool> hasChild(static_cast<size_t>(LastCode + 1), false);
    for (int c = FirstCode; c <= top; ++c)
      if (Prefix_[c] >= FirstCode && Prefix_[c] <= top) hasChild[static_cast<size_t>(Prefix_[c])] = true;
    std::vector<int> leaves;
    for (int c = FirstCode; c <= top; ++c)
      if (!hasChild[static_cast<size_t>(c)]) leaves.push_back(c);
    return leaves;
  }

  // True when none of the codes of code's string is among leaves.
  [[nodiscard]] bool ChainSurvives(int code, const std::vector<int>& leaves) const {
    std::set<int> freed(leaves.begin(), leaves.end());
    for (; code >= FirstCode; code = Prefix_[code])
      if (freed.count(code)) return false;
    return true;
  }

  void FreeCodes(const std::vector<int>& leaves) {
    std::vector<bool> freed(static_cast<size_t>(LastCode + 1), false);
    for (int c : leaves) {
      freed[static_cast<size_t>(c)] = true;
      InUse_[c] = false;
      Free_.insert(c);
      auto it = Lookup_.find(Key(Prefix_[c], Suffix_[c]));
      if (it != Lookup_.end() && it->second == c) Lookup_.erase(it);
    }
    // A code above the examined range whose prefix was just freed now names a code that will mean
    // another string once reassigned, and the decoder assigns it one step later than the compressor
    // does: such codes are never written again.
    for (int c = FirstCode; c <= LastCode; ++c) {
      if (!InUse_[c] || Prefix_[c] < FirstCode || !freed[static_cast<size_t>(Prefix_[c])]) continue;
      auto it = Lookup_.find(Key(Prefix_[c], Suffix_[c]));
      if (it != Lookup_.end() && it->second == c) Lookup_.erase(it);
    }
  }

 private:
  static uint32_t Key(int prefix, uint8_t byte) { return static_cast<uint32_t>(prefix) << 8 | byte; }

  std::array<int, LastCode + 1> Prefix_{};
  std::array<uint8_t, LastCode + 1> Suffix_{};
  std::array<bool, LastCode + 1> InUse_{};
  std::set<int> Free_;
  std::unordered_map<uint32_t, int> Lookup_;
};

}  // namespace

TBytes ShrinkBytes(const TBytes& data, const TShrinkOptions& options, TShrinkStats* stats) {
  assert(!data.empty());
  TShrinkStats local;
  TShrinkStats& st = stats ? *stats : local;
  st = TShrinkStats{};
  TShrinkDictionary dict;
  TShrinkCodeWriter out;
  uint32_t codesSinceClear = 0;
  int justAdded = -1;  // the code the last step assigned: still free in the decoder until the next

  auto emit = [&](int code) {
    assert(code < (1 << out.Size()));
    out.Code(static_cast<uint32_t>(code));
    ++st.Codes;
    ++codesSinceClear;
    if (dict.Full()) ++st.CodesWhileFull;
    if (code == justAdded) ++st.FreeCodeUses;
  };

  int w = data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    uint8_t c = data[i];
    int next = dict.Find(w, c);
    if (next >= 0) {
      w = next;
      continue;
    }
    emit(w);
    bool wantClear = (options.ClearWhenFull && dict.Full()) ||
                     (options.ClearEvery != 0 && codesSinceClear >= options.ClearEvery);
    if (wantClear) {
      std::vector<int> leaves = dict.Leaves();
      // The entry that follows extends w: none of w's codes may be freed before it is made.
      if (dict.ChainSurvives(w, leaves)) {
        out.PartialClear();
        if (dict.InUseAbove(dict.LowestFree() - 1)) ++st.ClearsWithCodesAbove;
        dict.FreeCodes(leaves);
        ++st.PartialClears;
        st.CodesFreed += static_cast<uint32_t>(leaves.size());
        if (leaves.empty()) ++st.EmptyClears;
        codesSinceClear = 0;
      }
    }
    justAdded = dict.Full() ? -1 : dict.LowestFree();
    dict.Add(w, c);
    if (dict.LowestFree() >= (1 << out.Size()) && out.Size() < 13 && !dict.Full()) out.Widen();
    w = c;
  }
  emit(w);
  st.FinalCodeSize = out.Size();
  return out.Bytes();
}
