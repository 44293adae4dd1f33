// Fuzz target for the stub reader and the resource rewriting of mksetup: the input bytes are taken
// as a stub. Whatever they hold, reading the image and its resources either fails with a reason or
// succeeds; when it succeeds, the version strings are set and the resources written back with a
// payload into a new last section, and that output must read again as an image whose resources
// are exactly the ones written, the payload among them byte for byte. The icon reader gets the
// same bytes as an .ico file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "packer/pe_image.h"
#include "packer/setup_resources.h"

namespace {

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "pe_resources: %s\n", what);
  std::abort();
}

bool SameResources(const std::vector<TResource>& a, const std::vector<TResource>& b) {
  if (a.size() != b.size()) return false;
  for (const TResource& r : a) {
    bool found = false;
    for (const TResource& s : b)
      found = found || (r.Type == s.Type && r.Name == s.Name && r.Language == s.Language &&
                        r.CodePage == s.CodePage && r.Bytes() == s.Bytes());
    if (!found) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TBytes file(data, data + size);
  std::vector<TResource> icons;
  std::string error;
  (void)IconResources(file, 1, &icons, &error);

  TPeImage image;
  std::vector<TResource> resources;
  if (!ReadPeImage(file, &image, &error) || !ReadResources(file, image, &resources, &error)) return 0;
  for (TResource& r : resources) {
    if (r.Type.Named || r.Type.Id != RtVersion) continue;
    (void)SetVersionStrings(&r.Data, {{"FileVersion", u"1.2.3.4"}, {"ProductName", u"Fuzzed"}}, &error);
  }
  const TBytes payload = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  TResource zip;
  zip.Type = TResourceKey::OfName("ZIP");
  zip.Name = TResourceKey::OfId(1);
  zip.External = &payload;
  resources.push_back(zip);
  // Resources of the same type, name and language would be one entry each in the tree.
  for (size_t i = 0; i + 1 < resources.size(); ++i)
    for (size_t j = i + 1; j < resources.size(); ++j)
      if (resources[i].Type == resources[j].Type && resources[i].Name == resources[j].Name &&
          resources[i].Language == resources[j].Language)
        return 0;
  TBytes out;
  if (!ReplaceResources(file, image, resources, &out, &error)) return 0;
  TPeImage again;
  std::vector<TResource> reread;
  Require(ReadPeImage(out, &again, &error), "the output is no image");
  Require(again.Sections.size() == image.Sections.size() + 1, "the output has not one section more");
  Require(again.ImageEnd == out.size(), "the output has bytes after its image");
  Require(ReadResources(out, again, &reread, &error), "the output's resources cannot be read");
  Require(SameResources(resources, reread), "the output's resources differ from those written");
  return 0;
}
