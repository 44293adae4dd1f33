#!/usr/bin/env python3
"""End-to-end runs of Setup.exe under Wine.

  setup_e2e.py start --state DIR     the prefix (made once, kept in the build tree), the display
                                     ($DISPLAY, or an Xvfb started here) and a persistent wineserver
  setup_e2e.py run CASE --state DIR --exe Setup.exe [--payload ZIP]
  setup_e2e.py stop --state DIR      ends the wineserver and the Xvfb that start began

Every case starts from an emptied temporary folder in the shared prefix, runs the program, reads
its message boxes from Wine's relay trace, answers them with xdotool and checks the temporary
folder, the inner installer's record and the exit code.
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

PROMPT_CAPTION = "Tarnwell's Sparvel Setup"
PROMPT_TEXT = ("Setup will now install Tarnwell's Sparvel 4.1 (Trial Version) to your computer. \r\r"
               "Note: If you are running a previous version of Sparvel please close it before continuing."
               "\r\rContinue Setup?")
PROMPT_STYLE = 0x24
REPORT_CAPTION = "Application Error"
REPORT_STYLE = 0x2010
INSTALLER_CAPTION = "Sparvel Installer"
RECORD = "qnSetup-record.txt"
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


def empty_folder(folder):
    folder.mkdir(parents=True, exist_ok=True)
    for path in folder.iterdir():
        if path.is_dir() and not path.is_symlink():
            for sub in path.rglob("*"):
                sub.chmod(stat.S_IRWXU)
            path.chmod(stat.S_IRWXU)
            shutil.rmtree(path)
        else:
            path.chmod(stat.S_IRUSR | stat.S_IWUSR)
            path.unlink()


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


class Case:
    def __init__(self, args, state):
        self.args = args
        self.session = wine_session.WineSession(state["prefix"], state["display"])
        self.temp, self.temp_windows = self.session.temp_folder()
        self.work = Path(args.state) / "cases" / args.case
        self.work.mkdir(parents=True, exist_ok=True)
        self.trace_path = self.work / "trace.txt"
        self.exe = Path(args.exe)
        self.program = None
        empty_folder(self.temp)
        # A server of its own for every run: nothing an earlier run left in the desktop's queues
        # reaches this one.
        self.session.start_server()

    def start(self):
        self.program = self.session.start(self.exe, self.trace_path, TZ=TIME_ZONE)
        return self.program

    def prompt(self, key):
        """Waits for the prompt, checks it exactly, answers it with key; returns the button."""
        box = self.program.wait_for_box(PROMPT_CAPTION, program_ends_it=True)
        check_equal(box.text, PROMPT_TEXT, "prompt text")
        check_equal(box.style, PROMPT_STYLE, "prompt style")
        # Before the prompt, the DLL search was restricted to the system folder.
        restrict = re.compile(r"^(?:\d+\.\d+:)?" + box.thread +
                              r":Call (?i:kernel32|kernelbase)\.SetDefaultDllDirectories\(00000800\)")
        lines = self.program.trace().splitlines()[:box.line_index]
        check(any(restrict.match(line) for line in lines),
              "no SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) before the prompt")
        return self.program.answer(box, key)

    def report(self):
        """Waits for the error report, checks its frame, dismisses it; returns its text."""
        box = self.program.wait_for_box(REPORT_CAPTION, program_ends_it=True)
        check_equal(box.style, REPORT_STYLE, "report style")
        self.program.answer(box, "Return")
        head, _, message = box.text.partition("\n")
        prefix = "Exception "
        check(head.startswith(prefix) and head.endswith("."), f"report head {head!r}")
        words = head[len(prefix):-1].split(" ")
        check(len(words) == 6 and words[1:3] == ["in", "module"] and words[4] == "at", f"report head {head!r}")
        check_equal(words[3], "Setup.exe", "module in the report")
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
        box = self.program.wait_for_box(INSTALLER_CAPTION)
        record = self.temp / RECORD
        check(record.exists(), "the inner installer wrote no record")
        self.program.answer(box, "Return")
        # Give the installer a moment to end before the folder is emptied again.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and "PROCESS_DETACH" not in self._thread_lines(box.thread):
            time.sleep(0.1)
        return record.read_text()

    def _thread_lines(self, thread):
        own = re.compile(r"^(?:\d+\.\d+:)?" + thread + ":")
        return "\n".join(line for line in self.program.trace().splitlines() if own.match(line))

    def finish(self):
        if self.program:
            self.program.kill()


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


def expect_installer_started(case, record):
    lines = dict(line.split(": ", 1) for line in record.splitlines() if ": " in line)
    check_equal(lines.get("working directory", "").rstrip("\\").lower(), case.temp_windows.rstrip("\\").lower(),
                "the inner installer's working directory")
    check_equal(lines.get("program folder", "").lower(), case.temp_windows.lower(), "the inner installer's folder")
    check_equal(lines.get("arguments"), "", "the inner installer's arguments")
    _, shells = case.boxes_and_shell_calls()
    check_equal(len(shells), 1, "ShellExecuteA calls")
    call = shells[0]
    check_equal((call.operation, call.file, call.parameters, call.directory, call.show),
                (None, case.temp_windows + "qnSetup.exe", None, case.temp_windows, 1), "ShellExecuteA arguments")


# The cases. Each returns nothing and raises Failure.

def case_prompt_no(case):
    """The prompt's texts exactly; No changes nothing in the temporary folder and exits 0."""
    (case.temp / "setup.exe").write_bytes(b"stale launcher")
    (case.temp / "setup.exe").chmod(stat.S_IRUSR)
    (case.temp / "Setup.dat").write_bytes(b"old setup data")
    (case.temp / "keep.txt").write_bytes(b"someone else's file")
    before = snapshot(case.temp)
    case.start()
    check_equal(case.prompt("n"), 7, "button chosen")
    check_equal(case.exit_code(), 0, "exit code")
    check_equal(snapshot(case.temp), before, "temporary folder after No")
    boxes, shells = case.boxes_and_shell_calls()
    check_equal(len(boxes), 1, "message boxes")
    check_equal(len(shells), 0, "ShellExecuteA calls")


def case_yes(case):
    """Yes extracts all twelve files with their times, leaves no Setup.dat or setup.exe, starts the
    inner installer in the temporary folder and exits 0."""
    case.start()
    check_equal(case.prompt("y"), 6, "button chosen")
    check_equal(case.exit_code(), 0, "exit code")
    record = case.dismiss_installer()
    with zipfile.ZipFile(case.args.payload) as z:
        check_equal(len(z.infolist()), 12, "entries in the demo payload")
    expect_payload_extracted(case, case.args.payload, extra=[RECORD])
    expect_installer_started(case, record)
    boxes, _ = case.boxes_and_shell_calls()
    check_equal([b.caption for b in boxes], [PROMPT_CAPTION, INSTALLER_CAPTION], "message boxes")


def case_stale_files(case):
    """A read-only stale setup.exe is removed and a larger existing Setup.dat is replaced."""
    stale = case.temp / "setup.exe"
    stale.write_bytes(b"MZ stale launcher")
    stale.chmod(stat.S_IRUSR)
    # Larger than the payload, so that data kept from it would hide the archive's end record.
    (case.temp / "Setup.dat").write_bytes(b"\x5a" * 200000)
    case.start()
    check_equal(case.prompt("y"), 6, "button chosen")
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
    check_equal(case.prompt("y"), 6, "button chosen")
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
    check_equal(case.prompt("y"), 6, "button chosen")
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
    for path in [outside / name for name in escapes] + [drive]:
        path.unlink(missing_ok=True)
    case.start()
    check_equal(case.prompt("y"), 6, "button chosen")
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
    check_equal(case.prompt("y"), 6, "button chosen")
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


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}


def start(args):
    state_dir = Path(args.state)
    state_dir.mkdir(parents=True, exist_ok=True)
    state_file = state_dir / "state.json"
    if state_file.exists():
        old = wine_session.load_state(state_file)
        if old.get("xvfb_pid"):
            wine_session.stop_pid(old["xvfb_pid"], "Xvfb")
    state = {"prefix": str(state_dir / "prefix"), "display": os.environ.get("DISPLAY", ""), "xvfb_pid": 0}
    if not state["display"]:
        process, display = wine_session.start_xvfb()
        state["display"], state["xvfb_pid"] = display, process.pid
    # Saved at once, so that the stop step ends the display even when the rest fails.
    wine_session.save_state(state_file, state)
    session = wine_session.WineSession(state["prefix"], state["display"])
    session.create_prefix()
    session.start_server()
    wine_session.save_state(state_file, state)
    print(f"prefix {state['prefix']}, display {state['display']}")


def stop(args):
    state_file = Path(args.state) / "state.json"
    if not state_file.exists():
        return
    state = wine_session.load_state(state_file)
    wine_session.WineSession(state["prefix"], state["display"]).stop_server()
    if state.get("xvfb_pid"):
        wine_session.stop_pid(state["xvfb_pid"], "Xvfb")
    state_file.unlink()


def run(args):
    state = wine_session.load_state(Path(args.state) / "state.json")
    case = Case(args, state)
    try:
        CASES[args.case](case)
    except Exception as failure:  # every failure of the run, expected or not, ends it the same way
        if not isinstance(failure, (Failure, TimeoutError)):
            traceback.print_exc()
        print(f"FAIL {args.case}: {failure}")
        print(f"trace: {case.trace_path}")
        case.finish()
        # Whatever the failed run left behind in the prefix ends with its server.
        case.session.stop_server()
        case.session.start_server()
        return 1
    finally:
        case.finish()
    print(f"PASS {args.case}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["start", "run", "stop"])
    parser.add_argument("case", nargs="?", choices=sorted(CASES))
    parser.add_argument("--state", required=True)
    parser.add_argument("--exe")
    parser.add_argument("--payload")
    args = parser.parse_args()
    args.state = str(Path(args.state).resolve())
    if args.command == "start":
        return start(args)
    if args.command == "stop":
        return stop(args)
    return run(args)


if __name__ == "__main__":
    sys.exit(main() or 0)
