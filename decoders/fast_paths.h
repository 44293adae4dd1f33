// Whether the legacy decoders (unshrink, unreduce, explode) are built with their fast paths. They
// are, but for Setup.exe: it must stay small, and the archives it carries are made by the packer,
// which deflates. Without the fast paths a legacy decoder takes its careful path alone, which
// gives the same result, reads and writes; tests compare the two ways where both are built.
#pragma once

#ifndef UZ_LEGACY_FAST_PATHS
#define UZ_LEGACY_FAST_PATHS 1
#endif

constexpr bool LegacyFastPathsBuilt = UZ_LEGACY_FAST_PATHS != 0;

// Whether inflate's fast path has its build with wide lookup tables for large entries: the launcher
// leaves it out to stay small, and behaves the same without it.
#ifndef UZ_INFLATE_WIDE_ROOTS
#define UZ_INFLATE_WIDE_ROOTS 1
#endif
