// The largest payload that mksetup packs. The payload is a resource, so it is part of the image
// that the loader maps whole into the launcher's 32-bit address space before the program starts,
// and the launcher then writes it out in one piece; the engine reads archives of up to 2 GiB.
#pragma once

#include <cstdint>

constexpr uint64_t MaxPayloadBytes = 1024ull << 20;
