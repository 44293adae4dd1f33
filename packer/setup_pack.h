// Packing a payload into a copy of the launcher stub: the stub's resources are read, the payload
// becomes resource "ZIP"/1 (neutral), and on request an icon group, version strings and the
// identity texts are set; the resources go into a new last section (pe_image.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "packer/pe_image.h"


struct TPackRequest {
  const TBytes* Payload = nullptr;
  const TBytes* Icon = nullptr;  // an .ico file, or null to keep the stub's icons (it has none)
  std::vector<std::pair<std::string, std::u16string>> VersionStrings;
  bool HasIdentity = false;
  std::string Caption, Prompt, Installer;  // in the ANSI code page
};

// Checks that stub is a launcher stub of ours: a 32-bit GUI program whose resources hold a
// manifest and a version resource with InternalName "Setup". False with a reason otherwise.
[[nodiscard]] bool CheckStub(const TBytes& stub, std::string* error);

// The packed program. False with a reason when the stub is not ours, is damaged or has no room.
[[nodiscard]] bool PackSetup(const TBytes& stub, const TPackRequest& request, TBytes* out, std::string* error);
