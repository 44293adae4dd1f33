// Version strings, icon groups and the identity texts as resources (see setup_resources.h).
#include "packer/setup_resources.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "platform/little_endian.h"

namespace {

// Converts between the raw bytes of resources and values that can be edited. A version resource is
// parsed by ParseNode into a tree of TVersionNode, changed in memory and written out again by
// WriteNode, which works out lengths and padding afresh, so a string may change its length. An
// icon file is split into one resource per image and a group that refers to them by id. Argument
// texts are read as UTF-8 when the whole text is valid and as Windows-1252 otherwise, then given
// out as UTF-16 or as code page bytes.
constexpr uint32_t FixedInfoSignature = 0xFEEF04BDu;
constexpr uint32_t FixedInfoSize = 52;
constexpr uint32_t IcoHeaderSize = 6;
constexpr uint32_t IcoEntrySize = 16;
// Two bytes shorter than an .ico entry: the 4-byte file offset at its end gives way to a 2-byte
// icon id.
constexpr uint32_t GroupEntrySize = 14;
// A version resource nests root, StringFileInfo, table, string: anything deeper is damage.
constexpr int MaxVersionDepth = 4;

// InternalName is not among these keys; ReadStub recognises a stub by that string.
constexpr const char* VersionStringKeys[] = {"ProductName", "CompanyName", "FileDescription",
                                             "FileVersion", "ProductVersion", "LegalCopyright"};

// Windows-1252 at 0x80 to 0x9F; 0 where the code page has no character.
constexpr std::array<char16_t, 32> Cp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
static_assert(Cp1252High.size() == 0xA0 - 0x80);

uint32_t Get16(const TBytes& b, size_t at) { return ::Get16(&b[at]); }
uint32_t Get32(const TBytes& b, size_t at) { return ::Get32(&b[at]); }
void Put16(TBytes& b, size_t at, uint32_t v) { ::Put16(&b[at], v); }
void Put32(TBytes& b, size_t at, uint32_t v) { ::Put32(&b[at], v); }
size_t Align4(size_t v) { return (v + 3) & ~static_cast<size_t>(3); }

// One block of a version resource. Key is kept without its terminator, while a text Value written
// by TextValue includes it. Lengths are not stored, because WriteNode derives them.
struct TVersionNode {
  std::u16string Key;
  uint16_t Type = 0;  // 1 text, 0 binary
  TBytes Value;
  std::vector<TVersionNode> Children;
};

// Reads the block at offset at and recurses into its children, passing its own end as their limit,
// so a child cannot reach past its parent. Offsets count from the start of b, and the padding
// depends on that. After a failure *node may be partly filled.
bool ParseNode(const TBytes& b, size_t at, size_t end, int depth, TVersionNode* node, size_t* next) {
  if (depth > MaxVersionDepth || at + 6 > end) return false;
  const size_t length = Get16(b, at), valueLength = Get16(b, at + 2);
  node->Type = static_cast<uint16_t>(Get16(b, at + 4));
  // The length includes the 6-byte header. The lower limit also makes the child loop below advance
  // on each pass; a length of 0 would keep it in place.
  if (length < 6 || at + length > end) return false;
  const size_t nodeEnd = at + length;
  size_t p = at + 6;
  for (;;) {
    if (p + 2 > nodeEnd) return false;
    const char16_t c = static_cast<char16_t>(Get16(b, p));
    p += 2;
    if (c == 0) break;
    node->Key.push_back(c);
  }
  p = Align4(p);
  // Text lengths count UTF-16 units and binary lengths count bytes: a valueLength of 4 means 8
  // bytes of text but 4 of binary data.
  const size_t valueBytes = node->Type == 1 ? 2 * valueLength : valueLength;
  if (valueBytes > 0) {
    if (p + valueBytes > nodeEnd) return false;
    node->Value.assign(b.begin() + static_cast<std::ptrdiff_t>(p), b.begin() + static_cast<std::ptrdiff_t>(p + valueBytes));
    p += valueBytes;
  }
  // Rounding up may carry p past nodeEnd when the block ends unpadded; the loop then finds no
  // children.
  p = Align4(p);
  while (p < nodeEnd) {
    TVersionNode child;
    size_t after = 0;
    if (!ParseNode(b, p, nodeEnd, depth + 1, &child, &after)) return false;
    node->Children.push_back(std::move(child));
    p = Align4(after);
  }
  *next = nodeEnd;
  return true;
}

// Writes the layout that ParseNode reads. Padding is computed from the size of *out, so the root
// must start at a multiple of 4; SetVersionStrings empties the buffer first.
void WriteNode(const TVersionNode& node, TBytes* out) {
  const size_t start = out->size();
  // The header is only reserved here, since the length is not known until the value and all
  // children are written.
  out->resize(start + 6, 0);
  for (char16_t c : node.Key) {
    out->push_back(static_cast<uint8_t>(c));
    out->push_back(static_cast<uint8_t>(c >> 8));
  }
  out->push_back(0);
  out->push_back(0);
  out->resize(Align4(out->size()), 0);
  out->insert(out->end(), node.Value.begin(), node.Value.end());
  for (const TVersionNode& child : node.Children) {
    // Padding goes before a child, not after it, so the padding that follows a block is not
    // counted in that block's own length.
    out->resize(Align4(out->size()), 0);
    WriteNode(child, out);
  }
  // For the text "1.2" under the key "FileVersion", 6 header bytes and 24 of key make 30, padded
  // to 32; 8 bytes of value give a length of 40 and a value length of 4.
  Put16(*out, start, static_cast<uint32_t>(out->size() - start));
  Put16(*out, start + 2, static_cast<uint32_t>(node.Type == 1 ? node.Value.size() / 2 : node.Value.size()));
  Put16(*out, start + 4, node.Type);
}

std::u16string Wide(const char* ascii) { return std::u16string(ascii, ascii + std::strlen(ascii)); }

TBytes TextValue(const std::u16string& text) {
  TBytes value;
  for (char16_t c : text) {
    value.push_back(static_cast<uint8_t>(c));
    value.push_back(static_cast<uint8_t>(c >> 8));
  }
  value.push_back(0);
  value.push_back(0);
  return value;
}

std::u16string TextOf(const TBytes& value) {
  std::u16string text;
  // Text ends at the first zero unit or at the end of the value, whichever comes first; an odd
  // last byte is ignored.
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(value[i] | value[i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// "a.b.c.d" (one to four numbers up to 65535; missing ones are 0) as the two 32-bit halves.
bool DottedVersion(const std::u16string& text, uint32_t* high, uint32_t* low) {
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t count = 0, digits = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'.') {
      if (digits == 0 || ++count > 4) return false;
      digits = 0;
      continue;
    }
    if (text[i] < u'0' || text[i] > u'9') return false;
    parts[count] = parts[count] * 10 + static_cast<uint32_t>(text[i] - u'0');
    if (++digits > 5 || parts[count] > 0xFFFF) return false;
  }
  *high = parts[0] << 16 | parts[1];
  *low = parts[2] << 16 | parts[3];
  return true;
}

// The first string table of a parsed version resource, or null.
TVersionNode* FirstTable(TVersionNode& root) {
  // A StringFileInfo without tables is passed over. The result points into root, so it holds only
  // while the Children vectors leading to it are not resized.
  for (TVersionNode& child : root.Children)
    if (child.Key == u"StringFileInfo" && !child.Children.empty()) return &child.Children.front();
  return nullptr;
}

// Checks more than the structure: once this succeeds, callers may use FirstTable without a null
// test and write inside the 52-byte root value at fixed offsets.
bool ParseVersion(const TBytes& version, TVersionNode* root, std::string* error) {
  size_t next = 0;
  if (!ParseNode(version, 0, version.size(), 1, root, &next) || root->Key != u"VS_VERSION_INFO" ||
      root->Value.size() != FixedInfoSize || Get32(root->Value, 0) != FixedInfoSignature || !FirstTable(*root)) {
    *error = "the program's version resource is damaged";
    return false;
  }
  return true;
}

// Decodes one UTF-8 sequence at text[*i]; false when it is not valid UTF-8.
bool NextUtf8(const std::string& text, size_t* i, char32_t* out) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(*i);
  // The high bits of the lead byte give the number of continuation bytes; 4 marks a byte that
  // cannot start a sequence, such as 0x80.
  const size_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 4;
  if (extra == 4 || extra >= text.size() - *i) return false;
  // The mask keeps the 5, 4 or 3 payload bits of a lead byte with 1, 2 or 3 continuation bytes.
  char32_t c = extra == 0 ? lead : static_cast<char32_t>(lead & (0x3F >> extra));
  for (size_t k = 1; k <= extra; ++k) {
    if ((byte(*i + k) & 0xC0) != 0x80) return false;
    c = c << 6 | (byte(*i + k) & 0x3F);
  }
  // The smallest value that needs each length, so that overlong forms are refused: C0 80 decodes
  // to 0, which is below 0x80.
  static constexpr char32_t Smallest[] = {0, 0x80, 0x800, 0x10000};
  if (c < Smallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  *i += extra + 1;
  *out = c;
  return true;
}

bool DecodeUtf8(const std::string& text, std::u32string* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    if (!NextUtf8(text, &i, &c)) return false;
    out->push_back(c);
  }
  return true;
}

char32_t FromCp1252(unsigned char c) {
  // A byte without a character keeps its own value, 0x81 becoming U+0081, so this conversion
  // cannot fail.
  if (c >= 0x80 && c < 0xA0 && Cp1252High[c - 0x80] != 0) return Cp1252High[c - 0x80];
  return c;
}

}  // namespace

bool IsVersionStringKey(const std::string& key) {
  for (const char* k : VersionStringKeys)
    if (key == k) return true;
  return false;
}

bool SetVersionStrings(TBytes* version, const std::vector<std::pair<std::string, std::u16string>>& strings,
                       std::string* error) {
  TVersionNode root;
  // The resource is rewritten only after all strings are set, so a failure here leaves *version as
  // it was.
  if (!ParseVersion(*version, &root, error)) return false;
  // This pointer stays valid through the loop because only the table's own Children grow. Those
  // may move when one is added, so found is looked up again for each string.
  TVersionNode* table = FirstTable(root);
  for (const auto& [key, value] : strings) {
    const std::u16string wideKey = Wide(key.c_str());
    TVersionNode* found = nullptr;
    for (TVersionNode& s : table->Children)
      if (s.Key == wideKey) found = &s;
    if (!found) {
      table->Children.push_back(TVersionNode{wideKey, 1, {}, {}});
      found = &table->Children.back();
    }
    found->Type = 1;
    found->Value = TextValue(value);
    uint32_t high = 0, low = 0;
    const size_t binaryAt = key == "FileVersion" ? 8 : key == "ProductVersion" ? 16 : 0;
    if (binaryAt != 0 && DottedVersion(value, &high, &low)) {
      Put32(root.Value, binaryAt, high);
      Put32(root.Value, binaryAt + 4, low);
    }
  }
  version->clear();
  WriteNode(root, version);
  return true;
}

bool ReadVersionStrings(const TBytes& version, std::vector<std::pair<std::u16string, std::u16string>>* strings,
                        std::string* error) {
  TVersionNode root;
  if (!ParseVersion(version, &root, error)) return false;
  strings->clear();
  for (const TVersionNode& s : FirstTable(root)->Children) strings->emplace_back(s.Key, TextOf(s.Value));
  return true;
}

bool IconResources(const TBytes& ico, uint16_t firstIconId, std::vector<TResource>* out, std::string* error) {
  *error = "not an icon file";
  if (ico.size() < IcoHeaderSize || Get16(ico, 0) != 0 || Get16(ico, 2) != 1) return false;
  const uint32_t count = Get16(ico, 4);
  // The table of entries must fit in the file, and the ids from firstIconId upwards must fit in 16
  // bits.
  if (count == 0 || ico.size() < IcoHeaderSize + static_cast<size_t>(IcoEntrySize) * count ||
      count > 0xFFFFu - firstIconId) {
    return false;
  }
  TResource group;
  group.Type = TResourceKey::OfId(RtGroupIcon);
  group.Name = TResourceKey::OfId(1);
  group.Language = LanguageNeutral;
  group.Data.assign(ico.begin(), ico.begin() + IcoHeaderSize);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = IcoHeaderSize + static_cast<size_t>(IcoEntrySize) * i;
    const uint32_t size = Get32(ico, entry + 8), offset = Get32(ico, entry + 12);
    // Subtracting avoids a wrapped sum: offset 0xFFFFFFF0 plus size 0x20 would give 0x10 in 32
    // bits and seem to fit.
    if (size == 0 || offset > ico.size() || size > ico.size() - offset) {
      *error = "an image of the icon file lies outside it";
      return false;
    }
    const uint16_t id = static_cast<uint16_t>(firstIconId + i);
    TResource image;
    image.Type = TResourceKey::OfId(RtIcon);
    image.Name = TResourceKey::OfId(id);
    image.Language = LanguageNeutral;
    image.Data.assign(ico.begin() + offset, ico.begin() + offset + size);
    // Images found before a bad entry stay in *out when the function fails, so the caller has to
    // discard the list, as PackSetup does.
    out->push_back(std::move(image));
    const size_t at = group.Data.size();
    // The first 12 bytes are the same in both formats; the resize then adds the 2 bytes that take
    // the id.
    group.Data.insert(group.Data.end(), ico.begin() + static_cast<std::ptrdiff_t>(entry),
                      ico.begin() + static_cast<std::ptrdiff_t>(entry + 12));
    group.Data.resize(at + GroupEntrySize, 0);
    Put16(group.Data, at + 12, id);
  }
  out->push_back(std::move(group));
  error->clear();
  return true;
}

TBytes IdentityResource(const std::string& caption, const std::string& prompt, const std::string& installer) {
  TBytes data;
  for (const std::string* text : {&caption, &prompt, &installer}) {
    data.insert(data.end(), text->begin(), text->end());
    // An empty text still adds its terminator, so the three texts keep their positions: "A", ""
    // and "B" become 41 00 00 42 00.
    data.push_back(0);
  }
  return data;
}

std::u16string WideFromArgument(const std::string& text) {
  std::u16string wide;
  std::u32string points;
  // One invalid sequence makes the whole text count as Windows-1252, so the points decoded before
  // it are dropped. A lone byte 0xE9 thus becomes U+00E9.
  if (!DecodeUtf8(text, &points)) {
    points.clear();
    for (char c : text) points.push_back(FromCp1252(static_cast<unsigned char>(c)));
  }
  for (char32_t c : points) {
    if (c < 0x10000) {
      wide.push_back(static_cast<char16_t>(c));
    } else {
      // Characters above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, which gives D83D
      // and DE00.
      wide.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return wide;
}

bool AnsiFromArgument(const std::string& text, std::string* ansi) {
  std::u32string points;
  if (!DecodeUtf8(text, &points)) {
    *ansi = text;  // already in the code page
    return true;
  }
  ansi->clear();
  for (char32_t c : points) {
    // These ranges have the same values in Unicode and in the code page. The others are searched
    // for in the table: U+2122 is at index 25 and becomes 0x99.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      ansi->push_back(static_cast<char>(c));
      continue;
    }
    size_t k = 0;
    while (k < Cp1252High.size() && Cp1252High[k] != c) ++k;
    // A character the code page lacks fails the call, with *ansi holding the part converted so
    // far. The table's zeros cannot match, since c is at least 0x80 here.
    if (k == Cp1252High.size()) return false;
    ansi->push_back(static_cast<char>(0x80 + k));
  }
  return true;
}
