#!/usr/bin/env python3
"""Checks a built Setup.exe as a file: a GUI program with ASLR and DEP, relocations kept, static
imports only from KERNEL32, USER32 and msvcrt (which the loader takes from the system alone, never
from the program's folder), SetDefaultDllDirectories and SHELL32 reached at run time rather than
imported, the payload byte for byte as resource "ZIP"/1 in the neutral language (or no such
resource), the manifest (asInvoker, the supported OS entries from Windows 7 on, no older one) and
the version resource; and, with --max-stub-size, that the program without its payload (the file's
size less the payload's) stays within the limit.

  check_setup_image.py EXE --payload ZIP     the resource must hold exactly these bytes
  check_setup_image.py EXE --no-payload      there must be no "ZIP" resource
      [--max-stub-size BYTES] [--map LINK_MAP]

The size is always printed with a breakdown by section and, from the linker's map (Setup.map beside
the program unless --map names another), by contributor: each source file of ours, the C runtime's
start-up, compiler support, the import tables, relocations, resources, headers and padding. A map
that shows code taken from the C++ library, the unwinder or winpthread is a failure too.
"""
import argparse
import collections
import re
import struct
import sys
from pathlib import Path

# KnownDLLs on every supported Windows: the loader maps them from the system folder whatever the
# search order. Every other DLL is loaded after the search has been restricted.
STATIC_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll"}
# The oldest supported system is Windows 7 (with the loader update that brings
# SetDefaultDllDirectories); the manifest names it and every later one, and nothing older.
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}
RT_VERSION, RT_MANIFEST = 16, 24
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
DYNAMIC_BASE, NX_COMPAT = 0x0040, 0x0100
GUI_SUBSYSTEM = 2


class Image:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        _, sections, _, _, _, optional_size, self.characteristics = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic != 0x10B:
            raise ValueError("not a 32-bit image")
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, optional + 68)
        count = struct.unpack_from("<I", data, optional + 92)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 96 + 8 * i) for i in range(count)]
        table = optional + optional_size
        self.sections = []
        self.raw_sizes = []
        for i in range(sections):
            name, vsize, va, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), va, max(vsize, raw_size), raw))
            self.raw_sizes.append((name.rstrip(b"\0").decode(), raw_size))
        self.header_size = struct.unpack_from("<I", data, optional + 60)[0]

    def offset(self, rva):
        for _, va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def cstring(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("latin-1")

    def imports(self):
        """{dll name: [function names]}"""
        rva, size = self.directories[1]
        result = {}
        at = self.offset(rva)
        while True:
            lookup, _, _, name, first = struct.unpack_from("<IIIII", self.data, at)
            if name == 0:
                break
            functions = []
            thunk = self.offset(lookup or first)
            while True:
                entry = struct.unpack_from("<I", self.data, thunk)[0]
                if entry == 0:
                    break
                functions.append(f"#{entry & 0xFFFF}" if entry & 0x80000000 else self.cstring(entry + 2))
                thunk += 4
            result[self.cstring(name)] = functions
            at += 20
        return result

    def resources(self):
        """{(type, name, language): bytes}; named types and names as strings, others as numbers."""
        base_rva, _ = self.directories[2]
        if base_rva == 0:
            return {}
        base = self.offset(base_rva)
        found = {}

        def label(entry_name):
            if entry_name & 0x80000000:
                at = base + (entry_name & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at)[0]
                return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return entry_name

        def walk(offset, path):
            named, numbered = struct.unpack_from("<HH", self.data, base + offset + 12)
            for i in range(named + numbered):
                entry_name, target = struct.unpack_from("<II", self.data, base + offset + 16 + 8 * i)
                key = path + (label(entry_name),)
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, key)
                else:
                    rva, size, _, _ = struct.unpack_from("<IIII", self.data, base + target)
                    start = self.offset(rva) if size else 0
                    found[key] = self.data[start:start + size]

        walk(0, ())
        return found


# ---- Size -----------------------------------------------------------------------------------------

def read_link_map(path):
    """[(output section, input section, size, source)] from a GNU ld map's memory map. A long input
    section name puts its address, size and source on the next line."""
    lines = Path(path).read_text(errors="replace").split("\n")
    try:
        start = next(i for i, line in enumerate(lines) if line.startswith("Linker script and memory map"))
    except StopIteration:
        return []
    found = []
    output = None
    i = start
    while i < len(lines):
        line = lines[i]
        head = re.match(r"^(\.\S+|/DISCARD/)\b", line)
        if head:
            output = head.group(1)
        elif output and line.startswith(" ") and not line.startswith("  ") and not line.startswith(" *"):
            whole = re.match(r"^ (\S+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            alone = re.match(r"^ (\S+)$", line)
            if whole:
                found.append((output, whole.group(1), int(whole.group(2), 16), whole.group(3)))
            elif alone and i + 1 < len(lines):
                rest = re.match(r"^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", lines[i + 1])
                if rest:
                    found.append((output, alone.group(1), int(rest.group(1), 16), rest.group(2)))
                    i += 1
        i += 1
    return found


OWN_CODE = re.compile(r"uz_setup_(hot_)?code\.dir/(?:__/)?(.*)\.obj$")


def contributor(output, source):
    """The name under which an input section is counted."""
    if output == ".reloc":
        return "base relocations (ASLR)"
    if output == ".rsrc":
        return "resources (manifest, version; payload not counted)"
    own = OWN_CODE.search(source)
    if own:
        path = own.group(2) if "/" in own.group(2) else "launcher/" + own.group(2)
        return f"{path}{' (-O2)' if own.group(1) else ''}"
    library = re.search(r"/(lib[^/(]+)\.a\((.*)\)$", source)
    if output == ".idata" or (library and re.match(r"lib(kernel32|user32|shell32)$", library.group(1))):
        return "import tables"
    name = library.group(1) if library else Path(source).name
    if name in ("libgcc", "libgcc_eh", "libstdc++", "libsupc++"):
        return f"compiler support ({name})"
    if name in ("crt2.o", "crtbegin.o", "crtend.o", "libmingw32", "libmingwex", "libmsvcrt"):
        return "C runtime (start-up code, msvcrt call stubs)"
    return name or "linker"


def size_breakdown(image, data, payload_size, map_path):
    """Lines that say where the file's bytes go."""
    lines = [f"{'headers':24s} {image.header_size:7d}"]
    for name, raw in image.raw_sizes:
        lines.append(f"{name:24s} {raw:7d}")
    rest = len(data) - image.header_size - sum(raw for _, raw in image.raw_sizes)
    if rest:
        lines.append(f"{'after the last section':24s} {rest:7d}")
    if payload_size:
        lines.append(f"{'(payload in .rsrc)':24s} {-payload_size:7d}")
    sections = read_link_map(map_path) if map_path and Path(map_path).exists() else []
    if sections:
        counted = collections.Counter()
        for output, _, size, source in sections:
            # .bss takes no room in the file; the map's .rsrc holds the resource script alone.
            if output in ("/DISCARD/", ".bss") or size == 0:
                continue
            counted[contributor(output, source)] += size
        counted[contributor(".rsrc", "")] -= payload_size
        stub = len(data) - payload_size
        lines.append("by contributor (bytes in the file's sections, before alignment):")
        for name, size in counted.most_common():
            lines.append(f"  {name:58s} {size:7d}")
        lines.append(f"  {'headers, alignment padding':58s} {stub - sum(counted.values()):7d}")
    return lines


def check(image_path, payload, max_stub_size=None, map_path=None):
    failures = []
    data = Path(image_path).read_bytes()
    try:
        image = Image(data)
    except (ValueError, struct.error) as error:
        return [f"not a 32-bit PE image: {error}"]

    if image.subsystem != GUI_SUBSYSTEM:
        failures.append(f"subsystem {image.subsystem}, not the GUI subsystem")
    for flag, what in [(DYNAMIC_BASE, "ASLR (dynamic base)"), (NX_COMPAT, "DEP (NX compatible)")]:
        if not image.dll_characteristics & flag:
            failures.append(f"not linked for {what}")
    if image.characteristics & IMAGE_FILE_RELOCS_STRIPPED or not any(s[0] == ".reloc" for s in image.sections):
        failures.append("no relocations: the image cannot be moved, so ASLR has no effect")

    imports = image.imports()
    foreign = sorted(name for name in imports if name.lower() not in STATIC_DLLS)
    if foreign:
        failures.append(f"imports {foreign} statically; only {sorted(STATIC_DLLS)} may be, the rest is loaded "
                        "after the DLL search is restricted")
    for function in ["SetDefaultDllDirectories", "ShellExecuteA"]:
        if any(function in functions for functions in imports.values()):
            failures.append(f"{function} is imported; it must be looked up at run time")
        if function.encode() + b"\0" not in data:
            failures.append(f"the name {function} is not in the image")
    kernel = next((functions for name, functions in imports.items() if name.lower() == "kernel32.dll"), [])
    if "LoadLibraryExA" not in kernel:
        failures.append("LoadLibraryExA is not imported, so SHELL32 cannot be loaded from the system folder")

    resources = image.resources()
    zips = {key: value for key, value in resources.items() if key[0] == "ZIP"}
    if payload is None:
        if zips:
            failures.append(f"a ZIP resource where none belongs: {sorted(zips)}")
    else:
        expected = Path(payload).read_bytes()
        if list(zips) != [("ZIP", 1, 0)]:
            failures.append(f"the ZIP resources are {sorted(zips)}, not exactly ZIP/1 in the neutral language")
        elif zips[("ZIP", 1, 0)] != expected:
            failures.append(f"ZIP/1 holds {len(zips[('ZIP', 1, 0)])} bytes that differ from {payload} "
                            f"({len(expected)} bytes)")

    manifests = [value for key, value in resources.items() if key[0] == RT_MANIFEST and key[1] == 1]
    if len(manifests) != 1:
        failures.append("no manifest with id 1")
    else:
        manifest = manifests[0].decode("utf-8", "replace")
        if 'level="asInvoker"' not in manifest:
            failures.append('the manifest lacks level="asInvoker"')
        named = set(re.findall(r'<supportedOS\s+Id="([^"]+)"', manifest))
        if named != set(SUPPORTED_OS):
            failures.append(f"the manifest's supported OS entries are {sorted(named)}, not those of Windows "
                            f"{', '.join(SUPPORTED_OS.values())}")
    versions = [value for key, value in resources.items() if key[0] == RT_VERSION]
    if len(versions) != 1 or "FileVersion".encode("utf-16-le") not in versions[0]:
        failures.append("no version resource with a FileVersion")

    payload_size = sum(len(value) for value in zips.values())
    stub_size = len(data) - payload_size
    if map_path is None:
        map_path = Path(image_path).with_name("Setup.map")
    breakdown = size_breakdown(image, data, payload_size, map_path)
    print(f"{image_path}: {len(data)} bytes, {stub_size} without the payload of {payload_size}")
    for line in breakdown:
        print("  " + line)
    if max_stub_size is not None and stub_size > max_stub_size:
        failures.append(f"{stub_size} bytes without the payload, more than the limit of {max_stub_size}:\n    "
                        + "\n    ".join(breakdown))
    if Path(map_path).exists():
        failures += [f"links {name}, which Setup.exe is built to go without"
                     for name in sorted(runtime_members(map_path))]
    return failures


# Libraries whose code comes only with C++ exceptions, the C++ library's containers and strings, or
# the posix thread model: none of them belongs in Setup.exe, and together they were most of its size.
UNWANTED_LIBRARIES = ("libstdc++", "libsupc++", "libgcc_eh", "libwinpthread")


def runtime_members(map_path):
    """The members of unwanted libraries that the link took, as "library(member)"."""
    taken = set()
    for line in Path(map_path).read_text(errors="replace").split("\n"):
        member = re.match(r"^\S*/(lib[^/(]+)\.a\(([^)]*)\)$", line)
        if member and member.group(1) in UNWANTED_LIBRARIES:
            taken.add(f"{member.group(1)}({member.group(2)})")
    return taken


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("exe")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--payload")
    group.add_argument("--no-payload", action="store_true")
    parser.add_argument("--max-stub-size", type=int, help="largest size allowed without the payload, in bytes")
    parser.add_argument("--map", help="the linker's map of the program (default: Setup.map beside it)")
    args = parser.parse_args()
    failures = check(args.exe, None if args.no_payload else args.payload, args.max_stub_size, args.map)
    for failure in failures:
        print(f"FAIL {args.exe}: {failure}")
    if not failures:
        print(f"PASS {args.exe}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
