#!/usr/bin/env python3
"""End-to-end runs of Setup.exe under Wine.

  setup_e2e.py start --state DIR     makes the template prefix (once; kept in the build tree)
  setup_e2e.py run CASE --state DIR --exe Setup.exe --clicker click_box.exe [--payload ZIP] [--name NAME]
  setup_e2e.py stop --state DIR      ends whatever a killed run left behind

Every case runs alone in a session of its own: a copy of the template prefix (hard links, made in
a few hundredths of a second; the template is checked unchanged before every copy), its own
wineserver and its own Xvfb, all ended when the case ends. Nothing of one case (a window, an input
queue, a file, a registry value) can reach the next, and cases may run side by side.

A case starts programs (Setup.exe copied into a folder of the case, with any files planted beside
it; Windows environment variables such as TEMP of its own; one instance or several), expects their message boxes in
order, each with its caption and, where given, text and style, and names the button to press in
each. The boxes are read from Wine's relay trace and pressed by click_box.exe, by their thread and
caption. A failure prints what the case did with times, what click_box saw and clicked, and the tail
of each trace.
"""
import argparse
import hashlib
import os
import re
import shutil
import stat
import struct
import sys
import time
import traceback
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import wine_session  # noqa: E402
from wine_session import IDNO, IDOK, IDYES  # noqa: E402

PROMPT_CAPTION = "Tarnwell's Sparvel Setup"
PROMPT_TEXT = ("Setup will now install Tarnwell's Sparvel 4.1 (Trial Version) to your computer. \r\r"
               "Note: If you are running a previous version of Sparvel please close it before continuing."
               "\r\rContinue Setup?")
PROMPT_STYLE = 0x24
REPORT_CAPTION = "Application Error"
REPORT_STYLE = 0x2010
INSTALLER_CAPTION = "Sparvel Installer"
INSTALLER_TEXT = "Tarnwell's Sparvel 4.1 demo installer has started."
INSTALLER_STYLE = 0x40
RECORD = "qnSetup-record.txt"
# What mksetup's tests pack as a vendor's identity (--caption, --prompt, --installer).
VENDOR_CAPTION = "Kestrel Tools Setup"
VENDOR_PROMPT = "Install Kestrel Tools 2.0 on this computer?\r\rIt takes a minute."
VENDOR_INSTALLER = "KestrelSetup.exe"
# A zone without summer time, away from UTC, so that a time taken as UTC instead of local shows.
TIME_ZONE = "XST5"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what}:\n  expected {expected!r}\n  actual   {actual!r}")


def snapshot(folder):
    """Everything below folder: relative name -> (kind, size, mtime, digest)."""
    result = {}
    for path in sorted(Path(folder).rglob("*")):
        rel = path.relative_to(folder).as_posix()
        st = path.lstat()
        if path.is_dir():
            result[rel] = ("dir", 0, 0, "")
        else:
            result[rel] = ("file", st.st_size, st.st_mtime_ns, hashlib.sha256(path.read_bytes()).hexdigest())
    return result


def text_section(exe):
    """(start, end) of the code section of a PE file, counted from its load address."""
    data = Path(exe).read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    for i in range(sections):
        name, virtual_size, virtual_address = struct.unpack_from("<8sII", data, table + 40 * i)
        if name.rstrip(b"\0") == b".text":
            return virtual_address, virtual_address + virtual_size
    raise Failure("no .text section")


def dos_time_as_local(date_time):
    return int(time.mktime(tuple(date_time) + (0, 0, -1)))


class Expect:
    """A message box a case expects: its caption, and its text and style where given; press is the
    button the case answers it with (IDOK, IDYES, IDNO)."""

    def __init__(self, caption, press, text=None, style=None):
        self.caption, self.press, self.text, self.style = caption, press, text, style

    def __repr__(self):
        return f"box {self.caption!r} answered {wine_session.button_name(self.press)}"


class Case:
    """One case's own Wine session, and what it did, for the report of a failure."""

    def __init__(self, args, state):
        self.args = args
        self.state_dir = Path(args.state)
        self.work = self.state_dir / "cases" / (args.name or args.case)
        # A case killed by its time limit may have left its server and display running.
        stop_leftovers(self.work)
        if self.work.exists():
            shutil.rmtree(self.work)
        self.work.mkdir(parents=True)
        self.log = []
        self.programs = []
        self.xvfb = None
        expect_template_unchanged(self.state_dir, state)
        prefix = self.work / "prefix"
        wine_session.copy_prefix(state["template"], prefix)
        self.xvfb, display = wine_session.start_xvfb()
        wine_session.save_state(self.work / "session.json", {"prefix": str(prefix), "xvfb_pid": self.xvfb.pid})
        self.session = wine_session.WineSession(prefix, display, args.clicker)
        self.session.start_server()
        self.note(f"case {args.case}: prefix {prefix}, display {display}")
        # The desktop and services come up now, outside the program's trace, and show that the
        # session starts with no window at all.
        count, lines = self.session.visible_windows()
        self.log += ["  " + line for line in lines]
        check_equal(count, 0, "visible windows before the case starts a program")
        self.temp, self.temp_windows = self.session.temp_folder()
        check_equal(sorted(self.temp.iterdir()), [], "the temporary folder of a fresh prefix")
        self.exe = self.copy_program()

    def note(self, text):
        self.log.append(f"{wine_session.now()} {text}")

    def copy_program(self, exe=None, folder="program", plant=None):
        """Copies exe (the case's program by default) into a folder of the case with the files of
        plant ({name: bytes}) beside it; returns the copy's path."""
        source = Path(exe or self.args.exe)
        target = self.work / folder
        target.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, target / source.name)
        for name, data in (plant or {}).items():
            (target / name).write_bytes(data)
        return target / source.name

    def set_windows_variable(self, name, value):
        """Sets an environment variable of the Windows programs the case starts from now on, such as
        TEMP or TMP: Wine takes those from the user's registry, not from its own environment."""
        self.session.reg_add(r"HKCU\Environment", name, value)
        self.note(f"set {name}={value}")

    def start(self, exe=None, args=(), **env):
        """Starts a program of the case (the copied Setup.exe by default) in the case's local time
        zone, with env added to Wine's environment (TZ and the like); several may run at once, each
        with a trace of its own."""
        trace = self.work / f"trace-{len(self.programs) + 1}.txt"
        env.setdefault("TZ", TIME_ZONE)
        program = self.session.start(exe or self.exe, trace, args=args, log=self.log, **env)
        self.programs.append(program)
        return program

    @property
    def program(self):
        return self.programs[0]

    def answer(self, expect, program=None, program_ends_it=True):
        """Waits for the program's next message box, checks it against expect and presses the button
        expect names; returns the box. A box that does not match is left alone: nothing is pressed."""
        program = program or self.program
        box = program.next_box(program_ends_it=program_ends_it)
        self.note(f"expected {expect!r}")
        check_equal(box.caption, expect.caption, f"caption of message box {program.boxes_taken}")
        if expect.text is not None:
            check_equal(box.text, expect.text, f"text of the box {box.caption!r}")
        if expect.style is not None:
            check_equal(box.style, expect.style, f"style of the box {box.caption!r}")
        program.answer(box, expect.press)
        return box

    def prompt(self, press):
        """Answers the prompt, checked exactly, with press; returns the button it returned."""
        box = self.answer(Expect(PROMPT_CAPTION, press, PROMPT_TEXT, PROMPT_STYLE))
        # Before the prompt, the DLL search was restricted to the system folder.
        restrict = re.compile(r"^(?:\d+\.\d+:)?" + box.thread +
                              r":Call (?i:kernel32|kernelbase)\.SetDefaultDllDirectories\(00000800\)")
        lines = self.program.trace().splitlines()[:box.line_index]
        check(any(restrict.match(line) for line in lines),
              "no SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) before the prompt")
        return box.result

    def report(self):
        """Dismisses the error report after checking its frame; returns its kind and message."""
        box = self.answer(Expect(REPORT_CAPTION, IDOK, style=REPORT_STYLE))
        head, _, message = box.text.partition("\n")
        prefix = "Exception "
        check(head.startswith(prefix) and head.endswith("."), f"report head {head!r}")
        words = head[len(prefix):-1].split(" ")
        check(len(words) == 6 and words[1:3] == ["in", "module"] and words[4] == "at", f"report head {head!r}")
        check_equal(words[3], Path(self.exe).name, "module in the report")
        address = words[5]
        check(len(address) == 8 and all(c in "0123456789ABCDEF" for c in address),
              f"address {address!r} is not eight upper-case hexadecimal digits")
        start, end = text_section(self.exe)
        check(start <= int(address, 16) < end,
              f"address {address} does not lie in the code ({start:08X}..{end:08X}) counted from the load address")
        return words[0], message

    def exit_code(self):
        return self.program.wait(timeout=60)

    def boxes_and_shell_calls(self):
        return wine_session.parse_trace(self.program.trace())

    def dismiss_installer(self):
        """Waits for the inner installer's message and closes it; returns its record."""
        _, shells = self.boxes_and_shell_calls()
        check(len(shells) == 1 and shells[0].result is not None and shells[0].result > 32,
              f"the inner installer was not started: {[(c.file, c.result) for c in shells]}")
        # Setup.exe has ended by now; the installer it started writes its record and then shows its
        # box, into the same trace.
        record = self.temp / RECORD
        self.answer(Expect(INSTALLER_CAPTION, IDOK, INSTALLER_TEXT, INSTALLER_STYLE), program_ends_it=False)
        check(record.exists(), "the inner installer wrote no record")
        return record.read_text()

    def expect_every_box_answered(self):
        """No program of the case showed a box that the case did not expect."""
        for number, program in enumerate(self.programs, 1):
            extra = program.boxes()[program.boxes_taken:]
            check(not extra, f"program {number} showed boxes the case did not expect: {extra}")

    def explain(self, traces=True):
        """What the case did, with times, and the tail of every trace."""
        lines = ["what the case did (seconds of the clock of the traces):"]
        lines += ["  " + line for line in self.log]
        for number, program in enumerate(self.programs if traces else [], 1):
            lines.append(f"tail of trace {number} ({program.trace_path}):")
            lines += ["  " + line for line in program.trace_tail()]
        return "\n".join(lines)

    def close(self, passed):
        for program in self.programs:
            program.kill()
        self.session.stop_server()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        (self.work / "session.json").unlink(missing_ok=True)
        # A passed case leaves its traces; a failed one also its prefix, to look into.
        if passed:
            shutil.rmtree(self.work / "prefix")


def stop_leftovers(work):
    """Ends the server and display of a case that did not end by itself (killed at its time limit)."""
    session_file = work / "session.json"
    if not session_file.exists():
        return
    session = wine_session.load_state(session_file)
    if Path(session["prefix"]).exists():
        wine_session.WineSession(session["prefix"], "").stop_server()
    wine_session.stop_pid(session["xvfb_pid"], "Xvfb")
    session_file.unlink()


def expect_template_unchanged(state_dir, state):
    """The cases' prefixes share the template's files: prove that no case changed one of them."""
    recorded = wine_session.load_state(state_dir / "template-manifest.json")
    current = wine_session.prefix_manifest(state["template"])
    if current != recorded:
        old, new = {e[0]: e for e in recorded}, {e[0]: e for e in current}
        changed = sorted(name for name in old.keys() | new.keys() if old.get(name) != new.get(name))
        raise Failure(f"the template prefix changed since it was made ({len(changed)} files: {changed[:10]}); "
                      f"run the start step again")


def expect_payload_extracted(case, payload, extra=()):
    """Every entry of the payload in the temporary folder byte for byte with its time; nothing else."""
    os.environ["TZ"] = TIME_ZONE
    time.tzset()
    with zipfile.ZipFile(payload) as z:
        infos = z.infolist()
        expected_names = sorted([i.filename for i in infos] + list(extra))
        check_equal(sorted(p.name for p in case.temp.iterdir()), expected_names, "files in the temporary folder")
        for info in infos:
            path = case.temp / info.filename
            check(path.read_bytes() == z.read(info), f"{info.filename}: content differs")
            check_equal(int(path.stat().st_mtime), dos_time_as_local(info.date_time),
                        f"{info.filename}: modification time")


def expect_installer_started(case, record, installer="qnSetup.exe"):
    lines = dict(line.split(": ", 1) for line in record.splitlines() if ": " in line)
    check_equal(lines.get("working directory", "").rstrip("\\").lower(), case.temp_windows.rstrip("\\").lower(),
                "the inner installer's working directory")
    check_equal(lines.get("program folder", "").lower(), case.temp_windows.lower(), "the inner installer's folder")
    check_equal(lines.get("arguments"), "", "the inner installer's arguments")
    _, shells = case.boxes_and_shell_calls()
    check_equal(len(shells), 1, "ShellExecuteA calls")
    call = shells[0]
    check_equal((call.operation, call.file, call.parameters, call.directory, call.show),
                (None, case.temp_windows + installer, None, case.temp_windows, 1), "ShellExecuteA arguments")


# The cases. Each returns nothing and raises Failure.

def case_prompt_no(case):
    """The prompt's texts exactly; No changes nothing in the temporary folder and exits 0."""
    (case.temp / "setup.exe").write_bytes(b"stale launcher")
    (case.temp / "setup.exe").chmod(stat.S_IRUSR)
    (case.temp / "Setup.dat").write_bytes(b"old setup data")
    (case.temp / "keep.txt").write_bytes(b"someone else's file")
    before = snapshot(case.temp)
    case.start()
    case.prompt(IDNO)
    check_equal(case.exit_code(), 0, "exit code")
    check_equal(snapshot(case.temp), before, "temporary folder after No")
    boxes, shells = case.boxes_and_shell_calls()
    check_equal(len(boxes), 1, "message boxes")
    check_equal(len(shells), 0, "ShellExecuteA calls")


def case_yes(case):
    """Yes extracts all twelve files with their times, leaves no Setup.dat or setup.exe, starts the
    inner installer in the temporary folder and exits 0."""
    case.start()
    case.prompt(IDYES)
    check_equal(case.exit_code(), 0, "exit code")
    record = case.dismiss_installer()
    with zipfile.ZipFile(case.args.payload) as z:
        check_equal(len(z.infolist()), 12, "entries in the demo payload")
    expect_payload_extracted(case, case.args.payload, extra=[RECORD])
    expect_installer_started(case, record)
    boxes, _ = case.boxes_and_shell_calls()
    check_equal([b.caption for b in boxes], [PROMPT_CAPTION, INSTALLER_CAPTION], "message boxes")


def case_identity(case):
    """A program packed with a vendor's caption, prompt and installer asks with them, extracts
    everything and starts the vendor's installer."""
    case.start()
    box = case.answer(Expect(VENDOR_CAPTION, IDYES, VENDOR_PROMPT, PROMPT_STYLE))
    check_equal(box.result, IDYES, "the prompt's answer")
    check_equal(case.exit_code(), 0, "exit code")
    record = case.dismiss_installer()
    expect_payload_extracted(case, case.args.payload, extra=[RECORD])
    expect_installer_started(case, record, VENDOR_INSTALLER)
    boxes, _ = case.boxes_and_shell_calls()
    check_equal([b.caption for b in boxes], [VENDOR_CAPTION, INSTALLER_CAPTION], "message boxes")


def case_temp_elsewhere(case):
    """The temporary folder is the one TEMP names: everything is extracted there and the inner
    installer started there; the user's usual temporary folder stays empty."""
    usual = case.temp
    case.temp = case.session.prefix / "drive_c" / "Setup Temp"
    case.temp_windows = "C:\\Setup Temp\\"
    case.temp.mkdir()
    case.set_windows_variable("TEMP", case.temp_windows.rstrip("\\"))
    case.set_windows_variable("TMP", case.temp_windows.rstrip("\\"))
    case.start()
    case.prompt(IDYES)
    check_equal(case.exit_code(), 0, "exit code")
    record = case.dismiss_installer()
    expect_payload_extracted(case, case.args.payload, extra=[RECORD])
    expect_installer_started(case, record)
    check_equal(sorted(usual.iterdir()), [], "the usual temporary folder")


def case_stale_files(case):
    """A read-only stale setup.exe is removed and a larger existing Setup.dat is replaced."""
    stale = case.temp / "setup.exe"
    stale.write_bytes(b"MZ stale launcher")
    stale.chmod(stat.S_IRUSR)
    # Larger than the payload, so that data kept from it would hide the archive's end record.
    (case.temp / "Setup.dat").write_bytes(b"\x5a" * 200000)
    case.start()
    case.prompt(IDYES)
    check_equal(case.exit_code(), 0, "exit code")
    case.dismiss_installer()
    expect_payload_extracted(case, case.args.payload, extra=[RECORD])


def case_blocked_setup_dat(case):
    """A folder named Setup.dat blocks the write: the report ends in "File access denied.", exit
    code 1, nothing extracted, the installer not started; the stale setup.exe is already gone."""
    (case.temp / "Setup.dat").mkdir()
    (case.temp / "Setup.dat" / "inside.txt").write_bytes(b"keeps the folder busy")
    (case.temp / "setup.exe").write_bytes(b"stale launcher")
    case.start()
    case.prompt(IDYES)
    kind, message = case.report()
    check_equal(kind, "EInOutError", "error kind")
    check_equal(message, "File access denied.", "report message")
    check_equal(case.exit_code(), 1, "exit code")
    check_equal(sorted(snapshot(case.temp)), ["Setup.dat", "Setup.dat/inside.txt"], "temporary folder")
    _, shells = case.boxes_and_shell_calls()
    check_equal(len(shells), 0, "ShellExecuteA calls")


def case_no_installer(case):
    """A payload without qnSetup.exe is extracted; nothing is started, nothing reported; exit code 0."""
    case.start()
    case.prompt(IDYES)
    check_equal(case.exit_code(), 0, "exit code")
    expect_payload_extracted(case, case.args.payload)
    boxes, shells = case.boxes_and_shell_calls()
    check_equal(len(boxes), 1, "message boxes")
    check_equal(len(shells), 0, "ShellExecuteA calls")


def case_folders(case):
    """Folder entries, subfolders and files deep in folders are made; ".." names, streams and drive
    names are passed over."""
    outside = case.temp.parent
    escapes = ["escape.txt", "escape-backslash.txt", "escape-nested.txt"]
    drive = case.session.prefix / "drive_c" / "drive.txt"
    case.start()
    case.prompt(IDYES)
    check_equal(case.exit_code(), 0, "exit code")
    check_equal(sorted(snapshot(case.temp)),
                sorted(["..hidden", "data", "data/deep", "data/deep/values.bin", "docs", "docs/api",
                        "docs/api/index.txt", "docs/guide.txt", "dots..txt", "empty", "top.txt"]),
                "temporary folder")
    for name in escapes:
        check(not (outside / name).exists(), f"{name} was written outside the temporary folder")
    check(not drive.exists(), "drive.txt was written to C:")
    with zipfile.ZipFile(case.args.payload) as z:
        for name in ["docs/api/index.txt", "docs/guide.txt", "data/deep/values.bin", "top.txt"]:
            check((case.temp / name).read_bytes() == z.read(name), f"{name}: content differs")


def missing_data(case):
    (case.temp / "setup.exe").write_bytes(b"stale launcher")
    (case.temp / "Setup.dat").write_bytes(b"old setup data")
    before = snapshot(case.temp)
    case.start()
    case.prompt(IDYES)
    kind, message = case.report()
    check_equal(kind, "EInOutError", "error kind")
    check_equal(message, "The setup data is missing from this program.", "report message")
    check_equal(case.exit_code(), 1, "exit code")
    check_equal(snapshot(case.temp), before, "temporary folder")


def case_missing_data(case):
    """A program without a "ZIP" resource reports the missing setup data, exit code 1, having
    written and deleted nothing."""
    missing_data(case)


def case_empty_data(case):
    """An empty "ZIP" resource ends like a missing one."""
    missing_data(case)


# The planting cases. Their files come from the build (--plants): DLLs under system names that leave
# "<name>.loaded" beside themselves when a process loads them, a qnSetup.exe that leaves
# "qnSetup.exe.ran" when started, and planting_control.exe, which loads or starts them the way a
# program that trusts its own folder would.
PLANTED_DLLS = ["shcore.dll", "version.dll", "uxtheme.dll", "dwmapi.dll", "cryptbase.dll"]
# What Wine, with its default DLL settings, loads from a program's folder when asked by bare name;
# for version.dll and uxtheme.dll it always takes its own.
LOADED_FROM_THE_FOLDER_BY_DEFAULT = ["cryptbase.dll", "dwmapi.dll", "shcore.dll"]
# Told to prefer DLLs from the folder, Wine loads these planted ones too. version.dll is left out:
# Wine's own USER32 imports it, so preferring a planted one would load it into every program at its
# start, before any of its code runs (the USER32 of Windows imports no such DLL).
PREFER_PLANTED = "cryptbase,dwmapi,shcore,uxtheme=n,b;mscoree,mshtml="
FAILED_ONE_TEXT = ("Setup could not write 1 file to the temporary folder, so the installation cannot go on.\r\r"
                   "Please make sure that there is enough free disk space and run Setup again.")
FAILURE_STYLE = 0x10


def planted(case, *names):
    """{name: bytes} of the files the build made to be planted."""
    return {name: (Path(case.args.plants) / name).read_bytes() for name in names}


def markers(folder, suffix):
    return sorted(path.name[:-len(suffix)] for path in Path(folder).glob("*" + suffix))


def run_control(case, *args, **env):
    """Runs planting_control.exe from the program's folder; returns its exit code."""
    control = case.exe.parent / "planting_control.exe"
    if not control.exists():
        case.copy_program(Path(case.args.plants) / "planting_control.exe")
    return case.start(control, args=args, **env).wait()


def expect_no_planted_dll_loaded(case, **env):
    """Setup.exe with the DLLs beside it installs as usual and loads none of them."""
    case.copy_program(plant=planted(case, *PLANTED_DLLS))
    case.start(**env)
    case.prompt(IDYES)
    check_equal(case.exit_code(), 0, "exit code")
    check_equal(markers(case.exe.parent, ".loaded"), [], "planted DLLs that Setup.exe loaded")
    record = case.dismiss_installer()
    expect_payload_extracted(case, case.args.payload, extra=[RECORD])
    expect_installer_started(case, record)


def case_planted_dlls(case):
    """With Wine's default DLL settings no DLL planted beside Setup.exe is loaded, and the installer
    runs as usual; the control, asking for the same names from the same folder, loads those that
    Wine takes from there."""
    expect_no_planted_dll_loaded(case)
    check_equal(run_control(case, "load", *PLANTED_DLLS), 0, "the control's exit code")
    check_equal(markers(case.exe.parent, ".loaded"), LOADED_FROM_THE_FOLDER_BY_DEFAULT,
                "planted DLLs the control loaded")


def case_planted_dlls_preferred(case):
    """Even where Wine prefers DLLs from the program's folder, Setup.exe loads none that was planted
    there; the control, with the same setting, loads every one of them."""
    expect_no_planted_dll_loaded(case, WINEDLLOVERRIDES=PREFER_PLANTED)
    check_equal(run_control(case, "load", *PLANTED_DLLS, WINEDLLOVERRIDES=PREFER_PLANTED), 0,
                "the control's exit code")
    check_equal(markers(case.exe.parent, ".loaded"), LOADED_FROM_THE_FOLDER_BY_DEFAULT + ["uxtheme.dll"],
                "planted DLLs the control loaded")


def wait_for_marker(folder, suffix, timeout=30):
    """The markers in folder, once there is one (the shell does not wait for what it starts)."""
    deadline = time.monotonic() + timeout
    while not markers(folder, suffix) and time.monotonic() < deadline:
        time.sleep(0.1)
    return markers(folder, suffix)


def case_planted_installer(case):
    """A qnSetup.exe beside Setup.exe and one left in the temporary folder, with a payload that has
    none: neither is started, nothing is reported, exit code 0. The control starts the bare name
    with the temporary folder as working directory, as Setup.exe once did: Wine's shell takes the one
    in that folder, and once that is gone, the one beside the program."""
    case.copy_program(plant=planted(case, "qnSetup.exe"))
    (case.temp / "qnSetup.exe").write_bytes(planted(case, "qnSetup.exe")["qnSetup.exe"])
    case.start()
    case.prompt(IDYES)
    check_equal(case.exit_code(), 0, "exit code")
    expect_payload_extracted(case, case.args.payload, extra=["qnSetup.exe"])
    boxes, shells = case.boxes_and_shell_calls()
    check_equal(len(shells), 0, "ShellExecuteA calls")
    check_equal(markers(case.exe.parent, ".ran") + markers(case.temp, ".ran"), [], "planted installers started")

    check_equal(run_control(case, "shell", "qnSetup.exe", case.temp_windows), 0, "the control's exit code")
    check_equal(wait_for_marker(case.temp, ".ran"), ["qnSetup.exe"],
                "installers the control started from the temporary folder")
    (case.temp / "qnSetup.exe").unlink()
    check_equal(run_control(case, "shell", "qnSetup.exe", case.temp_windows), 0, "the control's exit code")
    check_equal(wait_for_marker(case.exe.parent, ".ran"), ["qnSetup.exe"],
                "installers the control started from beside the program")


def case_refused_temp(case):
    """A TEMP and TMP that GetTempPathA refuses (longer than 260 characters): every entry lands in
    the current folder, by its full path, and no Setup.dat is left."""
    current = case.work / "current"
    current.mkdir()
    too_long = "C:\\" + "t" * 300
    starter = case.copy_program(Path(case.args.plants) / "planting_control.exe")
    case.start(starter, args=["temp", too_long, case.session.windows_path(case.exe),
                              case.session.windows_path(current)])
    case.prompt(IDYES)
    check_equal(case.exit_code(), 0, "exit code")
    check_equal(sorted(snapshot(current)),
                sorted(["..hidden", "data", "data/deep", "data/deep/values.bin", "docs", "docs/api",
                        "docs/api/index.txt", "docs/guide.txt", "dots..txt", "empty", "top.txt"]),
                "the current folder")
    with zipfile.ZipFile(case.args.payload) as z:
        for name in ["docs/api/index.txt", "docs/guide.txt", "data/deep/values.bin", "top.txt"]:
            check((current / name).read_bytes() == z.read(name), f"{name}: content differs")
    check_equal(sorted(case.temp.iterdir()), [], "the temporary folder")


def case_device_names(case):
    """Entries named like devices ("NUL" with damaged data, "con.txt", a file below "aux") are passed
    over: no report, exit code 0, the good entries around them extracted."""
    case.start()
    case.prompt(IDYES)
    check_equal(case.exit_code(), 0, "exit code")
    with zipfile.ZipFile(case.args.payload) as z:
        check_equal(sorted(p.name for p in case.temp.iterdir()), ["after.txt", "first.txt", "last.txt"],
                    "files in the temporary folder")
        for name in ["after.txt", "first.txt", "last.txt"]:
            check((case.temp / name).read_bytes() == z.read(name), f"{name}: content differs")
    boxes, shells = case.boxes_and_shell_calls()
    check_equal([b.caption for b in boxes], [PROMPT_CAPTION], "message boxes")
    check_equal(len(shells), 0, "ShellExecuteA calls")


def case_damaged_entry(case):
    """One entry that fails its CRC-32 check: our message, exit code 1, and the extracted
    qnSetup.exe is not started."""
    case.start()
    case.prompt(IDYES)
    case.answer(Expect(PROMPT_CAPTION, IDOK, FAILED_ONE_TEXT, FAILURE_STYLE))
    check_equal(case.exit_code(), 1, "exit code")
    check_equal(sorted(p.name for p in case.temp.iterdir()), ["good.txt", "qnSetup.exe"],
                "files in the temporary folder")
    _, shells = case.boxes_and_shell_calls()
    check_equal(len(shells), 0, "ShellExecuteA calls")


def case_two_instances(case):
    """Two instances started together: one ends at once with exit code 0, showing nothing and
    touching nothing; the other installs."""
    first, second = case.start(), case.start()
    deadline = time.monotonic() + 60
    while first.process.poll() is None and second.process.poll() is None:
        check(time.monotonic() < deadline, "neither instance ended")
        time.sleep(0.05)
    loser = first if first.process.poll() is not None else second
    check_equal(loser.wait(), 0, "exit code of the instance that ended")
    check_equal(loser.boxes(), [], "message boxes of the instance that ended")
    check_equal(sorted(case.temp.iterdir()), [], "the temporary folder while the other is at its prompt")
    # The one that goes on is the case's program from here on.
    case.programs.sort(key=lambda program: program is loser)
    case.prompt(IDYES)
    check_equal(case.exit_code(), 0, "exit code")
    record = case.dismiss_installer()
    expect_payload_extracted(case, case.args.payload, extra=[RECORD])
    expect_installer_started(case, record)


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}


def start(args):
    """Makes the template prefix, which every case copies, and records its files."""
    state_dir = Path(args.state)
    state_dir.mkdir(parents=True, exist_ok=True)
    for work in sorted((state_dir / "cases").glob("*")):
        stop_leftovers(work)
    state = {"template": str(state_dir / "prefix")}
    session = wine_session.WineSession(state["template"], "")
    session.create_prefix()
    # Empty, whatever an earlier kind of run may have left there.
    temp, _ = session.temp_folder()
    if temp.exists():
        for path in temp.rglob("*"):
            if path.is_dir() and not path.is_symlink():
                path.chmod(stat.S_IRWXU)
        shutil.rmtree(temp)
    temp.mkdir(parents=True)
    wine_session.save_state(state_dir / "template-manifest.json", wine_session.prefix_manifest(state["template"]))
    wine_session.save_state(state_dir / "state.json", state)
    print(f"template prefix {state['template']}")


def stop(args):
    """Ends what a case killed at its time limit left running."""
    for work in sorted((Path(args.state) / "cases").glob("*")):
        stop_leftovers(work)


def run(args):
    """Runs the case; a case during which Wine itself died (SIGSEGV as a process ended, about one
    start in some hundreds) is run once more from a fresh session, after its report."""
    state = wine_session.load_state(Path(args.state) / "state.json")
    result, wine_died = run_once(args, state)
    if result != 0 and wine_died:
        print(f"Wine itself died of SIGSEGV during {args.case}; running the case once more")
        result, _ = run_once(args, state)
    return result


def run_once(args, state):
    """(0 when the case passed, else 1; whether a Wine process of its session died of SIGSEGV)."""
    case = None
    passed = False
    try:
        case = Case(args, state)
        CASES[args.case](case)
        case.expect_every_box_answered()
        passed = True
        print(case.explain(traces=False))
    except Exception as failure:  # every failure of the run, expected or not, ends it the same way
        if not isinstance(failure, (Failure, wine_session.BoxError, TimeoutError)):
            traceback.print_exc()
        print(f"FAIL {args.case}: {failure}")
        if case:
            print(case.explain())
    finally:
        if case:
            for program in case.programs:
                case.session.wine_died(program.process.poll())
            case.close(passed)
    if passed:
        print(f"PASS {args.case}")
    return (0 if passed else 1), bool(case and case.session.wine_deaths)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["start", "run", "stop"])
    parser.add_argument("case", nargs="?", choices=sorted(CASES))
    parser.add_argument("--state", required=True)
    parser.add_argument("--exe")
    parser.add_argument("--payload")
    parser.add_argument("--name", help="the case's folder in the state, when one case runs with several programs")
    parser.add_argument("--clicker", help="click_box.exe, which presses the boxes' buttons")
    parser.add_argument("--plants", help="the folder of the files the planting cases plant")
    args = parser.parse_args()
    args.state = str(Path(args.state).resolve())
    if args.command == "start":
        return start(args)
    if args.command == "stop":
        return stop(args)
    return run(args)


if __name__ == "__main__":
    sys.exit(main() or 0)
