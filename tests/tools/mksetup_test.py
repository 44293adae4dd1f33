#!/usr/bin/env python3
"""mksetup as a vendor runs it: mksetup.exe under Wine (and the Linux mksetup, when its build is
there, which must write the same bytes), against payloads made here with zipfile.

  mksetup_test.py CASE --mksetup MKSETUP.exe --emulator WINE --stub SetupStub.exe --setup Setup.exe
                  --demo-payload ZIP --packed DIR --work DIR [--host-mksetup MKSETUP]

  pack        the programs that the end-to-end cases run, into DIR (--packed): demo/, noinstaller/,
              folder/ (a folder payload; payload.zip beside it is the archive it carries),
              identity/ (a vendor's caption, prompt and installer; payload.zip beside it), signed/
              (demo/ signed with a certificate made here by openssl; cert.pem beside it)
  resources   what the packed programs carry: the payload byte for byte, the same resources as the
              CMake-built Setup.exe, the icon, version strings and identity read back, the same bytes
              from the Linux mksetup
  folder      a folder payload: sorted "/" names, each file byte for byte with its time, deflated or
              stored, and the same archive from the same folder
  sign        osslsigncode verifies the signed program; one flipped payload byte fails it; a signed
              stub is packed without its signature
  refusals    every payload or stub that would not make a working setup is refused with its reason,
              exit code 1 and no output file (an existing one kept as it was)
"""
import argparse
import io
import os
import shutil
import struct
import subprocess
import sys
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "launcher"))
import check_setup_image  # noqa: E402
import setup_e2e  # noqa: E402
import uz_harness  # noqa: E402

FAILURES = []
# The end-to-end cases run in this zone; the folder payload's times are taken in it too.
TIME_ZONE = setup_e2e.TIME_ZONE


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL: " + message)
    return condition


class Tool(uz_harness.UzProgram):
    def run(self, *args, timeout=600):
        argv = self.argv([self.path(a) if isinstance(a, Path) else a for a in args])
        env = dict(os.environ, TZ=TIME_ZONE)
        r = self.complete(argv, capture_output=True, timeout=timeout, env=env)
        return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1").replace("\r\n", "\n")


def resources(exe):
    return check_setup_image.Image(Path(exe).read_bytes()).resources()


def payload_of(exe):
    return resources(exe).get(("ZIP", 1, 0))


def demo_folder(target, installer="qnSetup.exe"):
    """The demo payload's files as a folder, each with its time from the archive (in TIME_ZONE)."""
    os.environ["TZ"] = TIME_ZONE
    time.tzset()
    target.mkdir(parents=True)
    with zipfile.ZipFile(A.demo_payload) as z:
        for info in z.infolist():
            name = installer if info.filename == "qnSetup.exe" else info.filename
            (target / name).write_bytes(z.read(info))
            t = time.mktime(info.date_time + (0, 0, -1))
            os.utime(target / name, (t, t))


def icon_file():
    """A 16x16 icon of one 32-bit image: the .ico header, its entry and the image."""
    image = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, 0, 0, 0, 0, 0) + b"\x00\x80\xff\xff" * 256 + b"\0" * 64
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(image), 22) + image


VERSION_STRINGS = {"ProductName": "Kestrel Tools", "CompanyName": "Kestrel Software",
                   "FileDescription": "Kestrel Tools Setup", "FileVersion": "2.0.7.1",
                   "ProductVersion": "2.0", "LegalCopyright": "(c) Kestrel Software"}


def mksetup(*args):
    # The Linux mksetup carries no stub unless its build was given one.
    if not A.emulator and "--stub" not in args:
        args = ("--stub", Path(A.stub)) + args
    code, out, err = A.tool.run(*args)
    print(f"mksetup {' '.join(str(a) for a in args)}\n  -> {code}: {err.strip()}")
    return code, out, err


def pack_one(name, payload, *options, force=False):
    out = A.packed / name / "Setup.exe"
    out.parent.mkdir(parents=True, exist_ok=True)
    code, _, err = mksetup(payload, "-o", out, *options, *(["--force"] if force else []))
    check(code == 0, f"pack {name}: exit code {code}: {err}")
    return out


def case_pack():
    shutil.rmtree(A.packed, ignore_errors=True)
    A.packed.mkdir(parents=True)
    demo = pack_one("demo", Path(A.demo_payload))
    noinstaller = A.work / "noinstaller.zip"
    with zipfile.ZipFile(noinstaller, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("readme.txt", "nothing to start\n")
        z.writestr("values.txt", "1 2 3\n" * 50)
    pack_one("noinstaller", noinstaller, force=True)
    (A.packed / "noinstaller" / "payload.zip").write_bytes(noinstaller.read_bytes())

    folder = A.work / "folder"
    demo_folder(folder)
    exe = pack_one("folder", folder)
    (A.packed / "folder" / "payload.zip").write_bytes(payload_of(exe))

    vendor = A.work / "vendor"
    demo_folder(vendor, setup_e2e.VENDOR_INSTALLER)
    exe = pack_one("identity", vendor, "--caption", setup_e2e.VENDOR_CAPTION,
                   "--prompt", setup_e2e.VENDOR_PROMPT.replace("\r", "\\r"),
                   "--installer", setup_e2e.VENDOR_INSTALLER, "--icon", make_icon(),
                   *[a for k, v in VERSION_STRINGS.items() for a in ("--version-string", f"{k}={v}")])
    (A.packed / "identity" / "payload.zip").write_bytes(payload_of(exe))

    signed = A.packed / "signed"
    signed.mkdir()
    key, cert = make_certificate(signed)
    run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Kestrel Tools Setup",
         "-in", demo, "-out", signed / "Setup.exe"])


def make_icon():
    path = A.work / "setup.ico"
    path.write_bytes(icon_file())
    return path


def make_certificate(folder):
    key, cert = folder / "key.pem", folder / "cert.pem"
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=Kestrel Software Test", "-keyout", key, "-out", cert])
    return key, cert


def run(argv):
    r = subprocess.run([str(a) for a in argv], capture_output=True, text=True)
    check(r.returncode == 0, f"{' '.join(str(a) for a in argv)}: exit code {r.returncode}: {r.stderr.strip()}")
    return r


def image_check(exe, payload):
    r = subprocess.run([sys.executable, check_setup_image.__file__, str(exe), "--payload", str(payload),
                        "--max-stub-size", "65536"], capture_output=True, text=True)
    check(r.returncode == 0, f"image check of {exe}: {r.stdout[-2000:]}{r.stderr[-2000:]}")


def version_strings(data):
    """The strings of the first string table of a version resource."""
    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        end_key = data.index(b"\0\0", at + 6)
        while (end_key - at - 6) % 2:
            end_key = data.index(b"\0\0", end_key + 1)
        key = data[at + 6:end_key].decode("utf-16-le")
        p = (end_key + 2 + 3) & ~3
        value = data[p:p + (2 * value_length if kind == 1 else value_length)]
        p = (p + len(value) + 3) & ~3
        children = []
        while p < at + length:
            child, p = node(p)
            children.append(child)
            p = (p + 3) & ~3
        return (key, value, children), at + length

    (key, fixed, children), _ = node(0)
    table = next(c for c in children if c[0] == "StringFileInfo")[2][0]
    return fixed, {k: v.decode("utf-16-le").rstrip("\0") for k, v, _ in table[2]}


def case_resources():
    if A.emulator:
        imports = check_setup_image.Image(Path(A.mksetup).read_bytes()).imports()
        check({d.lower() for d in imports} <= check_setup_image.STATIC_DLLS,
              f"mksetup.exe needs DLLs beyond the system's: {sorted(imports)}")
    demo = A.packed / "demo" / "Setup.exe"
    built = resources(A.setup)
    packed = resources(demo)
    check(packed == built, f"packed and CMake-built resources differ: {list(packed)} vs {list(built)}")
    image_check(demo, A.demo_payload)
    for name in ("noinstaller", "folder", "identity"):
        image_check(A.packed / name / "Setup.exe", A.packed / name / "payload.zip")
    # The folder payload is the demo payload's files with their times (demo_folder): the archive
    # made of it holds each byte for byte with the same time, so the end-to-end run of the folder
    # program, which checks the installed files against this archive, closes the round trip.
    with zipfile.ZipFile(A.demo_payload) as want, zipfile.ZipFile(A.packed / "folder" / "payload.zip") as got:
        check(sorted(i.filename for i in got.infolist()) == sorted(i.filename for i in want.infolist()),
              f"folder payload names {[i.filename for i in got.infolist()]}")
        for info in want.infolist():
            check(got.read(info.filename) == want.read(info), f"folder payload {info.filename}: content")
            check(got.getinfo(info.filename).date_time == info.date_time,
                  f"folder payload {info.filename}: time {got.getinfo(info.filename).date_time} for {info.date_time}")
    data = (A.packed / "demo" / "Setup.exe").read_bytes()
    image = check_setup_image.Image(data)
    check(image.sections[-1][0] == ".rsrc" and image.sections[-1][3] + image.raw_sizes[-1][1] == len(data),
          "the resources are not the last section, ending the file")

    ident = resources(A.packed / "identity" / "Setup.exe")
    check(ident.get(("SETUPTEXT", 1, 0)) == b"\0".join(
        t.encode("cp1252") for t in (setup_e2e.VENDOR_CAPTION, setup_e2e.VENDOR_PROMPT, setup_e2e.VENDOR_INSTALLER)) + b"\0",
        f"identity resource: {ident.get(('SETUPTEXT', 1, 0))!r}")
    icon = icon_file()
    check(ident.get((3, 1, 0)) == icon[22:], "the icon's image as RT_ICON 1")
    check(ident.get((14, 1, 0)) == icon[:6] + icon[6:18] + struct.pack("<H", 1), "the icon group")
    fixed, strings = version_strings(ident[(16, 1, 1033)])
    for key, value in VERSION_STRINGS.items():
        check(strings.get(key) == value, f"version string {key}: {strings.get(key)!r}")
    check(strings.get("InternalName") == "Setup", "InternalName kept")
    check(struct.unpack_from("<IIII", fixed, 8) == (2 << 16 | 0, 7 << 16 | 1, 2 << 16, 0),
          f"binary versions {struct.unpack_from('<IIII', fixed, 8)}")

    if A.host_mksetup and Path(A.host_mksetup).exists():
        host = Tool(A.host_mksetup, "")
        out = A.work / "host-demo.exe"
        code, _, err = host.run("--stub", A.stub, A.demo_payload, "-o", out)
        check(code == 0, f"Linux mksetup: exit code {code}: {err}")
        check(out.read_bytes() == demo.read_bytes(), "the Linux mksetup wrote other bytes than mksetup.exe")
        folder = A.work / "host-folder"
        demo_folder(folder)
        out = A.work / "host-folder.exe"
        code, _, err = host.run("--stub", A.stub, folder, "-o", out)
        check(code == 0 and out.read_bytes() == (A.packed / "folder" / "Setup.exe").read_bytes(),
              f"the Linux mksetup archived the folder otherwise: {code} {err}")
    else:
        print("no Linux mksetup built: its comparison skipped")


def case_folder():
    os.environ["TZ"] = TIME_ZONE
    time.tzset()
    folder = A.work / "tree"
    files = {"b.txt": b"second\n" * 100, "a/z.bin": os.urandom(4000), "a/b/c.txt": b"deep " * 300,
             "A.txt": b"upper", "empty.txt": b""}
    for i, (name, data) in enumerate(files.items()):
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        t = time.mktime((2021, 3, 4 + i, 5, 6, 8 + 2 * i, 0, 0, -1))
        os.utime(path, (t, t))
    (folder / "nothing").mkdir()
    first, second = A.work / "one.exe", A.work / "two.exe"
    code, _, err = mksetup(folder, "-o", first, "--force")
    check(code == 0, f"exit code {code}: {err}")
    check(err.strip().endswith("mksetup: wrote " + A.tool.path(first) + ": 6 entries, "
                               + f"{len(payload_of(first)):,} bytes of payload, {first.stat().st_size:,} bytes"),
          f"summary line: {err!r}")
    code, _, _ = mksetup(folder, "-o", second, "--force")
    check(first.read_bytes() == second.read_bytes(), "the same folder gave another program")
    with zipfile.ZipFile(io.BytesIO(payload_of(first))) as z:
        infos = z.infolist()
        check([i.filename for i in infos] == sorted(list(files) + ["nothing/"]), f"names {[i.filename for i in infos]}")
        for info in infos:
            if info.filename.endswith("/"):
                continue
            check(z.read(info) == files[info.filename], f"{info.filename}: content")
            stamp = time.localtime((folder / info.filename).stat().st_mtime)[:6]
            check(info.date_time == stamp, f"{info.filename}: time {info.date_time} for {stamp}")
        methods = {i.filename: i.compress_type for i in infos}
        check(methods["b.txt"] == zipfile.ZIP_DEFLATED and methods["a/z.bin"] == zipfile.ZIP_STORED
              and methods["empty.txt"] == zipfile.ZIP_STORED, f"methods {methods}")


def case_sign():
    signed = A.packed / "signed" / "Setup.exe"
    cert = A.packed / "signed" / "cert.pem"
    r = subprocess.run(["osslsigncode", "verify", "-CAfile", str(cert), "-in", str(signed)], capture_output=True, text=True)
    check(r.returncode == 0, f"verify of the signed program: {r.stdout[-1500:]}{r.stderr[-500:]}")
    data = bytearray(signed.read_bytes())
    at = data.index(payload_of(A.packed / "demo" / "Setup.exe")) + 100
    data[at] ^= 0x01
    flipped = A.work / "flipped.exe"
    flipped.write_bytes(data)
    r = subprocess.run(["osslsigncode", "verify", "-CAfile", str(cert), "-in", str(flipped)], capture_output=True, text=True)
    check(r.returncode != 0, "verify passed a program with a flipped payload byte")
    # A signed stub loses its signature: the program made from it has no certificate table.
    out = A.work / "from-signed.exe"
    code, _, err = mksetup("--stub", signed, A.demo_payload, "-o", out)
    check(code == 0, f"packing into a signed program: {code} {err}")
    image = check_setup_image.Image(out.read_bytes())
    check(image.directories[4] == (0, 0), f"security directory {image.directories[4]}")
    check(resources(out) == resources(A.packed / "demo" / "Setup.exe"),
          "the program packed into a signed stub carries other resources than one packed into the plain stub")


def zip_bytes(entries, **kw):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", **kw) as z:
        for name, data in entries:
            z.writestr(name, data)
    return buffer.getvalue()


def flagged(data, name, flag):
    """The archive with a general-purpose flag set on the entry in its local and central header."""
    data = bytearray(data)
    for signature, offset in ((b"PK\3\4", 6), (b"PK\1\2", 8)):
        at = data.index(signature + b"", 0)
        while at >= 0:
            name_at = at + (30 if signature == b"PK\3\4" else 46)
            length = struct.unpack_from("<H", data, at + (26 if signature == b"PK\3\4" else 28))[0]
            if data[name_at:name_at + length] == name.encode():
                struct.pack_into("<H", data, at + offset, struct.unpack_from("<H", data, at + offset)[0] | flag)
            at = data.find(signature, at + 4)
    return bytes(data)


def case_refusals():
    installer = ("qnSetup.exe", b"MZ installer")
    good = zip_bytes([installer, ("readme.txt", b"hello")], compression=zipfile.ZIP_DEFLATED)
    damaged = bytearray(good)
    end = damaged.rindex(b"PK\5\6")
    struct.pack_into("<HH", damaged, end + 8, 3, 3)  # three entries promised, two there
    zip64 = io.BytesIO()
    with zipfile.ZipFile(zip64, "w") as z:
        z.writestr(installer[0], installer[1])
        with z.open("big.bin", "w", force_zip64=True) as f:
            f.write(b"x" * 100)
    stub = Path(A.stub).read_bytes()
    # A program of the same make whose version resource does not name it our launcher.
    other = stub.replace("InternalName".encode("utf-16-le"), "InternalNamf".encode("utf-16-le"))
    # Every row: name, files to make {name: bytes}, the arguments, the words every line must hold.
    rows = [
        ("not a zip", {"p.zip": b"just text\n" * 10}, ["p.zip"], ["not a ZIP archive"]),
        ("damaged directory", {"p.zip": bytes(damaged)}, ["p.zip"], ["damaged directory (2 of 3 entries listed)"]),
        ("method", {"p.zip": zip_bytes([installer, ("x.txt", b"abc" * 100)], compression=zipfile.ZIP_BZIP2)},
         ["p.zip"], ["qnSetup.exe: its compression method is not supported", "x.txt: its compression method"]),
        ("encrypted", {"p.zip": flagged(good, "readme.txt", 1)}, ["p.zip"], ["readme.txt: encrypted"]),
        ("zip64", {"p.zip": zip64.getvalue()}, ["p.zip"], ["big.bin: Zip64 is not supported"]),
        ("names", {"p.zip": zip_bytes([installer, ("con.txt", b"d"), ("../up.txt", b"u"), ("a:b", b"s")])},
         ["p.zip"], ["con.txt: refused", "..\\up.txt: refused", "a:b: refused"]),
        ("no installer", {"p.zip": zip_bytes([("readme.txt", b"hello"), ("sub/qnSetup.exe", b"MZ")])},
         ["p.zip"], ["no qnSetup.exe at the top level"]),
        ("other installer", {"p.zip": good}, ["p.zip", "--installer", "Vendor.exe"], ["no Vendor.exe at the top level"]),
        ("installer name", {"p.zip": good}, ["p.zip", "--installer", "sub\\x.exe"], ["is not a file name"]),
        ("stub not a program", {"p.zip": good, "stub.exe": b"MZ" + b"\0" * 100}, ["p.zip", "--stub", "stub.exe"],
         ["not a setup stub"]),
        ("stub not ours", {"p.zip": good, "stub.exe": other}, ["p.zip", "--stub", "stub.exe"], ["not a setup stub of ours"]),
        ("stub cut", {"p.zip": good, "stub.exe": stub[:2000]}, ["p.zip", "--stub", "stub.exe"], ["not a setup stub"]),
        ("icon", {"p.zip": good, "i.ico": b"not an icon"}, ["p.zip", "--icon", "i.ico"], ["i.ico: not an icon file"]),
        ("missing payload", {}, ["none.zip"], ["none.zip: no such file"]),
        ("too large", {"p.zip": None}, ["p.zip"], ["too large"]),
    ]
    for name, files, args, words in rows:
        folder = A.work / "refusals" / name.replace(" ", "_")
        folder.mkdir(parents=True)
        for file, data in files.items():
            if data is None:  # a sparse file past the limit
                with open(folder / file, "wb") as f:
                    f.truncate((1024 << 20) + 1)
            else:
                (folder / file).write_bytes(data)
        out = folder / "Setup.exe"
        out.write_bytes(b"the vendor's earlier program")
        argv = [folder / a if isinstance(a, str) and (a in files or a == "none.zip") else a for a in args]
        code, _, err = mksetup(*argv, "-o", out)
        check(code == 1, f"{name}: exit code {code}")
        for word in words:
            check(word in err, f"{name}: no {word!r} in {err!r}")
        check(all(line.startswith("mksetup: ") for line in err.splitlines()), f"{name}: lines {err!r}")
        check(out.read_bytes() == b"the vendor's earlier program", f"{name}: the existing output was changed")
        check(sorted(p.name for p in folder.iterdir()) == sorted(list(files) + ["Setup.exe"]),
              f"{name}: files left: {sorted(p.name for p in folder.iterdir())}")
    # Usage: no payload, an unknown version key.
    for args in ([], ["p.zip", "-o", "x.exe", "--version-string", "Comments=x"]):
        code, _, err = mksetup(*args)
        check(code == 64 and "usage: mksetup" in err, f"usage {args}: {code} {err!r}")


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}
A = argparse.Namespace()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=sorted(CASES))
    for name in ("--mksetup", "--stub", "--setup", "--demo-payload", "--packed", "--work"):
        ap.add_argument(name, required=True)
    ap.add_argument("--emulator", default="")
    ap.add_argument("--host-mksetup", default="")
    ap.parse_args(namespace=A)
    A.packed = Path(A.packed)
    A.work = Path(A.work) / A.case
    shutil.rmtree(A.work, ignore_errors=True)
    A.work.mkdir(parents=True)
    A.tool = Tool(A.mksetup, A.emulator)
    CASES[A.case]()
    if FAILURES:
        print(f"{len(FAILURES)} failure(s)")
        return 1
    shutil.rmtree(A.work, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
