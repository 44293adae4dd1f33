// Which entry names may be extracted below a destination folder. Every rule refuses a name that
// has a ".." path component ("\" or "/" separated), which could lead outside the folder, and one
// that holds a ":", which could name a drive or an alternate data stream.
//
// The Win32 rule also refuses a name any of whose components is a device: CON, PRN, AUX, NUL,
// COM0 to COM9, LPT0 to LPT9 (also with the superscript digits 1, 2 and 3 of the ANSI code page,
// bytes 0xB9, 0xB2, 0xB3), CONIN$ and CONOUT$, in any case, with or without an extension, with
// trailing dots or spaces. Win32 opens the device for such a name wherever the folder is, so the
// entry's data would go to the device, and a device cannot be erased after a failed entry. The
// portable rule takes them as ordinary names, which they are on other systems.
#pragma once

enum class TNameRules { Portable, Win32 };

// The rules of the system this build runs on.
#if defined(_WIN32)
constexpr TNameRules HostNameRules = TNameRules::Win32;
#else
constexpr TNameRules HostNameRules = TNameRules::Portable;
#endif

[[nodiscard]] bool IsSafeEntryName(const char* name, TNameRules rules = HostNameRules);

// Whether two names are the same file name to Win32, as far as ASCII letters go (case is ignored
// for A to Z only).
[[nodiscard]] bool IsSameFileName(const char* a, const char* b);
