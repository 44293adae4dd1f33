#!/usr/bin/env python3
"""Checks that the portable layers (catalogue, engine, decoders, tools) reach the operating system
only through the platform seam.

  check_layering.py headers --root SOURCE_TREE [--forbid HEADER...] FOLDER...
      Every #include in the folders names a C++ standard library header or a file of the source
      tree outside the platform backends, and none of the forbidden headers (those of a layer
      above the folders, given relative to the source tree).

  check_layering.py symbols --nm NM --format elf|pe --check LIB... [--own LIB...]
      Every undefined symbol of the checked libraries or objects is defined by one of the checked
      or own libraries (the seam included), or belongs to the language runtime: the C++ library
      and its ABI, compiler support routines, sanitizer hooks, the C library's memory, string,
      character and number functions, and output to the standard streams. In a PE build a DLL
      import is accepted only for such a runtime function; any other import, and every
      stdcall-decorated name (the Win32 API), is a failure.

Exit status 0 when clean, 1 with one line per offending reference otherwise.
"""
import argparse
import os
import re
import subprocess
import sys

# C++20 library headers and the C library headers the C++ standard provides.
STD_HEADERS = set("""
algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
condition_variable coroutine deque exception execution expected filesystem format forward_list
fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator latch
limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue
random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span
sstream stack stdexcept stop_token streambuf string string_view syncstream system_error thread
tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
version
cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
assert.h ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h setjmp.h signal.h
stdarg.h stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h wctype.h
""".split())

# The compiler's own headers for processor instructions and identification: inline code that
# reaches no system.
COMPILER_HEADERS = {"cpuid.h", "immintrin.h"}

# Libraries that compute in memory: mksetup deflates its folder payloads with zlib (its file
# functions are not used; the tool's files go through the seam).
LIBRARY_HEADERS = {"zlib.h"}

# Standard headers that are the library's own way into the operating system.
SYSTEM_STD_HEADERS = {"filesystem", "fstream", "thread", "future", "csignal", "signal.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc", ".ipp")


def check_headers(root, folders, forbidden=()):
    problems = []
    root = os.path.realpath(root)
    forbidden = {os.path.realpath(os.path.join(root, h)) for h in forbidden}
    backends = [os.path.join(root, "platform", b) + os.sep for b in ("win32", "posix")]
    for folder in folders:
        base = os.path.join(root, folder)
        for dirpath, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        kind, header = m.groups()
                        where = f"{rel}:{number}: #include {kind}{header}{'>' if kind == '<' else kind}"
                        if kind == "<":
                            if header not in STD_HEADERS and header not in COMPILER_HEADERS and header not in LIBRARY_HEADERS:
                                problems.append(f"{where}: not a C++ standard library header")
                            elif header in SYSTEM_STD_HEADERS:
                                problems.append(f"{where}: reaches the system past the seam")
                            continue
                        found = None
                        for candidate in (os.path.join(dirpath, header), os.path.join(root, header)):
                            if os.path.isfile(candidate):
                                found = os.path.realpath(candidate)
                                break
                        if found is None or not found.startswith(root + os.sep):
                            problems.append(f"{where}: not a file of the source tree")
                        elif any(found.startswith(b) for b in backends):
                            problems.append(f"{where}: a platform backend, not the seam")
                        elif found in forbidden:
                            problems.append(f"{where}: a header of a layer above")
    return problems


# Names (demangled, without the PE leading underscore) that belong to the language runtime.
RUNTIME = [re.compile(p) for p in (
    # C++ library and ABI
    r"^(std|__gnu_cxx|__cxxabiv1)::",
    r"^operator (new|delete)(\[\])?\(",
    r"^(typeinfo|typeinfo name|vtable|VTT|construction vtable) for (std|__gnu_cxx|__cxxabiv1)::",
    r"^__cxa_\w+$", r"^__gxx_personality_\w+$", r"^_Unwind_\w+$", r"^__dso_handle$",
    r"^atexit$", r"^abort$", r"^__libc_single_threaded$",  # static destructors, terminate
    # compiler support: 64-bit arithmetic on 32-bit targets, bit counts, stack probes and
    # protectors, emulated thread-local storage, position-independent code
    r"^__(u?div|u?mod|udivmod|divmod|mul|ashl|ashr|lshr)[dt]i[34]$",
    r"^__(popcount|clz|ctz|parity|ffs|bswap)[sdt]i2$",
    r"^_{1,3}chkstk(_ms)?$", r"^_?alloca$", r"^__stack_chk_(fail|guard)$",
    r"^__emutls_get_address$", r"^__tls_get_addr$", r"^_GLOBAL_OFFSET_TABLE_$",
    r"^__main$",  # MinGW: main() first runs the static constructors through it
    # sanitizer and coverage hooks
    r"^__(asan|ubsan|lsan|msan|tsan|sanitizer|sancov)_\w+$",
    # C library functions that do not reach the operating system
    r"^(mem(cpy|move|set|cmp|chr)|str[a-z]+|wcs[a-z]+)$",
    r"^(to(upper|lower)|is(alnum|alpha|blank|cntrl|digit|graph|lower|print|punct|space|upper|xdigit))$",
    r"^__ctype_(b|tolower|toupper)_loc$",
    r"^(l?l?abs|l?l?div|qsort|bsearch|ato[fil]|ato?ll)$",
    r"^__assert_fail$", r"^_?assert$", r"^__assert_func$", r"^_wassert$",
    # output to the standard streams (the tools' report and error lines)
    r"^(v?f?printf|v?s?n?printf|f?puts|f?putc|putchar|fwrite|fflush|ferror|stdout|stderr)$",
    r"^__mingw_v?[fs]?n?printf$", r"^__acrt_iob_func$", r"^__iob_func$",
)]

# Parts of the C++ library whose whole purpose is to reach the operating system.
SYSTEM_STD = re.compile(
    r"^std::(__\w+::)?(filesystem::|basic_(i|o)?fstream<|basic_filebuf<|thread\b|this_thread::|"
    r"random_device\b|chrono::(_V2::)?(system|steady|high_resolution)_clock::now)")

UNDEFINED_TYPES = {"U", "w", "v"}
NM_LINE = re.compile(r"^(?:[0-9a-fA-F]+)?\s+([A-Za-z?-])\s+(.*)$")


def nm_symbols(nm, path, demangle):
    """(member, type, name) for every external symbol of an archive or object, in file order."""
    args = [nm, "--no-sort", "-g"] + (["-C"] if demangle else []) + [path]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    member = os.path.basename(path)
    result = []
    for line in out.splitlines():
        if not line.strip():
            continue
        if line.endswith(":") and not line.startswith(" "):
            member = line[:-1]
            continue
        m = NM_LINE.match(line)
        if m:
            result.append((member, m.group(1), m.group(2)))
    return result


def symbols(nm, path):
    raw = nm_symbols(nm, path, False)
    pretty = nm_symbols(nm, path, True)
    if len(raw) != len(pretty):
        sys.exit(f"check_layering: {nm} listed {path} differently with and without demangling")
    return [(member, kind, name, shown) for (member, kind, name), (_, _, shown) in zip(raw, pretty)]


def classify_pe(raw, shown):
    """(plain name, is an import, is stdcall-decorated) of a PE i386 symbol."""
    imported = raw.startswith("__imp_")
    rest = raw[len("__imp_"):] if imported else raw
    stdcall = re.search(r"@\d+$", rest) is not None
    if rest.startswith("__Z"):
        return (rest if imported else shown), imported, stdcall
    name = rest[1:] if rest.startswith("_") else rest  # C names carry one leading underscore
    name = re.sub(r"@\d+$", "", name.lstrip("@"))
    return name, imported, stdcall


def is_runtime(name):
    if SYSTEM_STD.match(name):
        return False
    return any(p.match(name) for p in RUNTIME)


def check_symbols(nm, fmt, checked, own):
    defined = set()
    undefined = []
    for path in checked + own:
        for member, kind, raw, shown in symbols(nm, path):
            if kind in UNDEFINED_TYPES:
                if path in checked:
                    undefined.append((path, member, raw, shown))
            elif kind != "?":
                defined.add(raw)
    problems = []
    for path, member, raw, shown in undefined:
        if raw in defined:
            continue
        where = f"{os.path.basename(path)}({member}): {shown}"
        if fmt == "pe":
            name, imported, stdcall = classify_pe(raw, shown)
            if stdcall:
                problems.append(f"{where}: a Win32 API function")
            elif imported and not is_runtime(name):
                problems.append(f"{where}: imported from a DLL")
            elif not is_runtime(name):
                problems.append(f"{where}: neither ours nor the language runtime")
        elif not is_runtime(shown):
            problems.append(f"{where}: neither ours nor the language runtime")
    return sorted(set(problems))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    h = sub.add_parser("headers")
    h.add_argument("--root", required=True)
    h.add_argument("--forbid", action="append", default=[], metavar="HEADER")
    h.add_argument("folders", nargs="+")
    s = sub.add_parser("symbols")
    s.add_argument("--nm", required=True)
    s.add_argument("--format", choices=("elf", "pe"), required=True)
    s.add_argument("--check", nargs="+", required=True)
    s.add_argument("--own", nargs="*", default=[])
    args = parser.parse_args()
    if args.command == "headers":
        problems = check_headers(args.root, args.folders, args.forbid)
        what = f"includes in {', '.join(args.folders)}"
    else:
        problems = check_symbols(args.nm, args.format, args.check, args.own)
        what = f"references of {len(args.check)} libraries"
    for p in problems:
        print(p)
    if problems:
        print(f"check_layering: {len(problems)} reference(s) past the platform seam or to a layer above")
        return 1
    print(f"check_layering: {what}: clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
