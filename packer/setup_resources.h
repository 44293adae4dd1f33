// The resources that mksetup writes into a stub: the version strings, an icon group from an .ico
// file, and the launcher's identity texts.
//
// Version resource (VS_VERSIONINFO): a tree of nodes, each a 16-bit total length, a 16-bit value
// length (in UTF-16 units for text values, in bytes otherwise), a 16-bit type (1 text, 0 binary),
// a NUL-terminated UTF-16 key, padding to 4 bytes, the value, padding to 4 bytes and the children.
// The root "VS_VERSION_INFO" holds the 52-byte VS_FIXEDFILEINFO (signature 0xFEEF04BD; file
// version at 8 and 12, product version at 16 and 20, most significant half first); its child
// "StringFileInfo" holds one table per language ("040904B0") of key/text pairs.
//
// Icon file (.ico): a 6-byte header (0, type 1, count) and count 16-byte entries (width, height,
// colours, reserved, planes, bit count, 32-bit size, 32-bit offset of the image in the file). As
// resources each image is an RT_ICON of its own; the RT_GROUP_ICON repeats the header and gives
// 14-byte entries, the file's first 12 bytes followed by the 16-bit id of the image's RT_ICON.
//
// Identity (resource "SETUPTEXT"/1, neutral): the caption, the prompt and the installer's name,
// each in the ANSI code page and ended by a NUL, in that order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "packer/pe_image.h"

// The version strings mksetup may set.
[[nodiscard]] bool IsVersionStringKey(const std::string& key);

// Sets each (key, value) in the first string table of the version resource, adding keys it lacks;
// FileVersion and ProductVersion given as one to four dotted numbers also set the binary versions.
// False with a reason when the resource is damaged.
[[nodiscard]] bool SetVersionStrings(TBytes* version, const std::vector<std::pair<std::string, std::u16string>>& strings,
                                     std::string* error);

// Reads the strings of the first string table, for checks.
[[nodiscard]] bool ReadVersionStrings(const TBytes& version, std::vector<std::pair<std::u16string, std::u16string>>* strings,
                                      std::string* error);

// The icon group (id 1) and its images (RT_ICON ids from firstIconId on, neutral) of an .ico file.
// False with a reason when the file is not an icon file or an image lies outside it.
[[nodiscard]] bool IconResources(const TBytes& ico, uint16_t firstIconId, std::vector<TResource>* out,
                                 std::string* error);

// The identity resource's bytes.
[[nodiscard]] TBytes IdentityResource(const std::string& caption, const std::string& prompt,
                                      const std::string& installer);

// Text given on a command line as the UTF-16 that a version string holds: UTF-8 when the bytes
// are valid UTF-8, otherwise single bytes of Windows-1252 (what the console gives mksetup.exe).
[[nodiscard]] std::u16string WideFromArgument(const std::string& text);
// The same text in Windows-1252, which the launcher's ANSI message boxes show; false when a
// character has no place in it.
[[nodiscard]] bool AnsiFromArgument(const std::string& text, std::string* ansi);
