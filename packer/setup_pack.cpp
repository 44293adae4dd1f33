// Packing a payload into the launcher stub (see setup_pack.h).
#include "packer/setup_pack.h"

#include <algorithm>

#include "launcher/setup_sequence.h"
#include "packer/setup_resources.h"

namespace {

// Turns a launcher stub into a packed program by editing a list of its resources in memory and
// then rebuilding the image from that list. ReadStub parses the stub and confirms that it is ours
// for both CheckStub and PackSetup, so the two apply the same test. PackSetup then removes what
// the request supersedes, adds the new entries and hands the list to ReplaceResources. Removal has
// to come before the additions, or the new entries would be erased with the old.
constexpr uint16_t GuiSubsystem = 2;

bool IsType(const TResource& r, uint16_t type) { return !r.Type.Named && r.Type.Id == type; }

// The stub's image and resources, checked to be ours.
bool ReadStub(const TBytes& stub, TPeImage* image, std::vector<TResource>* resources, std::string* error) {
  std::string reason;
  if (!ReadPeImage(stub, image, &reason) || !ReadResources(stub, *image, resources, &reason)) {
    *error = "not a setup stub: " + reason;
    return false;
  }
  bool manifest = false, ours = false;
  for (const TResource& r : *resources) {
    manifest = manifest || IsType(r, RtManifest);
    if (!IsType(r, RtVersion)) continue;
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    // A version resource that cannot be parsed is passed over here; the stub still passes if
    // another one carries the InternalName.
    if (!ReadVersionStrings(r.Data, &strings, &reason)) continue;
    for (const auto& [key, value] : strings) ours = ours || (key == u"InternalName" && value == u"Setup");
  }
  if (image->Subsystem != GuiSubsystem || !manifest || !ours) {
    *error = "not a setup stub of ours (no launcher manifest and version resource)";
    return false;
  }
  return true;
}

}  // namespace

bool CheckStub(const TBytes& stub, std::string* error) {
  TPeImage image;
  std::vector<TResource> resources;
  return ReadStub(stub, &image, &resources, error);
}

bool PackSetup(const TBytes& stub, const TPackRequest& request, TBytes* out, std::string* error) {
  TPeImage image;
  std::vector<TResource> resources;
  if (!ReadStub(stub, &image, &resources, error)) return false;

  // What the request replaces goes first: a payload, identity or icons the stub may already carry
  // (a packed program used as the stub).
  const TResourceKey zipType = TResourceKey::OfName("ZIP");
  const TResourceKey identityType = TResourceKey::OfName(IdentityResourceName);
  // ZIP entries always go, since a payload is always added below. Icons and identity go only when
  // replaced, so a repack without them keeps the earlier ones.
  std::erase_if(resources, [&](const TResource& r) {
    if (r.Type == zipType) return true;
    if (request.HasIdentity && r.Type == identityType) return true;
    return request.Icon && (IsType(r, RtIcon) || IsType(r, RtGroupIcon));
  });

  for (TResource& r : resources) {
    if (!IsType(r, RtVersion) || request.VersionStrings.empty()) continue;
    // Unlike in ReadStub, a version resource that cannot be parsed stops the packing.
    if (!SetVersionStrings(&r.Data, request.VersionStrings, error)) return false;
  }
  if (request.Icon) {
    std::string reason;
    // Numbering can start at 1 because the stub's own icons were erased above.
    if (!IconResources(*request.Icon, 1, &resources, &reason)) {
      *error = "the icon: " + reason;
      return false;
    }
  }
  if (request.HasIdentity) {
    TResource identity;
    identity.Type = identityType;
    identity.Name = TResourceKey::OfId(1);
    identity.Data = IdentityResource(request.Caption, request.Prompt, request.Installer);
    resources.push_back(std::move(identity));
  }
  TResource payload;
  payload.Type = zipType;
  payload.Name = TResourceKey::OfId(1);
  payload.Language = LanguageNeutral;
  // Only the pointer is stored, so the payload must stay alive and unchanged until
  // ReplaceResources returns.
  payload.External = request.Payload;
  resources.push_back(std::move(payload));
  return ReplaceResources(stub, image, resources, out, error);
}
